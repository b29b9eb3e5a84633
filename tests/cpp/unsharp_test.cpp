// The unsharp mask into a target: its rounding and clamping on a few
// pixels, and every border mode against the reference, apart and in place,
// on every kernel path and at several thread counts, on 8- and 16-bit pixels.
#include "kernel_path_fixture.h"
#include "neighbourhood_check.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const TBorder kKeep{TBorderMode::Keep, 0};

// The centre of a 3 x 3 image of 50 around p, sharpened against its
// rounded 3 x 3 mean (under Keep only the centre is computed).
int32_t SharpenedCentre(uint8_t p, int32_t amount)
{
    std::vector<uint8_t> pixels(9, 50);
    pixels[4] = p;
    const TGrayImage image{pixels.data(), 3, 3};
    ImageUnsharpTo(image, image, TReach{1, 1}, amount, kKeep);
    return pixels[4];
}

// Means: (400 + p) / 9 rounded, so 100 -> 56, 53 -> 50, 47 -> 50, 10 -> 46.
TEST(ImageUnsharpTo, RoundsHalvesAwayFromTheMeanAndClamps)
{
    const int32_t one = kUnsharpAmountOne, half = one / 2;
    const struct {
        uint8_t p;
        int32_t amount;
        int32_t expected;
    } cases[] = {
        {100, one, 144},     {100, half, 122},      {100, 0, 100},          {100, 4 * one, 255},
        {10, one, 0},        {10, one / 4, 1},      {53, half, 55},         {47, half, 45},
        {53, half - 1, 54},  {47, half - 1, 46},    {53, 255 * one, 255},   {47, 255 * one, 0},
        {53, INT32_MAX, 255}, {47, -one, 47},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SharpenedCentre(c.p, c.amount), c.expected) << "p " << int(c.p) << " amount " << c.amount;
}

template <typename Pixel>
void CheckUnsharp(TReach reach, int32_t amount, const std::string& what)
{
    CheckNeighbourhoodRoutine<Pixel>(
        [&](TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border) {
            ImageUnsharpTo(source, target, reach, amount, border);
        },
        [&](TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border) {
            reference::ImageUnsharpTo(source, target, reach, amount, border);
        },
        SmallShapes(), what);
}

class UnsharpModes : public KernelPathTest<TKernelPath> {};

TEST_P(UnsharpModes, EveryModeMatchesTheReference)
{
    const int32_t one = kUnsharpAmountOne;
    const struct {
        TReach reach;
        int32_t amount;
    } cases[] = {
        {{1, 1}, one}, {{1, 1}, 85197}, {{0, 2}, 3 * one / 2}, {{2, 1}, 11 * one / 4}, {{3, 3}, one / 3},
        {{1, 2}, 200 * one + 12345}, {{8, 8}, one}, {{2, 9}, 7 * one / 10},
    };
    for (const auto& c : cases) {
        const std::string what = "unsharp " + std::to_string(2 * c.reach.rows + 1) + " x " +
                                 std::to_string(2 * c.reach.cols + 1) + " amount " + std::to_string(c.amount);
        CheckUnsharp<uint8_t>(c.reach, c.amount, what);
        CheckUnsharp<uint16_t>(c.reach, c.amount, what + " uint16");
    }
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, UnsharpModes, AllKernelPaths(), KernelPathTestName);

}  // namespace
