// CLAHE: the whole-image routine against the reference on every kernel path
// and at several thread counts, over shapes that the grid divides or not
// (one side, both, images smaller than the grid), every clip limit's regime
// and flat images; the tiled steps (counts added window by window, blends
// of windows) giving the whole image's bytes; the refused grids and limits.
#include "kernel_path_fixture.h"
#include "test_pixels.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct TShapeCase {
    int32_t rows, cols;
};

// Smooth gradients with noise, so that tables differ from tile to tile.
std::vector<uint8_t> Scene(int32_t rows, int32_t cols, uint32_t seed)
{
    std::vector<uint8_t> pixels = RandomPixels(static_cast<size_t>(rows) * cols, seed);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            uint8_t& p = pixels[static_cast<size_t>(r) * cols + c];
            p = static_cast<uint8_t>((r * 3 + c * 2 + p / 8) % 256);
        }
    return pixels;
}

std::vector<uint8_t> Clahe(std::vector<uint8_t> pixels, int32_t rows, int32_t cols, double clip, int32_t gridRows,
                           int32_t gridCols)
{
    std::vector<uint8_t> target(pixels.size());
    ImageClaheTo(TGrayImage{pixels.data(), rows, cols}, TGrayImage{target.data(), rows, cols}, clip, gridRows,
                 gridCols);
    return target;
}

class ClahePaths : public KernelPathTest<TKernelPath> {};

TEST_P(ClahePaths, MatchesTheReferenceApartAndInPlace)
{
    const TShapeCase shapes[] = {{64, 64}, {37, 129}, {40, 131}, {37, 128}, {5, 3}, {1, 1}, {1, 70}, {70, 2}};
    const int32_t grids[][2] = {{8, 8}, {3, 5}, {1, 1}, {16, 4}};
    // No clipping, a limit of one count, OpenCV's default, a limit of the whole tile.
    const double clips[] = {0.0, 1e-6, 2.0, 40.0, 1e12};
    for (const int32_t threads : {1, 2, 7}) {
        SetThreadCount(threads, true);
        for (const TShapeCase& shape : shapes)
            for (const auto& grid : grids)
                for (const double clip : clips) {
                    const std::vector<uint8_t> pixels = Scene(shape.rows, shape.cols, 7);
                    std::vector<uint8_t> expected(pixels.size());
                    std::vector<uint8_t> source = pixels;
                    reference::ImageClaheTo(TGrayImage{source.data(), shape.rows, shape.cols},
                                            TGrayImage{expected.data(), shape.rows, shape.cols}, clip, grid[0],
                                            grid[1]);
                    const std::string what = std::to_string(shape.rows) + "x" + std::to_string(shape.cols) + " grid " +
                                             std::to_string(grid[0]) + "x" + std::to_string(grid[1]) + " clip " +
                                             std::to_string(clip) + " threads " + std::to_string(threads);
                    EXPECT_EQ(Clahe(pixels, shape.rows, shape.cols, clip, grid[0], grid[1]), expected) << what;
                    const std::vector<uint8_t> inPlace =
                        RunGuarded(shape.rows, shape.cols, pixels, [&](TGrayImage image) {
                            ImageClaheTo(image, image, clip, grid[0], grid[1]);
                        });
                    EXPECT_EQ(inPlace, expected) << what << " in place";
                }
    }
    SetThreadCount(0);
}

TEST_P(ClahePaths, LongRowsAndFlatImages)
{
    // Rows longer than the blend's strips, not a multiple of any register's lanes.
    const std::vector<uint8_t> pixels = Scene(3, 9001, 3);
    std::vector<uint8_t> source = pixels, expected(pixels.size());
    reference::ImageClaheTo(TGrayImage{source.data(), 3, 9001}, TGrayImage{expected.data(), 3, 9001}, 3.0, 2, 7);
    EXPECT_EQ(Clahe(pixels, 3, 9001, 3.0, 2, 7), expected);
    // A flat image keeps one level everywhere: its tables agree, whatever the limit.
    for (const double clip : {0.0, 1e-6, 2.0})
        for (const uint8_t level : {0, 77, 255}) {
            const std::vector<uint8_t> flat = Clahe(std::vector<uint8_t>(50 * 70, level), 50, 70, clip, 8, 8);
            std::vector<uint8_t> flatSource(50 * 70, level), flatExpected(50 * 70);
            reference::ImageClaheTo(TGrayImage{flatSource.data(), 50, 70}, TGrayImage{flatExpected.data(), 50, 70},
                                    clip, 8, 8);
            EXPECT_EQ(flat, flatExpected) << int(level) << " clip " << clip;
            EXPECT_EQ(flat, std::vector<uint8_t>(50 * 70, flat[0])) << int(level) << " clip " << clip;
        }
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, ClahePaths, AllKernelPaths(), KernelPathTestName);

