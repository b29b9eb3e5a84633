// The watershed flood against drawn expectations and the ordered-set
// reference, with and without a mask, in both connectivities.
#include "kernel_path_fixture.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

const int32_t kUnwritten = -7;
const size_t kGuard = 8;

struct TFlood {
    std::vector<uint8_t> image;
    std::vector<int32_t> markers;
    std::vector<uint8_t> mask;  // empty for none
    int32_t rows, cols;
};

// ImageWatershed into labels inside guard values, which must survive.
std::vector<int32_t> Watershed(const TFlood& flood, int32_t connectivity)
{
    std::vector<uint8_t> image = flood.image;
    std::vector<int32_t> block(image.size() + 2 * kGuard, kUnwritten);
    ImageWatershed(TGrayImage{image.data(), flood.rows, flood.cols}, flood.markers.data(),
                   flood.mask.empty() ? nullptr : flood.mask.data(), connectivity, block.data() + kGuard);
    EXPECT_EQ(image, flood.image) << "the image changed";
    for (size_t i = 0; i < kGuard; ++i)
        EXPECT_TRUE(block[i] == kUnwritten && block[block.size() - 1 - i] == kUnwritten) << "written outside";
    return std::vector<int32_t>(block.begin() + kGuard, block.end() - kGuard);
}

std::vector<int32_t> Reference(TFlood flood, int32_t connectivity)
{
    std::vector<int32_t> labels(flood.image.size(), kUnwritten);
    reference::ImageWatershed(TGrayImage{flood.image.data(), flood.rows, flood.cols}, flood.markers.data(),
                              flood.mask.empty() ? nullptr : flood.mask.data(), connectivity, labels.data());
    return labels;
}

// Levels that vary slowly (wide basins, many equal neighbours) plus noise,
// a few markers with labels of either sign, and optionally a mask. Markers
// labelled by their level take the first-in first-out lists; others, when
// two labels meet on one level, the heap.
TFlood RandomFlood(int32_t rows, int32_t cols, int32_t noise, int32_t markers, bool masked, bool labelByLevel,
                   uint32_t seed)
{
    std::mt19937 random(seed);
    TFlood flood{{}, std::vector<int32_t>(static_cast<size_t>(rows) * cols, 0), {}, rows, cols};
    std::uniform_int_distribution<int> jitter(0, noise);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            flood.image.push_back(static_cast<uint8_t>((r * 7 + (c * c) % 29) % 200 + jitter(random)));
    std::uniform_int_distribution<size_t> place(0, flood.markers.size() - 1);
    for (int32_t k = 1; k <= markers; ++k) {
        const size_t at = place(random);
        flood.markers[at] = labelByLevel ? flood.image[at] - 100 + (flood.image[at] >= 100) : k % 3 == 0 ? -k : k;
    }
    if (masked) {
        std::bernoulli_distribution inside(0.8);
        for (size_t i = 0; i < flood.markers.size(); ++i)
            flood.mask.push_back(inside(random) ? 1 : 0);
    }
    return flood;
}

class WatershedFlood : public KernelPathTest<TKernelPath> {
protected:
    void TearDown() override
    {
        SetThreadCount(0);
        KernelPathTest<TKernelPath>::TearDown();
    }
};

TEST_P(WatershedFlood, MatchesReference)
{
    struct TCase {
        int32_t rows, cols, noise, markers;
        bool masked, labelByLevel;
    };
    const TCase cases[] = {
        {1, 1, 0, 1, false, false},   {1, 1, 0, 0, false, false},   {1, 40, 3, 3, false, false},
        {40, 1, 3, 3, true, false},   {30, 37, 0, 5, false, false}, {30, 37, 40, 12, true, false},
        {64, 50, 255, 40, false, false}, {50, 64, 2, 1, true, false}, {30, 37, 0, 30, false, true},
        {64, 50, 255, 60, true, true}, {45, 45, 0, 200, false, false},
    };
    uint32_t seed = 1;
    for (const TCase& c : cases) {
        const TFlood flood = RandomFlood(c.rows, c.cols, c.noise, c.markers, c.masked, c.labelByLevel, seed++);
        for (int32_t connectivity : {4, 8}) {
            const std::vector<int32_t> expected = Reference(flood, connectivity);
            for (int32_t threads : {1, 3}) {
                SetThreadCount(threads, true);
                EXPECT_EQ(Watershed(flood, connectivity), expected)
                    << c.rows << "x" << c.cols << " markers " << c.markers << " masked " << c.masked
                    << " connectivity " << connectivity;
            }
        }
    }
}

// A ridge between two basins, its crest a plateau with a marker on it: each
// pixel takes the label of the first flood to reach it. Marker 3 sits at
// level 9 and so joins the queue before any pixel of that level: it claims
// the crest around it before the side floods arrive.
TEST_P(WatershedFlood, DrawnBasins)
{
    const std::vector<uint8_t> image = {
        1, 5, 9, 9, 9, 5, 1,  //
        9, 9, 9, 9, 9, 9, 9,  //
    };
    const std::vector<int32_t> markers = {
        1, 0, 0, 0, 0, 0, 2,  //
        0, 0, 0, 3, 0, 0, 0,  //
    };
    const TFlood flood{image, markers, {}, 2, 7};
    EXPECT_EQ(Watershed(flood, 4), (std::vector<int32_t>{1, 1, 1, 3, 2, 2, 2, 1, 1, 3, 3, 3, 2, 2}));
    // A mask through the crest: its pixels, the marker there included, get 0.
    TFlood masked = flood;
    masked.mask = {1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1};
    EXPECT_EQ(Watershed(masked, 4), (std::vector<int32_t>{1, 1, 1, 0, 2, 2, 2, 1, 1, 1, 0, 2, 2, 2}));
}

INSTANTIATE_TEST_SUITE_P(Paths, WatershedFlood, AllKernelPaths(), KernelPathTestName);

}  // namespace
