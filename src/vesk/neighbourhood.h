// Neighbourhood operations: each result pixel depends on a window of source
// pixels around it. This header holds what they share: the border modes
// (how the image extends beyond its edges), the rows a kernel reads, padded
// per the mode, and RunNeighbourhood, which runs a kernel over an image in
// row bands across threads, out of place or in place.
//
// The driver is typed by pixel: TNeighbourhoodOf<Pixel> holds rows of Pixel
// and TBorderOf<Pixel> a constant level of that type; TNeighbourhood and
// TBorder are the 8-bit ones. A kernel is a struct as in lanes.h whose
// Run<B>(TNeighbourhoodOf<Pixel>* hood, params...) computes the target rows hood->FirstRow() .. hood->EndRow() - 1
// in increasing order: for each row r it reads the padded source rows it needs
// with hood->Row(), writes the row's Cols() results at hood->Output(r), then
// calls hood->Finish(r). It never sees the image's edges: every source row it
// asks for, inside the image or not, is a padded copy whose pixels exist from
// column -Reach().cols - kRowSlack to Cols() + Reach().cols + kRowSlack - 1.
// Columns, strides and slack count pixels, not bytes.
#ifndef VESK_NEIGHBOURHOOD_H
#define VESK_NEIGHBOURHOOD_H

#include "dispatch.h"
#include "image.h"
#include "wide_sum.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// How an image extends beyond its edges, with scipy.ndimage's names, for an
// image of n pixels along an axis:
//   Reflect   d c b a | a b c d | d c b a   (the edge pixel repeated)
//   Mirror      d c b | a b c d | c b a     (the edge pixel not repeated)
//   Nearest   a a a a | a b c d | d d d d
//   Wrap      a b c d | a b c d | a b c d
//   Constant  k k k k | a b c d | k k k k   (k the constant level)
// and, far from the image, the same patterns repeated. Keep computes no
// pixel whose window leaves the image: that band keeps the source's pixels,
// and an image smaller than the window is copied unchanged.
enum class TBorderMode : int32_t { Keep = 0, Reflect = 1, Mirror = 2, Nearest = 3, Wrap = 4, Constant = 5 };

template <typename Pixel>
struct TBorderOf {
    TBorderMode mode;
    Pixel cval;  // the constant level of Constant
};
typedef TBorderOf<uint8_t> TBorder;

// The pixel that position `index` (any integer) stands for along an axis of
// `size` > 0 pixels, or -1 for the constant level. Keep extends as Nearest.
int32_t BorderIndex(int64_t index, int32_t size, TBorderMode mode);

// How far a window reaches from its centre, in rows and in columns.
struct TReach {
    int32_t rows;
    int32_t cols;
};

// Pixels readable past both ends of every padded row, so that kernels may
// load whole registers at any column.
constexpr int32_t kRowSlack = 64;

// The rows one kernel run reads and writes. Made by RunNeighbourhood.
template <typename Pixel>
class TNeighbourhoodOf {
public:
    // Target rows firstRow .. endRow - 1 of source's shape, in strips of at
    // most maxCols columns, each begun by Start. Allocates its rows here,
    // before any pixel is written.
    TNeighbourhoodOf(TImage<Pixel> source, int32_t maxCols, TReach reach, TBorderOf<Pixel> border, int32_t firstRow,
                     int32_t endRow);
    TNeighbourhoodOf(const TNeighbourhoodOf&) = delete;
    TNeighbourhoodOf& operator=(const TNeighbourhoodOf&) = delete;

    // For the driver: the next run computes columns firstCol .. firstCol +
    // cols - 1 (cols <= maxCols); the results of target row r go to output +
    // (r - FirstRow()) * outputStride.
    void Start(int32_t firstCol, int32_t cols, Pixel* output, ptrdiff_t outputStride);

    int32_t FirstRow() const { return firstRow_; }
    int32_t EndRow() const { return endRow_; }
    int32_t Cols() const { return cols_; }
    TReach Reach() const { return reach_; }

