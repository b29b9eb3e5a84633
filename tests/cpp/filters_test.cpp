// The legacy neighbourhood filters on the cases that fix their values: box
// mean, Sobel magnitude and unsharp mask (the routine table compares them
// with the reference on images of every kind).
#include "test_pixels.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>

namespace {

// An image of one level with some pixels set: {row, col, level}.
struct PixelAt {
    int32_t row, col;
    uint8_t level;
};

// Row-major: (row, col) lands at row * cols + col. A later entry overwrites an earlier one at the
// same place, and coordinates are not bounds-checked.
std::vector<uint8_t> Filled(int32_t rows, int32_t cols, uint8_t level, std::initializer_list<PixelAt> pixels = {})
{
    // rows * cols is multiplied in int32_t before widening, so only shapes whose product fits are
    // meaningful.
    std::vector<uint8_t> image(static_cast<size_t>(rows * cols), level);
    for (const PixelAt& p : pixels)
        image[static_cast<size_t>(p.row * cols + p.col)] = p.level;
    return image;
}

// filter with its kernel size bound, as RunGuarded takes it.
std::function<void(TGrayImage)> WithKernel(void (*filter)(TGrayImage, int32_t), int32_t kernelsize)
{
    // The pointer and the size are captured by value, so the callable stays valid after this call
    // returns.
    return [filter, kernelsize](TGrayImage image) { filter(image, kernelsize); };
}

// A kernel filter's expected result on a small image.
struct KernelCase {
    const char* name;
    int32_t rows, cols, kernelsize;
    std::vector<uint8_t> pixels, expected;
};

void ExpectKernelCases(void (*filter)(TGrayImage, int32_t), const std::vector<KernelCase>& cases)
{
    for (const KernelCase& c : cases)
        EXPECT_EQ(RunGuarded(c.rows, c.cols, c.pixels, WithKernel(filter, c.kernelsize)), c.expected) << c.name;
}

const std::pair<int32_t, int32_t> kRandomShapes[] = {{3, 3}, {3, 40}, {40, 3}, {5, 5}, {7, 9}, {10, 10},
                                                      {23, 17}, {17, 70}, {64, 65}, {9, 200}};

}  // namespace

TEST(KernelSide, IsTheIntegerSquareRootRaisedTo3)
{
    // Traced: 15 has integer root 3, 16 gives 4, and 1 gives 1, raised to 3. 46340 squared is
    // 2147395600, so 2147395599 still gives 46339. INT32_MAX gives 46340, since 46341 squared
    // passes INT32_MAX.
    const std::pair<int32_t, int32_t> cases[] = {
        {1, 3}, {4, 3}, {8, 3}, {9, 3}, {15, 3}, {16, 4}, {24, 4}, {25, 5}, {35, 5}, {36, 6}, {48, 6},
        {49, 7}, {63, 7}, {64, 8}, {99, 9}, {100, 10}, {2147395599, 46339}, {2147395600, 46340}, {INT32_MAX, 46340},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KernelSide(c.first), c.second) << "kernelsize " << c.first;
}

