// Canny's edges: the step edge's side, the strict thresholds and the
// hysteresis's reach on small drawn images, then random and smoothed images
// of many shapes against the reference on every kernel path and at several
// thread counts (small images split into bands), inside guard bytes.
#include "kernel_path_fixture.h"
#include "test_pixels.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs ImageCannyTo into a target that RunGuarded starts at 7 everywhere, so a pixel the routine
// never writes shows up as 7 rather than passing for 0 or 1. The pixels are taken by value, so the
// source view points at this call's own copy.
std::vector<uint8_t> Edges(int32_t rows, int32_t cols, std::vector<uint8_t> pixels, TCannyThresholds thresholds)
{
    const TGrayImage source{pixels.data(), rows, cols};
    return RunGuarded(rows, cols, std::vector<uint8_t>(pixels.size(), 7),
                      [&](TGrayImage target) { ImageCannyTo(source, target, thresholds); });
}

// The same guarded run as Edges, but through ImageCannyClassesTo, so both outputs are checked on
// an identical footing.
std::vector<uint8_t> Classes(int32_t rows, int32_t cols, std::vector<uint8_t> pixels, TCannyThresholds thresholds)
{
    const TGrayImage source{pixels.data(), rows, cols};
    return RunGuarded(rows, cols, std::vector<uint8_t>(pixels.size(), 7),
                      [&](TGrayImage target) { ImageCannyClassesTo(source, target, thresholds); });
}

// Cuts row r out of a flat image; the column count is derived as size / rows, so rows must be
// nonzero and must divide the size evenly.
std::vector<uint8_t> Row(std::vector<uint8_t> pixels, int32_t rows, int32_t r)
{
    const size_t cols = pixels.size() / static_cast<size_t>(rows);
    return std::vector<uint8_t>(pixels.begin() + static_cast<ptrdiff_t>(r * cols),
                                pixels.begin() + static_cast<ptrdiff_t>((r + 1) * cols));
}

// The step is 0 in columns 0-2 and 9 in columns 3-5, four rows deep. The cases show that the high
// threshold must be strictly exceeded: 35 marks and 36 does not. With l2 the magnitude is squared,
// so 36 * 36 = 1296 passes 1295 but not 1296. A negative low still marks, and an INT64_MAX high
// marks nothing. Every row, the top and bottom ones included, must carry the same single mark.
TEST(ImageCannyTo, AStepIsMarkedOnItsDarkSideAboveTheThresholdsOnly)
{
    // Columns 2 and 3 both have |gx| = 36; the tie keeps the left one.
    std::vector<uint8_t> step(24, 0), edge(6, 0);
    // i % 6 is the column, so columns 3 to 5 of every row get level 9.
    for (int i = 0; i < 24; ++i)
        step[i] = i % 6 >= 3 ? 9 : 0;
    // Only column 2 is marked, on the dark side of the step.
    edge[2] = 1;
    const std::vector<uint8_t> none(6, 0);
    const struct {
        TCannyThresholds thresholds;
        const std::vector<uint8_t>& expected;
    } cases[] = {
        {{10, 35, false}, edge}, {{10, 36, false}, none}, {{36, 40, false}, none}, {{35, 35, false}, edge},
        {{1295, 1295, true}, edge}, {{1296, 1296, true}, none}, {{-5, 30, false}, edge},
        {{0, INT64_MAX, false}, none},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> result = Edges(4, 6, step, c.thresholds);
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(Row(result, 4, r), c.expected)
                << "low " << c.thresholds.low << " high " << c.thresholds.high << " row " << r;
    }
}

