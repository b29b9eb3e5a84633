// Border modes, the padded rows kernels read, and the split of neighbourhood
// operations into bands and strips.
#include "neighbourhood.h"

#include "parallel.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Rows longer than kStripsFrom pixels are computed in column strips of
// kStripCols results, so that the padded rows a kernel keeps, which grow with
// the row length, stay small next to the image.
const int32_t kStripsFrom = 1 << 18;
const int32_t kStripCols = 1 << 16;

int64_t FloorModulo(int64_t value, int64_t modulus)
{
    const int64_t rest = value % modulus;
    return rest < 0 ? rest + modulus : rest;
}

size_t RoundUpTo64(size_t bytes)
{
    return (bytes + 63) / 64 * 64;
}

// p moved up to the next 64-byte boundary (p is aligned for its type).
template <typename T>
T* AlignTo64(T* p)
{
    return p + (64 - reinterpret_cast<uintptr_t>(p) % 64) % 64 / sizeof(T);
}

// memcpy, with the few bytes of a narrow band copied in place of a call.
void CopyBytes(void* toBytes, const void* fromBytes, size_t n)
{
    uint8_t* const to = static_cast<uint8_t*>(toBytes);
    const uint8_t* const from = static_cast<const uint8_t*>(fromBytes);
    auto copyOverlapping = [&](auto word) {
        std::memcpy(to, from, sizeof word);
        std::memcpy(to + n - sizeof word, from + n - sizeof word, sizeof word);
    };
    if (n > 16)
        std::memcpy(to, from, n);
    else if (n >= 8)
        copyOverlapping(uint64_t{});
    else if (n >= 4)
        copyOverlapping(uint32_t{});
    else if (n >= 2)
        copyOverlapping(uint16_t{});
    else if (n == 1)
        *to = *from;
}

template <typename Pixel>
Pixel* RowOf(TImage<Pixel> image, int32_t row)
{
    return image.imptr + static_cast<ptrdiff_t>(row) * image.cols;
}

}  // namespace

int32_t BorderIndex(int64_t index, int32_t size, TBorderMode mode)
{
    if (index >= 0 && index < size)
        return static_cast<int32_t>(index);
    switch (mode) {
    case TBorderMode::Reflect: {
        const int64_t m = FloorModulo(index, 2 * static_cast<int64_t>(size));
        return static_cast<int32_t>(m < size ? m : 2 * static_cast<int64_t>(size) - 1 - m);
    }
    case TBorderMode::Mirror: {
        if (size == 1)
            return 0;
        const int64_t period = 2 * static_cast<int64_t>(size) - 2;
        const int64_t m = FloorModulo(index, period);
        return static_cast<int32_t>(m < size ? m : period - m);
    }
    case TBorderMode::Wrap:
        return static_cast<int32_t>(FloorModulo(index, size));
    case TBorderMode::Constant:
        return -1;
    case TBorderMode::Keep:
    case TBorderMode::Nearest:
        break;
    }
    return index < 0 ? 0 : size - 1;
}

template <typename Pixel>
TNeighbourhoodOf<Pixel>::TNeighbourhoodOf(TImage<Pixel> source, int32_t maxCols, TReach reach,
                                          TBorderOf<Pixel> border, int32_t firstRow, int32_t endRow)
    : source_(source), firstCol_(0), cols_(maxCols), output_(nullptr), outputStride_(0), reach_(reach),
      border_(border), firstRow_(firstRow), endRow_(endRow)
{
    // A window of 2 * reach + 2 consecutive rows holds every row a kernel may
    // still ask for. A slot is keyed by the source row it holds: the rows
    // that reflecting modes repeat near an edge are then those the window
    // holds already (in place, they may have been overwritten since). Wrap
    // reads rows from the far edge, which may share a slot with a near one:
    // its slots are keyed by the row asked for, unless every source row has
    // a slot of its own.
    slots_ = static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(reach.rows) + 2, source.rows));
    keyedByRowAsked_ = border.mode == TBorderMode::Wrap && slots_ < source.rows;
    slotReciprocal_ = UINT64_MAX / static_cast<uint64_t>(slots_) + 1;
    // The first padded column of every slot lies on a 64-byte boundary, so
    // that kernels reading a padded row from its start load aligned blocks.
    lead_ = kRowSlack + static_cast<size_t>(reach.cols);
    slotPixels_ = RoundUpTo64(lead_ + static_cast<size_t>(maxCols) + static_cast<size_t>(reach.cols) + kRowSlack);
    // Zeroed once: the slack is read by whole registers but never decides a result.
    buffer_.reset(new Pixel[slotPixels_ * (static_cast<size_t>(slots_) + 1) + 64 / sizeof(Pixel)]());
    slotsStart_ = AlignTo64(buffer_.get());
    slotRows_.reset(new int32_t[static_cast<size_t>(slots_)]);
    constantRow_ = slotsStart_ + slotPixels_ * static_cast<size_t>(slots_);
    std::fill(constantRow_, constantRow_ + slotPixels_, border.cval);
    borderColumns_.reset(new int32_t[2 * static_cast<size_t>(reach.cols)]);
}

