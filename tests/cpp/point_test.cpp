// Point operations: thresholds, wrapping offset and scale, lift and maximum.
#include "kernel_path_fixture.h"
#include "test_pixels.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>

namespace {

// Runs op on a 1 x n image of the given pixels and returns them afterwards.
std::vector<uint8_t> Apply(const std::vector<uint8_t>& pixels, const std::function<void(TGrayImage)>& op)
{
    // The pixels form one row of n columns, so any length can be tested without a second
    // dimension.
    return RunGuarded(1, static_cast<int32_t>(pixels.size()), pixels, op);
}

}  // namespace

// A pixel at or above the threshold becomes 255, and the comparison uses the whole 32-bit value. A
// threshold of 0 or below makes every pixel white, and anything above 255 makes every pixel black.
TEST(ImageThreshold, ComparesSigned32BitThresholdWithUnsignedPixels)
{
    const std::vector<uint8_t> levels = {0, 1, 127, 128, 254, 255};
    const std::vector<uint8_t> allBlack(levels.size(), 0), allWhite(levels.size(), 255);
    const struct {
        int32_t thresh;
        std::vector<uint8_t> expected;
    } cases[] = {
        {128, {0, 0, 0, 255, 255, 255}},  // equal to the threshold becomes 255
        {1, {0, 255, 255, 255, 255, 255}},
        {255, {0, 0, 0, 0, 0, 255}},
        {0, allWhite},
        {-1, allWhite},
        {INT32_MIN, allWhite},
        {-65536 + 128, allWhite},  // low 16 bits alone would read 128
        {256, allBlack},           // low 8 bits alone would read 0
        {384, allBlack},
        {65536 + 128, allBlack},
        {INT32_MAX, allBlack},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Apply(levels, [&](TGrayImage image) { ImageThreshold(image, c.thresh); }), c.expected)
            << "thresh " << c.thresh;
}

// A pixel below thresh1 becomes 0, a pixel above thresh2 becomes 255, and any other pixel keeps
// its level. Take thresh1 200 and thresh2 100: 150 is below 200 and becomes 0, while 200 is not
// below 200 but is above 100, so it becomes 255.
TEST(ImageThreshold2, LowerTestWinsAndEqualPixelsKeepTheirValues)
{
    const std::vector<uint8_t> levels = {0, 99, 100, 150, 200, 201, 255};
    const std::vector<uint8_t> allBlack(levels.size(), 0), allWhite(levels.size(), 255);
    const struct {
        int32_t thresh1, thresh2;
        std::vector<uint8_t> expected;
    } cases[] = {
        {100, 200, {0, 0, 100, 150, 200, 255, 255}},
        {200, 100, {0, 0, 0, 0, 255, 255, 255}},  // thresh1 > thresh2: only 0 and 255
        {100, 100, {0, 0, 100, 255, 255, 255, 255}},
        {0, 255, levels},
        {-1, 256, levels},
        {INT32_MIN, INT32_MAX, levels},
        {INT32_MAX, INT32_MIN, allBlack},
        {256, INT32_MAX, allBlack},
        {INT32_MIN, -1, allWhite},
        {65536 + 100, 65536 + 200, allBlack},  // not 100 and 200 in disguise
        {-65536 + 100, -65536 + 200, allWhite},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Apply(levels, [&](TGrayImage image) { ImageThreshold2(image, c.thresh1, c.thresh2); }), c.expected)
            << "thresholds " << c.thresh1 << ", " << c.thresh2;
}

