// Paths that the box mean chooses by size, run on both sides of each switch
// at the sizes where it happens: the width of the window sums (16-bit,
// 32-bit and 64-bit sums, the last beyond 2^31, with the rounding offset
// counted), and rows long enough to be computed in column strips; through
// the legacy Smooth and Unsharp and through the means rounded by the
// window's pixel count and the unsharp mask built on them. Expected pixels
// come from plain 64-bit window sums over the original image.
#include "kernel_path_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct TShape {
    int32_t rows;
    int32_t cols;
};

std::vector<uint8_t> Pixels(TShape shape, uint32_t seed, bool allWhite)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(shape.rows) * shape.cols, 255);
    if (!allWhite) {
        std::mt19937 generator(seed);
        for (uint8_t& pixel : pixels)
            pixel = static_cast<uint8_t>(generator());
    }
    return pixels;
}

// The window's reach for a legacy kernel size: half of isqrt(kernelsize),
// at least 3.
int64_t LegacyReach(int32_t kernelsize)
{
    int64_t side = static_cast<int64_t>(std::floor(std::sqrt(static_cast<double>(kernelsize))));
    while (side * side > kernelsize)
        --side;
    return std::max<int64_t>(side, 3) / 2;
}

// The box mean under Keep: the 64-bit window sum plus offset, divided and
// truncated, 255 at most; the border band the window does not fit keeps its
// pixels. A summed-area table keeps windows of millions of pixels cheap.
std::vector<uint8_t> ExpectedMeans(const std::vector<uint8_t>& original, TShape shape, int64_t half, int64_t divisor,
                                   int64_t offset)
{
    const int64_t rows = shape.rows, cols = shape.cols;
    std::vector<int64_t> area(static_cast<size_t>((rows + 1) * (cols + 1)), 0);
    auto at = [&](int64_t r, int64_t c) -> int64_t& { return area[static_cast<size_t>(r * (cols + 1) + c)]; };
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c)
            at(r + 1, c + 1) = original[static_cast<size_t>(r * cols + c)] + at(r, c + 1) + at(r + 1, c) - at(r, c);
    std::vector<uint8_t> result = original;
    for (int64_t r = half; r < rows - half; ++r) {
        for (int64_t c = half; c < cols - half; ++c) {
            const int64_t sum = at(r + half + 1, c + half + 1) - at(r - half, c + half + 1) -
                                at(r + half + 1, c - half) + at(r - half, c - half);
            result[static_cast<size_t>(r * cols + c)] = static_cast<uint8_t>(std::min<int64_t>((sum + offset) / divisor, 255));
        }
    }
    return result;
}

// p + max(0, p - smoothed p), at most 255.
std::vector<uint8_t> ExpectedBrightened(const std::vector<uint8_t>& original, std::vector<uint8_t> result)
{
    for (size_t i = 0; i < result.size(); ++i) {
        const int32_t p = original[i], difference = std::max(0, p - result[i]);
        result[i] = static_cast<uint8_t>(std::min(255, p + difference));
    }
    return result;
}

// p + sign(p - m) * round(|p - m| * amount / 2^16) within 0 .. 255, from the rounded means m.
std::vector<uint8_t> ExpectedSharpened(const std::vector<uint8_t>& original, std::vector<uint8_t> result,
                                       int64_t amount)
{
    for (size_t i = 0; i < result.size(); ++i) {
        const int64_t p = original[i], difference = p - result[i];
        const int64_t step = (std::abs(difference) * amount + 32768) / 65536;
        result[i] = static_cast<uint8_t>(std::clamp<int64_t>(difference < 0 ? p - step : p + step, 0, 255));
    }
    return result;
}

struct TSizeCase {
    TShape shape;
    int32_t kernelsize;
};