TEST(ImageSmooth, TruncatesDividesByKernelsizeAndHoldsAt255)
{
    // The window spans KernelSide(kernelsize) / 2 around the centre, and its sum is divided by
    // kernelsize itself. So 90 / 9 = 10, and kernelsize 10 keeps a 3 x 3 window: 9 * 200 / 10 =
    // 180. Kernelsize 16 has side 4, a 5 x 5 window: 25 * 200 / 16 = 312. Kernelsize 4 gives 8 *
    // 113 + 116 = 1020, and 1020 / 4 = 255.
    ExpectKernelCases(ImageSmooth, {
        {"90 at the centre", 3, 3, 9, Filled(3, 3, 0, {{1, 1, 90}}), Filled(3, 3, 0, {{1, 1, 10}})},
        {"17 truncates to 1", 3, 3, 9, Filled(3, 3, 0, {{1, 1, 17}}), Filled(3, 3, 0, {{1, 1, 1}})},
        {"kernelsize 10 divides a 3 x 3 sum by 10", 5, 5, 10, Filled(5, 5, 200),
         Filled(5, 5, 200, {{1, 1, 180}, {1, 2, 180}, {1, 3, 180}, {2, 1, 180}, {2, 2, 180}, {2, 3, 180}, {3, 1, 180}, {3, 2, 180}, {3, 3, 180}})},
        // Quotients above 255 are stored as 255, not as their low byte.
        {"kernelsize 1: 270 -> 255", 3, 3, 1, Filled(3, 3, 30), Filled(3, 3, 30, {{1, 1, 255}})},
        {"kernelsize 8: 270 -> 255", 3, 3, 8, Filled(3, 3, 240), Filled(3, 3, 240, {{1, 1, 255}})},
        {"kernelsize 16: 312 -> 255", 5, 5, 16, Filled(5, 5, 200), Filled(5, 5, 200, {{2, 2, 255}})},
        {"kernelsize 4: exactly 255", 3, 3, 4, Filled(3, 3, 113, {{1, 1, 116}}), Filled(3, 3, 113, {{1, 1, 255}})},
    });
}

// A 9 x 9 image of 10: the window's half-width is the band that keeps its values.
TEST(ImageSmooth, WindowAndBorderBandFollowKernelsize)
{
    // band is KernelSide / 2, and interior is 10 times the window's pixel count over kernelsize.
    // Kernelsize 36 has side 6, a 7 x 7 window: 490 / 36 = 13. Kernelsize 2 keeps 3 x 3: 90 / 2 =
    // 45.
    const struct {
        int32_t kernelsize, band;
        uint8_t interior;
    } cases[] = {
        {1, 1, 90}, {2, 1, 45}, {9, 1, 10}, {15, 1, 6}, {16, 2, 15}, {25, 2, 10},
        {35, 2, 7}, {36, 3, 13}, {48, 3, 10}, {49, 3, 10}, {63, 3, 7},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> expected = Filled(9, 9, 10);
        for (int32_t r = c.band; r < 9 - c.band; ++r)
            for (int32_t col = c.band; col < 9 - c.band; ++col)
                expected[static_cast<size_t>(r * 9 + col)] = c.interior;
        EXPECT_EQ(RunGuarded(9, 9, Filled(9, 9, 10), WithKernel(ImageSmooth, c.kernelsize)), expected) << "kernelsize " << c.kernelsize;
    }
}

TEST(ImageSmooth, LeavesImageUnchangedWhenNothingIsComputed)
{
    const std::vector<uint8_t> noise = RandomPixels(100, 7);
    const struct {
        const char* name;
        int32_t rows, cols, kernelsize;
    } cases[] = {
        {"2 rows", 2, 50, 9}, {"2 cols", 50, 2, 9}, {"1 x 1", 1, 1, 9}, {"4 rows for 5 x 5", 4, 25, 25},
        {"4 cols for 5 x 5", 25, 4, 16}, {"6 x 6 for 7 x 7", 6, 6, 49}, {"kernelsize 0", 10, 10, 0},
        {"kernelsize -1", 10, 10, -1}, {"kernelsize -9", 10, 10, -9}, {"kernelsize INT32_MIN", 10, 10, INT32_MIN},
    };
    for (const auto& c : cases) {
        // Each case takes a row-major prefix of the 100 noise pixels, and 10 x 10 uses all of
        // them. Images narrower than their window, and kernelsizes of 0 or below, must keep every
        // pixel.
        const std::vector<uint8_t> pixels(noise.begin(), noise.begin() + c.rows * c.cols);
        EXPECT_EQ(RunGuarded(c.rows, c.cols, pixels, WithKernel(ImageSmooth, c.kernelsize)), pixels) << c.name;
    }
}

TEST(ImageSmooth, UniformImagesStayUnchangedForOddSquareKernels)
{
    // For an odd square the window holds exactly kernelsize pixels, so each mean is the level
    // itself.
    for (int32_t kernelsize : {9, 25, 49, 81}) {
        const std::vector<uint8_t> pixels = Filled(13, 11, 173);
        EXPECT_EQ(RunGuarded(13, 11, pixels, WithKernel(ImageSmooth, kernelsize)), pixels) << "kernelsize " << kernelsize;
    }
}

