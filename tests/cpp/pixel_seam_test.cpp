// The pixel-type seam: a kernel written once over TLanes<B>::Of<Pixel> and
// the neighbourhood driver, run on 8- and 16-bit images in every border mode
// (the constant level beyond 8 bits for 16), apart and in place, on every
// kernel path and at several thread counts, against a scalar model built on
// BorderIndex; and the typed scratch images.
#include "kernel_path_fixture.h"
#include "lanes.h"
#include "neighbourhood.h"
#include "neighbourhood_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// The maximum over the 3 x 3 window, in whole registers (the padded rows
// have slack past both ends).
struct TWindowMaxKernel {
    static constexpr bool kWideRegisterGain = true;
    template <int B, typename Pixel>
    static VESK_INLINE void Run(TNeighbourhoodOf<Pixel>* hood)
    {
        using V = typename TLanes<B>::template Of<Pixel>;
        // The number of pixels one register of width B holds, so a 16-bit image runs with half as
        // many lanes as an 8-bit one.
        constexpr int32_t kLanes = TLanes<B>::template kLanes<Pixel>;
        const int32_t cols = hood->Cols();
        for (int32_t r = hood->FirstRow(); r < hood->EndRow(); ++r) {
            Pixel* out = hood->Output(r);
            const Pixel* rows[3] = {hood->Row(r - 1), hood->Row(r), hood->Row(r + 1)};
            // ForEachBlock gives the callback the start column c of each block and the count of
            // results it must store there.
            ForEachBlock<kLanes>(cols, AlignedHead<B>(out, cols), [&](int32_t c, int32_t count)
                                                                      __attribute__((always_inline)) {
                // The maximum starts from a real window pixel rather than 0, so no lane needs a
                // separate lowest value. Loading that pixel again in the loop does not change the
                // result.
                V m = LoadLanes<V>(rows[0] + c - 1);
                for (const Pixel* row : rows)
                    for (int32_t dc = -1; dc <= 1; ++dc) {
                        const V v = LoadLanes<V>(row + c + dc);
                        // A lane-wise select keeps the larger of the two values in each lane.
                        m = m > v ? m : v;
                    }
                // Only count lanes are stored, so a short last block does not write past the end
                // of the output row.
                StoreBlock<B>(out + c, m, count);
            });
            // Called once for each output row after all its blocks are stored.
            hood->Finish(r);
        }
    }
};

// A scalar model of the window maximum. The result starts as a copy of the source, so pixels it
// skips keep their source levels.
template <typename Pixel>
std::vector<Pixel> WindowMaxModel(const std::vector<Pixel>& pixels, int32_t rows, int32_t cols,
                                  TBorderOf<Pixel> border)
{
    std::vector<Pixel> result(pixels);
    const bool keep = border.mode == TBorderMode::Keep;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            // In Keep mode, frame pixels have no full window and are left as they were in the
            // source.
            if (keep && (r < 1 || r >= rows - 1 || c < 1 || c >= cols - 1))
                continue;
            // Zero is the lowest value of either unsigned pixel type, so the first window pixel
            // always replaces it.
            Pixel m = 0;
            for (int32_t dr = -1; dr <= 1; ++dr)
                for (int32_t dc = -1; dc <= 1; ++dc) {
                    const int32_t sr = BorderIndex(r + dr, rows, border.mode);
                    const int32_t sc = BorderIndex(c + dc, cols, border.mode);
                    // A negative BorderIndex means the position has no source pixel in this mode,
                    // so the border's constant level is used.
                    const Pixel v = sr < 0 || sc < 0 ? border.cval
                                                     : pixels[static_cast<size_t>(sr) * static_cast<size_t>(cols) +
                                                              static_cast<size_t>(sc)];
                    m = std::max(m, v);
                }
            result[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c)] = m;
        }
    return result;
}

template <typename Pixel>
void CheckWindowMax()
{
    // The highest level of the pixel type, used both for the random levels and for the constant
    // border level.
    const Pixel top = static_cast<Pixel>(kMaxLevel<Pixel>);
    std::mt19937 random(7);
    for (const TShape& shape : SmallShapes()) {
        const size_t n = static_cast<size_t>(shape.rows) * static_cast<size_t>(shape.cols);
        std::vector<Pixel> pixels(n);
        // Levels spread over the whole type, with its ends repeated.
        for (Pixel& p : pixels)
            p = random() % 4 == 0 ? (random() % 2 ? top : Pixel{0}) : static_cast<Pixel>(random() % (top + 1u));
        for (const TBorder& border8 : AllBorders()) {
            // The constant level is top - 7. For 16-bit pixels that is above 8 bits, so a driver
            // that cut the constant to a byte would fail here.
            const TBorderOf<Pixel> border{border8.mode, static_cast<Pixel>(top - 7)};
            const std::vector<Pixel> expected = WindowMaxModel(pixels, shape.rows, shape.cols, border);
            for (int32_t threads : {1, 2, 3, 7}) {
                SetThreadCount(threads, true);
                const std::string where = std::to_string(shape.rows) + " x " + std::to_string(shape.cols) + " " +
                                          BorderName(border.mode) + ", " + std::to_string(threads) + " threads";
                // The target starts at 0x5A, so any output pixel the driver never writes differs
                // from the model.
                std::vector<Pixel> source = pixels, target(n, 0x5A);
                RunNeighbourhood<TWindowMaxKernel>(TImage<Pixel>{source.data(), shape.rows, shape.cols},
                                                   TImage<Pixel>{target.data(), shape.rows, shape.cols},
                                                   TReach{1, 1}, border, 1);
                EXPECT_EQ(target, expected) << where << ", apart";
                EXPECT_EQ(source, pixels) << where << ": the source changed";
                const TImage<Pixel> image{source.data(), shape.rows, shape.cols};
                // Source and target are the same image, so the driver must read each window before
                // its rows are overwritten.
                RunNeighbourhood<TWindowMaxKernel>(image, image, TReach{1, 1}, border, 1);
                EXPECT_EQ(source, expected) << where << ", in place";
            }
            SetThreadCount(0);
        }
    }
}

class PixelSeam : public KernelPathTest<TKernelPath> {};

TEST_P(PixelSeam, OneKernelRunsOnEitherPixelTypeInEveryBorderMode)
{
    // The same kernel and driver are checked on both pixel types on each kernel path.
    CheckWindowMax<uint8_t>();
    CheckWindowMax<uint16_t>();
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, PixelSeam, AllKernelPaths(), KernelPathTestName);

TEST(PixelSeam, ScratchImagesHoldPixelsOfTheirType)
{
    // The trailing true asks for a zeroed image. The check below covers all 3 x 5 = 15 pixels.
    const TImage<uint16_t> image = ImageCreateOf<uint16_t>(3, 5, true);
    ASSERT_NE(image.imptr, nullptr);
    EXPECT_TRUE(std::all_of(image.imptr, image.imptr + 15, [](uint16_t p) { return p == 0; }));
    // The last pixel gets 65535, a value only a 16-bit pixel can hold, so the clone must copy
    // whole pixels up to the final one.
    image.imptr[14] = 65535;
    const TImage<uint16_t> clone = ImageClone(image);
    EXPECT_EQ(clone.imptr[14], 65535);
    ImageFree(clone);
    ImageFree(image);
}

}  // namespace