class SizePaths : public KernelPathTest<TKernelPath> {
protected:
    void ExpectFilters(const TSizeCase& size, bool allWhite)
    {
        const std::vector<uint8_t> original = Pixels(size.shape, static_cast<uint32_t>(size.kernelsize), allWhite);
        const std::string name = std::to_string(size.shape.rows) + "x" + std::to_string(size.shape.cols) + " k=" +
                                 std::to_string(size.kernelsize) + (allWhite ? " white" : " random");
        const int64_t half = LegacyReach(size.kernelsize);
        const int32_t reach = static_cast<int32_t>(half);
        auto run = [&](auto routine) {
            std::vector<uint8_t> pixels = original;
            routine(TGrayImage{pixels.data(), size.shape.rows, size.shape.cols});
            return pixels;
        };
        const std::vector<uint8_t> smoothed = ExpectedMeans(original, size.shape, half, size.kernelsize, 0);
        EXPECT_TRUE(run([&](TGrayImage view) { ImageSmooth(view, size.kernelsize); }) == smoothed) << "Smooth " << name;
        EXPECT_TRUE(run([&](TGrayImage view) { ImageUnsharp(view, size.kernelsize); }) ==
                    ExpectedBrightened(original, smoothed))
            << "Unsharp " << name;

        const int32_t pixels = (2 * reach + 1) * (2 * reach + 1);
        const std::vector<uint8_t> means = ExpectedMeans(original, size.shape, half, pixels, pixels / 2);
        const TBorder keep{TBorderMode::Keep, 0};
        EXPECT_TRUE(run([&](TGrayImage view) {
                        ImageBoxMeanTo(view, view, TReach{reach, reach}, pixels, TQuotient::Rounded, keep);
                    }) == means)
            << "rounded means " << name;
        const int32_t amount = 3 * kUnsharpAmountOne / 2;
        EXPECT_TRUE(run([&](TGrayImage view) { ImageUnsharpTo(view, view, TReach{reach, reach}, amount, keep); }) ==
                    ExpectedSharpened(original, means, amount))
            << "sharpened " << name;
    }
};

}  // namespace

// Window widths 15 and 17 border the 16-bit sums. Each image is a little
// larger than its window, so a few windows fit.
TEST_P(SizePaths, SmoothAndUnsharpOnBothSidesOf16BitSums)
{
    const TSizeCase cases[] = {
        {{19, 40}, 15 * 15}, {{19, 40}, 16 * 16}, {{19, 40}, 17 * 17}, {{19, 40}, 17 * 17 - 1},
    };
    for (const TSizeCase& size : cases)
        for (bool allWhite : {false, true})
            ExpectFilters(size, allWhite);
}

// From about 2897 on the sums can pass 2^31, and from 2903 on width^2 * 255
// no longer fits 32 bits.
TEST_P(SizePaths, SmoothAndUnsharpOnBothSidesOf31BitSumsFull)
{
    const TSizeCase cases[] = {
        {{2895, 2897}, 2893 * 2893}, {{2899, 2901}, 2897 * 2897}, {{2903, 2904}, 2901 * 2901},
        {{2904, 2906}, 2902 * 2902}, {{2905, 2908}, 2903 * 2903 + 2903},
    };
    for (const TSizeCase& size : cases)
        for (bool allWhite : {false, true})
            ExpectFilters(size, allWhite);
}

// White windows sum to their maximum: once the rounding offset (half the
// divisor) takes that past 2^16, the sums leave the 16-bit lanes.
TEST_P(SizePaths, RoundedSumsOnBothSidesOf16Bits)
{
    const TShape shape{19, 40};
    const std::vector<uint8_t> white = Pixels(shape, 0, true);
    for (int32_t divisor : {16320, 16321, 16322, 16400, 20000}) {
        std::vector<uint8_t> pixels = white;
        const TGrayImage image{pixels.data(), shape.rows, shape.cols};
        ImageBoxMeanTo(image, image, TReach{7, 7}, divisor, TQuotient::Rounded, TBorder{TBorderMode::Keep, 0});
        EXPECT_TRUE(pixels == ExpectedMeans(white, shape, 7, divisor, divisor / 2)) << "divisor " << divisor;
    }
}

// Rows of more than 2^18 pixels go through column strips of 2^16 results;
// the last strip here holds a single result, and windows of 3, 5 and 17.
TEST_P(SizePaths, SmoothAndUnsharpOnRowsAroundTheStripLength)
{
    const int32_t strips = 1 << 18;
    const TSizeCase cases[] = {
        {{3, strips}, 9}, {{3, strips + 1}, 9}, {{4, strips + 3}, 9}, {{6, strips + 5}, 25},
        {{18, strips + 17}, 17 * 17 + 5},
    };
    for (const TSizeCase& size : cases)
        ExpectFilters(size, false);
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, SizePaths, AllKernelPaths(), KernelPathTestName);
