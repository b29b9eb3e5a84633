// The median filter: every mode against the reference (each window sorted),
// apart and in place, on every kernel path and at several thread counts, for
// the windows with networks of their own, the search by counting and the
// sliding histograms
// (narrow, flat and tall windows, windows larger than the images, windows of
// more than 255 rows and of more than 2^16 pixels), and rows long enough to
// be computed in strips.
#include "kernel_path_fixture.h"
#include "neighbourhood_check.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TNeighbourhoodRoutine Median(TReach reach)
{
    return [reach](TGrayImage source, TGrayImage target, TBorder border) { ImageMedianTo(source, target, reach, border); };
}

TNeighbourhoodRoutine ReferenceMedian(TReach reach)
{
    return [reach](TGrayImage source, TGrayImage target, TBorder border) {
        reference::ImageMedianTo(source, target, reach, border);
    };
}

std::string Name(TReach reach)
{
    return "median reach " + std::to_string(reach.rows) + " x " + std::to_string(reach.cols);
}

class MedianModes : public KernelPathTest<TKernelPath> {};

TEST_P(MedianModes, EveryModeMatchesTheReference)
{
    // Networks, the search by counting (up to 81 pixels) and the sliding
    // histograms.
    for (TReach reach : {TReach{1, 1}, TReach{2, 2}, TReach{0, 0}, TReach{0, 1}, TReach{1, 0}, TReach{1, 2},
                         TReach{3, 3}, TReach{2, 6}, TReach{5, 5}, TReach{1, 20}, TReach{7, 7}})
        CheckNeighbourhoodRoutine(Median(reach), ReferenceMedian(reach), SmallShapes(), Name(reach));
}

TEST_P(MedianModes, TwoLevelImagesAtEveryDensity)
{
    // Windows of two levels near an even split are where a selection
    // network that misses a comparator goes wrong.
    const int32_t rows = 60, cols = 150;
    for (int32_t percent : {30, 45, 50, 55, 70}) {
        std::vector<uint8_t> pixels = RandomPixels(static_cast<size_t>(rows) * cols, static_cast<uint32_t>(percent));
        for (uint8_t& p : pixels)
            p = p * 100 < percent * 256 ? 200 : 10;
        for (TReach reach : {TReach{1, 1}, TReach{2, 2}, TReach{1, 2}, TReach{4, 4}, TReach{6, 6}}) {
            std::vector<uint8_t> expected(pixels.size()), actual(pixels.size());
            const TBorder border{TBorderMode::Reflect, 0};
            reference::ImageMedianTo(TGrayImage{pixels.data(), rows, cols}, TGrayImage{expected.data(), rows, cols},
                                     reach, border);
            ImageMedianTo(TGrayImage{pixels.data(), rows, cols}, TGrayImage{actual.data(), rows, cols}, reach, border);
            EXPECT_EQ(FirstDifference(actual, expected, cols), "") << Name(reach) << " at " << percent << "%";
        }
    }
}

TEST_P(MedianModes, LargeWindowsCountInWiderLanes)
{
    // More than 255 rows (16-bit column counts), more than 2^16 pixels
    // (32-bit window counts).
    CheckNeighbourhoodRoutine(Median(TReach{130, 1}), ReferenceMedian(TReach{130, 1}), {{3, 2}, {270, 2}},
                              Name(TReach{130, 1}), {1, 3});
    CheckNeighbourhoodRoutine(Median(TReach{129, 129}), ReferenceMedian(TReach{129, 129}), {{4, 3}}, Name(TReach{129, 129}),
                              {1, 3});
}

TEST_P(MedianModes, LongRowsRunInStripsWithTheSameBytes)
{
    for (TReach reach : {TReach{2, 2}, TReach{1, 3}, TReach{1, 20}})
        CheckNeighbourhoodRoutine(Median(reach), ReferenceMedian(reach), {{2, (1 << 18) + 5}}, Name(reach) + " strips",
                                  {1, 2});
}

TEST_P(MedianModes, FullLargeWindowsAndLongRows)
{
    CheckNeighbourhoodRoutine(Median(TReach{130, 2}), ReferenceMedian(TReach{130, 2}), {{5, 7}, {300, 3}, {2, 270}},
                              Name(TReach{130, 2}), {1, 2, 3});
    CheckNeighbourhoodRoutine(Median(TReach{129, 129}), ReferenceMedian(TReach{129, 129}), {{5, 7}, {2, 270}},
                              Name(TReach{129, 129}), {1, 2, 3});
    for (TReach reach : {TReach{1, 1}, TReach{2, 2}, TReach{2, 1}, TReach{1, 3}, TReach{2, 20}})
        CheckNeighbourhoodRoutine(Median(reach), ReferenceMedian(reach), {{3, (1 << 18) + 1}, {2, (1 << 18) + 5}},
                                  Name(reach) + " strips", {1, 2});
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, MedianModes, AllKernelPaths(), KernelPathTestName);

TEST(MedianReach, OutsideTheLimitsIsRefusedBeforeAnyPixelChanges)
{
    uint8_t pixel = 9;
    for (TReach reach : {TReach{-1, 1}, TReach{1, -1}, TReach{kMaxMedianReach + 1, 0}, TReach{0, kMaxMedianReach + 1}}) {
        try {
            ImageMedianTo(TGrayImage{&pixel, 1, 1}, TGrayImage{&pixel, 1, 1}, reach, TBorder{});
            ADD_FAILURE() << reach.rows << " " << reach.cols << " accepted";
        } catch (const std::invalid_argument& error) {
            // In the sides that callers give, not the reach.
            EXPECT_STREQ(error.what(), "a median's size must be an odd window side from 1 to 8193 (or a pair of them)");
        }
    }
    EXPECT_EQ(pixel, 9);
    ImageMedianTo(TGrayImage{&pixel, 1, 1}, TGrayImage{&pixel, 1, 1}, TReach{kMaxMedianReach, kMaxMedianReach},
                  TBorder{TBorderMode::Reflect, 0});
    EXPECT_EQ(pixel, 9);
}

}  // namespace