TEST(ImageSobel, SumsTheAbsoluteDifferencesClampedTo255)
{
    // Traced: columns 10, 20, 30 differ by 20 across, weighted 1, 2, 1, giving 80 and nothing
    // vertical. 40 in a corner gives 40 on each axis, 80 in all, and a 255 column gives 1020,
    // stored as 255. The frame is written as 0, and an image under 3 on either side becomes all
    // zero.
    const struct {
        const char* name;
        int32_t rows, cols;
        std::vector<uint8_t> pixels, expected;
    } cases[] = {
        {"columns 10, 20, 30", 3, 3, {10, 20, 30, 10, 20, 30, 10, 20, 30}, Filled(3, 3, 0, {{1, 1, 80}})},
        {"right column 255 clamps", 3, 3, {0, 0, 255, 0, 0, 255, 0, 0, 255}, Filled(3, 3, 0, {{1, 1, 255}})},
        {"40 in the top-left corner", 3, 3, Filled(3, 3, 0, {{0, 0, 40}}), Filled(3, 3, 0, {{1, 1, 80}})},
        {"uniform", 4, 5, Filled(4, 5, 99), Filled(4, 5, 0)},
        {"2 rows", 2, 6, RandomPixels(12, 3), Filled(2, 6, 0)},
        {"2 cols", 6, 2, RandomPixels(12, 4), Filled(6, 2, 0)},
        {"1 x 1", 1, 1, {77}, {0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunGuarded(c.rows, c.cols, c.pixels, ImageSobel), c.expected) << c.name;
}

TEST(ImageSobel, MatchesTheMasksOnRandomImagesWithAZeroFrame)
{
    uint32_t seed = 100;
    for (const auto& shape : kRandomShapes) {
        // Low levels keep most magnitudes below the clamp.
        std::vector<uint8_t> pixels = RandomPixels(static_cast<size_t>(shape.first * shape.second), seed++);
        for (size_t i = 0; i < pixels.size(); i += 2)
            pixels[i] /= 8;
        // Both runs start from the same pixels, so any difference lies in the filter.
        EXPECT_EQ(RunGuarded(shape.first, shape.second, pixels, ImageSobel),
                  RunGuarded(shape.first, shape.second, pixels, reference::ImageSobel))
            << shape.first << " x " << shape.second;
    }
}

TEST(ImageUnsharp, BrightensOnlyPixelsAboveTheirSmoothedValue)
{
    // A pixel p above its smoothed value s becomes 2 * p - s, held at 255; one at or below s is
    // kept. (8 * 50 + 100) / 9 = 55, so 100 becomes 145. 250 in 0 smooths to 27, and 473 is held
    // at 255.
    ExpectKernelCases(ImageUnsharp, {
        {"100 in 50: smoothed 55", 3, 3, 9, Filled(3, 3, 50, {{1, 1, 100}}), Filled(3, 3, 50, {{1, 1, 145}})},
        {"10 in 50: never darkens", 3, 3, 9, Filled(3, 3, 50, {{1, 1, 10}}), Filled(3, 3, 50, {{1, 1, 10}})},
        {"250 in 0: clamps", 3, 3, 9, Filled(3, 3, 0, {{1, 1, 250}}), Filled(3, 3, 0, {{1, 1, 255}})},
        {"uniform", 6, 7, 9, Filled(6, 7, 123), Filled(6, 7, 123)},
        {"too small", 2, 3, 9, {1, 2, 3, 4, 200, 6}, {1, 2, 3, 4, 200, 6}},
        {"kernelsize 0", 3, 3, 0, Filled(3, 3, 50, {{1, 1, 100}}), Filled(3, 3, 50, {{1, 1, 100}})},
        // The smoothed quotient 340 is held at 255, so the centre is not above it.
        {"kernelsize 1 saturates", 3, 3, 1, Filled(3, 3, 30, {{1, 1, 100}}), Filled(3, 3, 30, {{1, 1, 100}})},
    });
}