// With {300, 350}, 360, 380 and 360 are strong and the 320s join through them. With {300, 370},
// only 380 is strong, and the weak pixels reach it along the chain. With {300, 380}, nothing
// exceeds 380, so nothing is marked. With {350, 370}, the 320s are not above the low threshold, so
// only rows 0-4 remain.
TEST(ImageCannyTo, WeakEdgesJoinThroughKeptPixelsOnly)
{
    // A step from 0 to 90 (rows 0-3) and to 80 (rows 4-7) at column 3: column
    // 2 holds magnitudes 360 above and 320 below; where the level changes,
    // column 3 wins with 380 (row 3) and 360 (row 4), joining them diagonally.
    const int32_t rows = 8, cols = 8;
    std::vector<uint8_t> pixels(rows * cols, 0);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 3; c < cols; ++c)
            pixels[r * cols + c] = r < 4 ? 90 : 80;
    // (row, column) pairs, top to bottom; rows 3 and 4 sit in column 3, where the level changes.
    const std::vector<std::pair<int32_t, int32_t>> chain{{0, 2}, {1, 2}, {2, 2}, {3, 3}, {4, 3}, {5, 2}, {6, 2}, {7, 2}};
    // The first five entries are rows 0 to 4, the part still reachable from the 380 pixel once 320
    // falls below the low threshold.
    const std::vector<std::pair<int32_t, int32_t>> upper(chain.begin(), chain.begin() + 5);
    const struct {
        TCannyThresholds thresholds;
        std::vector<std::pair<int32_t, int32_t>> expected;
    } cases[] = {
        {{300, 350, false}, chain}, {{300, 370, false}, chain}, {{300, 380, false}, {}}, {{350, 370, false}, upper},
    };
    for (const auto& c : cases) {
        // Builds the expected mask from the listed coordinates: 1 at each listed pixel, 0
        // everywhere else.
        std::vector<uint8_t> expected(pixels.size(), 0);
        for (const auto& [r, col] : c.expected)
            expected[r * cols + col] = 1;
        EXPECT_EQ(Edges(rows, cols, pixels, c.thresholds), expected)
            << "low " << c.thresholds.low << " high " << c.thresholds.high;
    }
}

// Random pixels, and the same blurred, whose magnitudes tie less often and
// form longer chains.
std::vector<uint8_t> TestImage(int32_t rows, int32_t cols, uint32_t seed, bool smooth)
{
    std::vector<uint8_t> pixels = RandomPixels(static_cast<size_t>(rows) * cols, seed);
    // Empty shapes return the raw pixels at once, so the Gaussian reference only ever runs on
    // images that have pixels.
    if (!smooth || PixelCount(rows, cols) <= 0)
        return pixels;
    std::vector<uint8_t> smoothed(pixels.size());
    reference::ImageGaussianTo(TGrayImage{pixels.data(), rows, cols}, TGrayImage{smoothed.data(), rows, cols}, 1.5,
                               1.5, 4, TBorder{TBorderMode::Reflect, 0});
    return smoothed;
}

// Parameterized over the kernel path, so each test body runs once per path from AllKernelPaths.
class CannyPaths : public KernelPathTest<TKernelPath> {};

// The reference outputs are computed once per image and threshold pair. The routine under test
// then has to reproduce them at each thread count in turn.
TEST_P(CannyPaths, MatchesTheReferenceOnEveryShapeAndThreadCount)
{
    const std::pair<int32_t, int32_t> shapes[] = {{1, 1}, {1, 40}, {40, 1}, {2, 2}, {3, 5}, {17, 33}, {67, 91}, {130, 70}};
    // Includes zero thresholds, a low above the high, and l2 pairs given in squared units (2601 is
    // 51 squared).
    const TCannyThresholds thresholds[] = {{25, 51, false}, {0, 0, false}, {100, 300, false}, {650, 2601, true},
                                           {100, 40000, true}, {60, 30, false}};
    // Incremented once per image, so every shape and smoothing choice gets different pixels.
    uint32_t seed = 1;
    for (const auto& [rows, cols] : shapes) {
        for (bool smooth : {false, true}) {
            const std::vector<uint8_t> pixels = TestImage(rows, cols, seed++, smooth);
            for (const TCannyThresholds& t : thresholds) {
                // Separate buffers are used, so that the reference never shares memory with the
                // input that the tested routine later reads.
                std::vector<uint8_t> source = pixels, expected(pixels.size()), classes(pixels.size());
                reference::ImageCannyTo(TGrayImage{source.data(), rows, cols}, TGrayImage{expected.data(), rows, cols},
                                        t);
                reference::ImageCannyClassesTo(TGrayImage{source.data(), rows, cols},
                                               TGrayImage{classes.data(), rows, cols}, t);
                for (int32_t threads : {1, 2, 3, 7}) {
                    SetThreadCount(threads, true);
                    EXPECT_EQ(Edges(rows, cols, pixels, t), expected)
                        << rows << " x " << cols << (smooth ? " smoothed" : "") << " low " << t.low << " high "
                        << t.high << (t.l2 ? " l2" : "") << " threads " << threads;
                    EXPECT_EQ(Classes(rows, cols, pixels, t), classes)
                        << rows << " x " << cols << (smooth ? " smoothed" : "") << " classes, low " << t.low
                        << " threads " << threads;
                }
                // Sets the thread count back with 0 before the next thresholds, so the following
                // reference runs start from the same setting each time.
                SetThreadCount(0);
            }
        }
    }
}

// Creates one instance of the suite per kernel path, each named by KernelPathTestName.
INSTANTIATE_TEST_SUITE_P(KernelPaths, CannyPaths, AllKernelPaths(), KernelPathTestName);

}  // namespace