template <typename Pixel>
void TNeighbourhoodOf<Pixel>::Start(int32_t firstCol, int32_t cols, Pixel* output, ptrdiff_t outputStride)
{
    firstCol_ = firstCol;
    cols_ = cols;
    output_ = output;
    outputStride_ = outputStride;
    std::fill(slotRows_.get(), slotRows_.get() + slots_, INT32_MIN);
    fetchedUpTo_ = firstRow_ - reach_.rows - 1;
    // The columns firstCol - reach .. firstCol + cols + reach - 1 that a
    // padded row holds: those inside the image, and the source columns of
    // those outside it (-1 for the constant level), found once per strip.
    const int32_t imageCols = source_.cols;
    const int64_t first = static_cast<int64_t>(firstCol) - reach_.cols;
    const int64_t end = static_cast<int64_t>(firstCol) + cols + reach_.cols;
    inside_ = static_cast<int32_t>(std::max<int64_t>(first, 0));
    insideEnd_ = static_cast<int32_t>(std::min<int64_t>(end, imageCols));
    leftColumns_ = static_cast<int32_t>(inside_ - first);
    rightColumns_ = static_cast<int32_t>(end - insideEnd_);
    for (int32_t k = 0; k < leftColumns_; ++k)
        borderColumns_[k] = BorderIndex(first + k, imageCols, border_.mode);
    for (int32_t k = 0; k < rightColumns_; ++k)
        borderColumns_[leftColumns_ + k] = BorderIndex(insideEnd_ + k, imageCols, border_.mode);
}

template <typename Pixel>
void* TNeighbourhoodOf<Pixel>::Scratch(size_t bytes)
{
    if (bytes > scratchBytes_) {
        scratch_.reset(new uint8_t[bytes + 63]());
        scratchBytes_ = bytes;
    }
    return AlignTo64(scratch_.get());
}

template <typename Pixel>
void TNeighbourhoodOf<Pixel>::Fill(Pixel* padded, int32_t sourceRow) const
{
    // The slack beyond the padded columns is never part of a result.
    const Pixel* row = RowOf(source_, sourceRow);
    Pixel* const out = padded + lead_;  // out[c] is column firstCol + c
    std::memcpy(out + (inside_ - firstCol_), row + inside_, static_cast<size_t>(insideEnd_ - inside_) * sizeof(Pixel));
    auto fillOutside = [&](Pixel* to, const int32_t* columns, int32_t count) {
        for (int32_t k = 0; k < count; ++k)
            to[k] = columns[k] < 0 ? border_.cval : row[columns[k]];
    };
    fillOutside(out - reach_.cols, borderColumns_.get(), leftColumns_);
    fillOutside(out + (insideEnd_ - firstCol_), borderColumns_.get() + leftColumns_, rightColumns_);
}

template <typename Pixel>
void TNeighbourhoodOf<Pixel>::KeepBand(int32_t row)
{
    // The columns whose window leaves the image: the first and last reach
    // columns of the image, where they fall in this strip.
    const int32_t imageCols = source_.cols, band = reach_.cols;
    const Pixel* original = Row(row);
    Pixel* out = output_ + static_cast<ptrdiff_t>(row - firstRow_) * outputStride_;
    auto keep = [&](int32_t from, int32_t to) {
        from = std::max(from, firstCol_);
        to = std::min(to, firstCol_ + cols_);
        if (to > from)
            CopyBytes(out + (from - firstCol_), original + (from - firstCol_),
                      static_cast<size_t>(to - from) * sizeof(Pixel));
    };
    keep(0, std::min(band, imageCols));
    keep(std::max(imageCols - band, band), imageCols);
}

template class TNeighbourhoodOf<uint8_t>;
template class TNeighbourhoodOf<uint16_t>;