    // Column 0 (of the strip) of source row `row`, which may lie outside the
    // image, padded as the border mode says. Rows are asked for by a window
    // that only moves down: once row r has been asked for, rows from r - 2 *
    // Reach().rows - 1 on may still be asked for, no older one.
    const Pixel* Row(int32_t row)
    {
        const int32_t sourceRow = row >= 0 && row < source_.rows ? row : BorderIndex(row, source_.rows, border_.mode);
        if (sourceRow < 0)
            return constantRow_ + lead_;
        const int32_t key = keyedByRowAsked_ ? row : sourceRow;
        const int32_t slot = SlotOf(key);
        Pixel* padded = slotsStart_ + slotPixels_ * static_cast<size_t>(slot);
        if (slotRows_[slot] != key) {
            Fill(padded, sourceRow);
            slotRows_[slot] = key;
        }
        return padded + lead_;
    }
    // What Row(row) would copy while the row is not held yet: column 0 of
    // the strip in its source row, Cols() pixels; null once it is held (or
    // for the constant level). For prefetches that a kernel spreads over its
    // own passes over the row before: the copy then finds the row in cache,
    // where a copy from memory would stall with nothing to overlap it.
    const Pixel* Upcoming(int32_t row) const
    {
        const int32_t sourceRow = row >= 0 && row < source_.rows ? row : BorderIndex(row, source_.rows, border_.mode);
        if (sourceRow < 0)
            return nullptr;
        const int32_t key = keyedByRowAsked_ ? row : sourceRow;
        return slotRows_[SlotOf(key)] == key
                   ? nullptr
                   : source_.imptr + static_cast<ptrdiff_t>(sourceRow) * source_.cols + firstCol_;
    }
    // Where the results of target row `row` go (Cols() pixels; nothing past
    // them may be written). Every source row the window of `row` reads has
    // been copied by then, so in place the row may be overwritten.
    Pixel* Output(int32_t row)
    {
        for (; fetchedUpTo_ < row + reach_.rows; ++fetchedUpTo_)
            Row(fetchedUpTo_ + 1);
        return output_ + static_cast<ptrdiff_t>(row - firstRow_) * outputStride_;
    }
    // Ends target row `row`: under Keep, puts back the source's pixels in the
    // columns whose window leaves the image.
    void Finish(int32_t row)
    {
        if (border_.mode == TBorderMode::Keep)
            KeepBand(row);
    }
    // Scratch memory for the kernel's own rows, aligned to 64 bytes, zeroed
    // when first allocated, that lasts as long as the neighbourhood: every
    // strip of a band gets the same block back, as the previous strip left
    // it. The first strip is the widest, so a kernel that asks for an amount
    // growing with Cols() gets all its memory before the first Output call
    // of the first strip, as a refused allocation must leave every image
    // untouched.
    void* Scratch(size_t bytes);

private:
    void Fill(Pixel* padded, int32_t sourceRow) const;
    void KeepBand(int32_t row);
    // key modulo slots_ (floored), the rows' slot: a few rows a time are
    // looked up for every target row, too often for a division.
    int32_t SlotOf(int32_t key) const
    {
        if (key < 0)
            key = static_cast<int32_t>(static_cast<int64_t>(key) % slots_ + slots_);
        const uint64_t fraction = slotReciprocal_ * static_cast<uint32_t>(key);
        return static_cast<int32_t>(MultiplyHigh(fraction, static_cast<uint32_t>(slots_)));
    }

    TImage<Pixel> source_;
    int32_t firstCol_, cols_;
    Pixel* output_;
    ptrdiff_t outputStride_;
    TReach reach_;
    TBorderOf<Pixel> border_;
    int32_t firstRow_, endRow_;
    int32_t slots_;
    uint64_t slotReciprocal_;  // 2^64 / slots_, rounded up, for SlotOf
    size_t lead_;  // pixels before column 0 in a slot
    size_t slotPixels_;
    std::unique_ptr<Pixel[]> buffer_;
    Pixel* slotsStart_;
    bool keyedByRowAsked_;
    std::unique_ptr<int32_t[]> slotRows_;  // the key of the row each slot holds; INT32_MIN for none
    Pixel* constantRow_;
    int32_t fetchedUpTo_;  // every row below it that the window may need has been fetched
    int32_t inside_, insideEnd_;  // the image columns a padded row holds, end excluded
    int32_t leftColumns_, rightColumns_;  // the padded columns before and after them
    std::unique_ptr<int32_t[]> borderColumns_;  // their source columns, left then right; -1 for the constant level
    std::unique_ptr<uint8_t[]> scratch_;
    size_t scratchBytes_ = 0;
};

typedef TNeighbourhoodOf<uint8_t> TNeighbourhood;

// Runs a kernel over source into target (rows and cols equal; target is
// source itself or lies apart from it) in bands of rows across threads, each
// at least pixelsPerPart pixels. Under Keep, pixels whose window leaves the
// image are the source's. Gives the same bytes for every split.
// RunNeighbourhoodOf takes the kernel's run as a function and its context.
template <typename Pixel>
void RunNeighbourhoodOf(TImage<Pixel> source, TImage<Pixel> target, TReach reach, TBorderOf<Pixel> border,
                        int32_t pixelsPerPart, void (*run)(void* context, TNeighbourhoodOf<Pixel>* hood),
                        void* context);

template <typename Kernel, typename Pixel, typename... Params>
void RunNeighbourhood(TImage<Pixel> source, TImage<Pixel> target, TReach reach, TBorderOf<Pixel> border,
                      int32_t pixelsPerPart, Params... params)
{
    auto run = [&](TNeighbourhoodOf<Pixel>* hood) { RunLanes<Kernel>(hood, params...); };
    RunNeighbourhoodOf<Pixel>(
        source, target, reach, border, pixelsPerPart,
        [](void* context, TNeighbourhoodOf<Pixel>* hood) { (*static_cast<decltype(run)*>(context))(hood); }, &run);
}

#endif