TEST(ImageOffset, WrapsModulo256)
{
    // Each pixel becomes (p + b) mod 256. For example, 250 + 10 = 260 wraps to 4.
    const std::vector<uint8_t> levels = {0, 5, 250, 255};
    const struct {
        uint8_t b;
        std::vector<uint8_t> expected;
    } cases[] = {
        {10, {10, 15, 4, 9}},
        {255, {255, 4, 249, 254}},
        {0, levels},
        {128, {128, 133, 122, 127}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Apply(levels, [&](TGrayImage image) { ImageOffset(image, c.b); }), c.expected) << "b " << int(c.b);
}

TEST(ImageLinScale, ProductAndSumWrapModulo256)
{
    // Each pixel becomes (a * p + b) mod 256. For example, 3 * 200 + 255 = 855 wraps to 87, and 16
    // * 255 + 16 = 4096 wraps to 0.
    const std::vector<uint8_t> levels = {0, 5, 200, 255};
    const struct {
        uint8_t a, b;
        std::vector<uint8_t> expected;
    } cases[] = {
        {2, 0, {0, 10, 144, 254}},
        {1, 0, levels},
        {0, 7, {7, 7, 7, 7}},
        {3, 255, {255, 14, 87, 252}},
        {255, 1, {1, 252, 57, 2}},
        {16, 16, {16, 96, 144, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Apply(levels, [&](TGrayImage image) { ImageLinScale(image, c.a, c.b); }), c.expected)
            << "a " << int(c.a) << " b " << int(c.b);
}

TEST(ImageLift, RaisesEveryPixelSoTheBrightestBecomes255)
{
    // Every pixel is raised by 255 minus the image's maximum. For {10, 50, 100} that adds 155. An
    // all-black image gets 255 added, and an image that already holds 255 is unchanged.
    const struct {
        std::vector<uint8_t> pixels, expected;
    } cases[] = {
        {{10, 50, 100}, {165, 205, 255}},
        {{0, 255, 3}, {0, 255, 3}},
        {{0, 0, 0}, {255, 255, 255}},
        {{1}, {255}},
        {{100, 7, 0, 254}, {101, 8, 1, 255}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Apply(c.pixels, ImageLift), c.expected);
}

TEST(ImageMax, ReturnsTheBrightestLevelWithoutChangingTheImage)
{
    // A maximum only in the last of 1000 pixels, so the tail after the last full block is scanned
    // too.
    std::vector<uint8_t> lateMaximum(1000, 3);
    lateMaximum.back() = 201;
    const struct {
        std::vector<uint8_t> pixels;
        int32_t expected;
    } cases[] = {
        {{3, 200, 17}, 200}, {{0, 0}, 0}, {{255}, 255}, {{1, 2, 254}, 254}, {lateMaximum, 201},
    };
    for (const auto& c : cases) {
        // The -1 start shows when ImageMax was never called or returned nothing.
        int32_t result = -1;
        // The image after the call must equal its pixels before it, since ImageMax only reads.
        EXPECT_EQ(Apply(c.pixels, [&](TGrayImage image) { result = ImageMax(image); }), c.pixels);
        EXPECT_EQ(result, c.expected);
    }
}

// Every length from 1 up past a few vector widths, against the per-pixel rules.
TEST(PointOperations, MatchThePerPixelRulesForEveryLength)
{
    // Lengths one below, at and one above multiples of 16, 32 and 64, plus larger odd sizes, so
    // every split into full blocks and a tail is exercised.
    for (int32_t n : {1, 2, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 129, 1000, 4099}) {
        const std::vector<uint8_t> pixels = RandomPixels(static_cast<size_t>(n), static_cast<uint32_t>(n));
        const uint8_t maximum = *std::max_element(pixels.begin(), pixels.end());
        auto expect = [&](const std::function<uint8_t(uint8_t)>& rule) {
            std::vector<uint8_t> expected(pixels);
            std::transform(pixels.begin(), pixels.end(), expected.begin(), rule);
            return expected;
        };
        SCOPED_TRACE(n);
        EXPECT_EQ(Apply(pixels, [](TGrayImage image) { ImageThreshold(image, 100); }),
                  expect([](uint8_t p) { return p < 100 ? 0 : 255; }));
        EXPECT_EQ(Apply(pixels, [](TGrayImage image) { ImageThreshold2(image, 60, 190); }),
                  expect([](uint8_t p) { return p < 60 ? 0 : p > 190 ? 255 : p; }));
        EXPECT_EQ(Apply(pixels, [](TGrayImage image) { ImageOffset(image, 77); }),
                  expect([](uint8_t p) { return static_cast<uint8_t>((p + 77) % 256); }));
        EXPECT_EQ(Apply(pixels, [](TGrayImage image) { ImageLinScale(image, 13, 200); }),
                  expect([](uint8_t p) { return static_cast<uint8_t>((13 * p + 200) % 256); }));
        EXPECT_EQ(Apply(pixels, ImageLift),
                  expect([&](uint8_t p) { return static_cast<uint8_t>(std::min(p + 255 - maximum, 255)); }));
        // ImageMax takes an image with a writable pointer, so the const buffer is cast. The
        // previous test shows the call leaves the pixels unchanged.
        EXPECT_EQ(ImageMax(TGrayImage{const_cast<uint8_t*>(pixels.data()), 1, n}), maximum);
    }
}

// The forms that write into a target give the bytes of the reference run in
// place on a copy, leave the source alone, and work in place too, on every
// kernel path and around the lanes' tail lengths.
class IntoATarget : public KernelPathTest<TKernelPath> {};

TEST_P(IntoATarget, GivesTheInPlaceBytesAndLeavesTheSourceAlone)
{
    // A level table whose products wrap through the cast. For example, k = 7 gives 270, stored as
    // 14.
    uint8_t table[256];
    for (int k = 0; k < 256; ++k)
        table[k] = static_cast<uint8_t>(k * 37 + 11);
    typedef std::function<void(TGrayImage, TGrayImage)> TInto;
    typedef std::function<void(TGrayImage)> TInPlace;
    // Each routine pairs its form that writes into a target with the reference form that works in
    // place.
    const struct {
        const char* name;
        TInto into;
        TInPlace reference;
    } routines[] = {
        {"threshold", [](TGrayImage s, TGrayImage t) { ImageThresholdTo(s, t, 100); },
         [](TGrayImage i) { reference::ImageThreshold(i, 100); }},
        {"threshold 0", [](TGrayImage s, TGrayImage t) { ImageThresholdTo(s, t, 0); },
         [](TGrayImage i) { reference::ImageThreshold(i, 0); }},
        {"threshold2", [](TGrayImage s, TGrayImage t) { ImageThreshold2To(s, t, 50, 200); },
         [](TGrayImage i) { reference::ImageThreshold2(i, 50, 200); }},
        {"offset", [](TGrayImage s, TGrayImage t) { ImageOffsetTo(s, t, 77); },
         [](TGrayImage i) { reference::ImageOffset(i, 77); }},
        {"linscale", [](TGrayImage s, TGrayImage t) { ImageLinScaleTo(s, t, 3, 9); },
         [](TGrayImage i) { reference::ImageLinScale(i, 3, 9); }},
        {"lift", [](TGrayImage s, TGrayImage t) { ImageLiftTo(s, t); }, [](TGrayImage i) { reference::ImageLift(i); }},
        {"map levels", [&](TGrayImage s, TGrayImage t) { ImageMapLevelsTo(s, t, table); },
         [&](TGrayImage i) { reference::ImageMapLevels(i, table); }},
        {"equalize", [](TGrayImage s, TGrayImage t) { ImageHistogramEqualizeTo(s, t); },
         [](TGrayImage i) { reference::ImageHistogramEqualize(i); }},
        {"stretch", [](TGrayImage s, TGrayImage t) { ImageStretchTo(s, t, 60, 190, 20, 235); },
         [](TGrayImage i) { reference::ImageStretch(i, 60, 190, 20, 235); }},
        {"stretch auto", [](TGrayImage s, TGrayImage t) { ImageStretchAutoTo(s, t, 0.2f, 60); },
         [](TGrayImage i) { reference::ImageStretchAuto(i, 0.2f, 60); }},
    };
    for (const auto& routine : routines) {
        // Column counts around 16 and 64 (one below, at and one above) cover the lanes' tail
        // lengths on each kernel path.
        for (int32_t cols : {1, 15, 16, 17, 63, 64, 65, 200, 1000}) {
            const std::vector<uint8_t> pixels = RandomPixels(static_cast<size_t>(3 * cols), static_cast<uint32_t>(cols));
            std::vector<uint8_t> expected = pixels;
            // The expected bytes come from the reference run in place on a copy of the source.
            routine.reference(TGrayImage{expected.data(), 3, cols});
            // The target starts at 0xEE, so any pixel the routine fails to write differs from the
            // reference.
            GuardedImage source(3, cols, pixels), target(3, cols, std::vector<uint8_t>(pixels.size(), 0xEE));
            routine.into(source.View(), target.View());
            EXPECT_EQ(target.Pixels(), expected) << routine.name << " 3 x " << cols;
            EXPECT_EQ(source.Pixels(), pixels) << routine.name;
            EXPECT_TRUE(source.GuardsIntact() && target.GuardsIntact()) << routine.name;
            // The same routine with source and target as one image must give the same bytes.
            EXPECT_EQ(RunGuarded(3, cols, pixels, [&](TGrayImage image) { routine.into(image, image); }), expected)
                << routine.name << " in place";
        }
    }
}

// Every test of IntoATarget runs once for each kernel path.
INSTANTIATE_TEST_SUITE_P(KernelPaths, IntoATarget, AllKernelPaths(), KernelPathTestName);