namespace {

template <typename Pixel>
using TKernelRun = void (*)(void* context, TNeighbourhoodOf<Pixel>* hood);

// Target rows first .. end - 1 of a band, strip by strip, through one
// neighbourhood. Written in place (target is source) when delayed: each
// strip's results go to a scratch block and reach the image once the next
// strip has run, since that one reads columns of this one (its left margin,
// and near the right edge the columns a reflecting mode repeats); the caller
// keeps every read within a strip and its neighbours.
template <typename Pixel>
void RunBand(TImage<Pixel> source, TImage<Pixel> target, TReach reach, TBorderOf<Pixel> border, int32_t first,
             int32_t end, bool delayed, TKernelRun<Pixel> run, void* context)
{
    const int32_t cols = source.cols;
    const int32_t stripCols = cols > kStripsFrom ? kStripCols : cols;
    TNeighbourhoodOf<Pixel> hood(source, stripCols, reach, border, first, end);
    if (!delayed) {
        for (int32_t firstCol = 0; firstCol < cols; firstCol += stripCols) {
            hood.Start(firstCol, std::min(stripCols, cols - firstCol), RowOf(target, first) + firstCol, cols);
            run(context, &hood);
        }
        return;
    }
    const size_t blockPixels = static_cast<size_t>(end - first) * static_cast<size_t>(stripCols);
    const std::unique_ptr<Pixel[]> blocks(new Pixel[2 * blockPixels]);
    auto block = [&](int32_t firstCol) { return blocks.get() + (firstCol / stripCols % 2) * blockPixels; };
    auto writeBack = [&](int32_t firstCol) {
        const int32_t count = std::min(stripCols, cols - firstCol);
        for (int32_t r = first; r < end; ++r)
            std::memcpy(RowOf(target, r) + firstCol, block(firstCol) + static_cast<size_t>(r - first) * stripCols,
                        static_cast<size_t>(count) * sizeof(Pixel));
    };
    int32_t firstCol = 0;
    for (; firstCol < cols; firstCol += stripCols) {
        hood.Start(firstCol, std::min(stripCols, cols - firstCol), block(firstCol), stripCols);
        run(context, &hood);
        if (firstCol > 0)
            writeBack(firstCol - stripCols);
    }
    writeBack(firstCol - stripCols);
}

// Bands of target rows, each reading the unchanged source.
template <typename Pixel>
void RunApart(TImage<Pixel> source, TImage<Pixel> target, TReach reach, TBorderOf<Pixel> border, int32_t first,
              int32_t end, int32_t pixelsPerPart, TKernelRun<Pixel> run, void* context)
{
    const int32_t rows = end - first;
    const int32_t bands = RowBandCount(rows, source.cols, pixelsPerPart);
    auto bandRow = [&](int32_t band) { return first + static_cast<int32_t>(static_cast<int64_t>(rows) * band / bands); };
    auto work = [&](int32_t band) {
        RunBand(source, target, reach, border, bandRow(band), bandRow(band + 1), false, run, context);
    };
    RunPartsRetryingRefused(bands, work);
}

}  // namespace

template <typename Pixel>
void RunNeighbourhoodOf(TImage<Pixel> source, TImage<Pixel> target, TReach reach, TBorderOf<Pixel> border,
                        int32_t pixelsPerPart, TKernelRun<Pixel> run, void* context)
{
    const int32_t rows = source.rows, cols = source.cols;
    if (rows <= 0 || cols <= 0)
        return;
    const bool inPlace = source.imptr == target.imptr;
    int32_t first = 0, end = rows;
    if (border.mode == TBorderMode::Keep) {
        // Only pixels whose window lies inside the image are computed.
        if (rows < 2 * static_cast<int64_t>(reach.rows) + 1 || cols < 2 * static_cast<int64_t>(reach.cols) + 1) {
            ImageCopyBack(source, target);
            return;
        }
        first = reach.rows;
        end = rows - reach.rows;
        if (!inPlace) {
            const size_t band = static_cast<size_t>(reach.rows) * static_cast<size_t>(cols) * sizeof(Pixel);
            std::memcpy(target.imptr, source.imptr, band);
            std::memcpy(RowOf(target, end), RowOf(source, end), band);
        }
    }
    if (!inPlace) {
        RunApart(source, target, reach, border, first, end, pixelsPerPart, run, context);
        return;
    }
    // A wrapped row's window reads rows from the far edge, which bands
    // written in place would have changed; so does a strip whose window
    // reaches past its neighbours. These run from a copy.
    if (border.mode == TBorderMode::Wrap || (cols > kStripsFrom && reach.cols >= kStripCols)) {
        TImage<Pixel> copy = ImageClone(source);
        try {
            RunApart(copy, target, reach, border, first, end, pixelsPerPart, run, context);
        } catch (...) {
            ImageFree(copy);
            throw;
        }
        ImageFree(copy);
        return;
    }
    // In place: each band is run as an image of its own, and the rows near
    // the seams between bands are computed again from copies (RunInRowBands).
    // The image's own edges are a band's edges, where the mode applies.
    RunInRowBands(source, std::max(reach.rows, 1), pixelsPerPart, [&](TImage<Pixel> view) {
        const int32_t viewFirst = border.mode == TBorderMode::Keep ? reach.rows : 0;
        const int32_t viewEnd = view.rows - viewFirst;
        if (viewEnd > viewFirst)
            RunBand(view, view, reach, border, viewFirst, viewEnd, cols > kStripsFrom, run, context);
    });
}

template void RunNeighbourhoodOf(TImage<uint8_t>, TImage<uint8_t>, TReach, TBorderOf<uint8_t>, int32_t,
                                 TKernelRun<uint8_t>, void*);
template void RunNeighbourhoodOf(TImage<uint16_t>, TImage<uint16_t>, TReach, TBorderOf<uint16_t>, int32_t,
                                 TKernelRun<uint16_t>, void*);