// The tiled steps: any cut of the image into windows gives the whole image's counts and bytes.
TEST(ClaheTiles, WindowsGiveTheWholeImage)
{
    struct TCut {
        int32_t rows, cols, gridRows, gridCols, windowRows, windowCols;
    };
    // Windows smaller than a tile, across tiles, of one pixel, wider than a strip; images the grid
    // does not divide.
    const TCut cuts[] = {{64, 64, 8, 8, 5, 7}, {37, 129, 3, 5, 16, 50}, {37, 129, 8, 8, 1, 129},
                         {10, 11, 4, 4, 1, 1},  {2, 300, 8, 3, 2, 13},  {130, 3, 2, 8, 64, 3},
                         {3, 9000, 2, 7, 2, 5000}};
    for (const TCut& cut : cuts) {
        const std::vector<uint8_t> pixels = Scene(cut.rows, cut.cols, 11);
        const TClaheGrid grid = ClaheGridOf(cut.rows, cut.cols, cut.gridRows, cut.gridCols);
        const size_t entries = static_cast<size_t>(cut.gridRows) * cut.gridCols * 256;
        std::vector<int64_t> whole(entries, 0), pieced(entries, 0);
        ClaheCountTiles(pixels.data(), cut.cols, cut.rows, cut.cols, 0, 0, grid, whole.data());
        auto forEachWindow = [&](auto visit) {
            for (int32_t r = 0; r < cut.rows; r += cut.windowRows)
                for (int32_t c = 0; c < cut.cols; c += cut.windowCols)
                    visit(r, c, std::min(cut.windowRows, cut.rows - r), std::min(cut.windowCols, cut.cols - c));
        };
        forEachWindow([&](int32_t r, int32_t c, int32_t rows, int32_t cols) {
            ClaheCountTiles(pixels.data() + static_cast<size_t>(r) * cut.cols + c, cut.cols, rows, cols, r, c, grid,
                            pieced.data());
        });
        const std::string what = std::to_string(cut.rows) + "x" + std::to_string(cut.cols);
        EXPECT_EQ(pieced, whole) << what;
        int64_t total = 0;
        for (int64_t count : whole)
            total += count;
        EXPECT_EQ(total, int64_t{grid.tileHeight} * grid.tileWidth * cut.gridRows * cut.gridCols) << what;

        std::vector<uint8_t> tables(entries);
        ClaheTables(whole.data(), grid, 2.0, tables.data());
        std::vector<uint8_t> blended(pixels.size(), 0);
        forEachWindow([&](int32_t r, int32_t c, int32_t rows, int32_t cols) {
            const size_t at = static_cast<size_t>(r) * cut.cols + c;
            ClaheBlend(pixels.data() + at, cut.cols, rows, cols, r, c, grid, tables.data(), blended.data() + at,
                       cut.cols);
        });
        EXPECT_EQ(blended, Clahe(pixels, cut.rows, cut.cols, 2.0, cut.gridRows, cut.gridCols)) << what;
    }
}

TEST(ClaheTiles, RefusesGridsAndLimitsOutsideTheirRanges)
{
    std::vector<uint8_t> pixels(16, 1);
    const TGrayImage image{pixels.data(), 4, 4};
    for (const auto& grid : {std::pair{0, 8}, {8, 0}, {257, 1}, {-1, 3}})
        EXPECT_THROW(ImageClaheTo(image, image, 2.0, grid.first, grid.second), std::invalid_argument);
    for (const double clip : {-1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(ImageClaheTo(image, image, clip, 2, 2), std::invalid_argument);
    EXPECT_EQ(pixels, std::vector<uint8_t>(16, 1));
    // No pixels: nothing to do, once the parameters pass.
    EXPECT_NO_THROW(ImageClaheTo(TGrayImage{nullptr, 0, 5}, TGrayImage{nullptr, 0, 5}, 2.0, 8, 8));
}

}  // namespace
