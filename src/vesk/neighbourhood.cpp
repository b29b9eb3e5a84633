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

uint8_t* RowOf(TGrayImage image, int32_t row)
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

TNeighbourhood::TNeighbourhood(TGrayImage source, TGrayImage target, int32_t firstCol, int32_t cols, TReach reach,
                               TBorder border, int32_t firstRow, int32_t endRow)
    : source_(source), target_(target), firstCol_(firstCol), cols_(cols), reach_(reach), border_(border),
      firstRow_(firstRow), endRow_(endRow)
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
    paddedCols_ = cols + 2 * reach.cols + 2 * kRowSlack;
    slotBytes_ = static_cast<size_t>(paddedCols_);
    // Zeroed once: the slack is read by whole registers but never decides a result.
    buffer_.reset(new uint8_t[slotBytes_ * (static_cast<size_t>(slots_) + 1)]());
    slotRows_.reset(new int32_t[static_cast<size_t>(slots_)]);
    std::fill(slotRows_.get(), slotRows_.get() + slots_, INT32_MIN);
    constantRow_ = buffer_.get() + slotBytes_ * static_cast<size_t>(slots_);
    std::memset(constantRow_, border.cval, slotBytes_);
    fetchedUpTo_ = firstRow - reach.rows - 1;
}

void TNeighbourhood::Fill(uint8_t* padded, int32_t sourceRow) const
{
    const uint8_t* row = RowOf(source_, sourceRow);
    const int32_t imageCols = source_.cols;
    // Columns firstCol - reach .. firstCol + cols + reach - 1 (the slack
    // beyond them is never part of a result): those inside the image in one
    // copy, the others one by one.
    const int64_t first = static_cast<int64_t>(firstCol_) - reach_.cols;
    const int64_t end = static_cast<int64_t>(firstCol_) + cols_ + reach_.cols;
    const int64_t inside = std::max<int64_t>(first, 0), insideEnd = std::min<int64_t>(end, imageCols);
    uint8_t* const out = padded + kRowSlack - first;  // out[c] is column c
    std::memcpy(out + inside, row + inside, static_cast<size_t>(insideEnd - inside));
    for (int64_t c = first; c < inside; ++c) {
        const int32_t k = BorderIndex(c, imageCols, border_.mode);
        out[c] = k < 0 ? border_.cval : row[k];
    }
    for (int64_t c = insideEnd; c < end; ++c) {
        const int32_t k = BorderIndex(c, imageCols, border_.mode);
        out[c] = k < 0 ? border_.cval : row[k];
    }
}

const uint8_t* TNeighbourhood::Row(int32_t row)
{
    const int32_t sourceRow = BorderIndex(row, source_.rows, border_.mode);
    if (sourceRow < 0)
        return constantRow_ + kRowSlack + reach_.cols;
    const int32_t key = keyedByRowAsked_ ? row : sourceRow;
    const int32_t slot = static_cast<int32_t>(FloorModulo(key, slots_));
    uint8_t* padded = buffer_.get() + slotBytes_ * static_cast<size_t>(slot);
    if (slotRows_[slot] != key) {
        Fill(padded, sourceRow);
        slotRows_[slot] = key;
    }
    return padded + kRowSlack + reach_.cols;
}

uint8_t* TNeighbourhood::Output(int32_t row)
{
    for (; fetchedUpTo_ < row + reach_.rows; ++fetchedUpTo_)
        Row(fetchedUpTo_ + 1);
    return RowOf(target_, row) + firstCol_;
}

void TNeighbourhood::Finish(int32_t row)
{
    if (border_.mode != TBorderMode::Keep)
        return;
    // The columns whose window leaves the image: the first and last reach
    // columns of the image, where they fall in this strip.
    const int32_t imageCols = source_.cols, band = reach_.cols;
    const uint8_t* original = Row(row);
    uint8_t* out = RowOf(target_, row) + firstCol_;
    auto keep = [&](int32_t from, int32_t to) {
        from = std::max(from, firstCol_);
        to = std::min(to, firstCol_ + cols_);
        if (to > from)
            std::memcpy(out + (from - firstCol_), original + (from - firstCol_), static_cast<size_t>(to - from));
    };
    keep(0, std::min(band, imageCols));
    keep(std::max(imageCols - band, band), imageCols);
}

namespace {

typedef void (*TKernelRun)(void* context, TNeighbourhood* hood);

// Target rows first .. end - 1 of a band, strip by strip.
void RunBand(TGrayImage source, TGrayImage target, TReach reach, TBorder border, int32_t first, int32_t end,
             TKernelRun run, void* context)
{
    const int32_t cols = source.cols;
    const int32_t stripCols = cols > kStripsFrom ? kStripCols : cols;
    for (int32_t firstCol = 0; firstCol < cols; firstCol += stripCols) {
        TNeighbourhood hood(source, target, firstCol, std::min(stripCols, cols - firstCol), reach, border, first, end);
        run(context, &hood);
    }
}

// Bands of target rows, each reading the unchanged source.
void RunApart(TGrayImage source, TGrayImage target, TReach reach, TBorder border, int32_t first, int32_t end,
              int32_t pixelsPerPart, TKernelRun run, void* context)
{
    const int32_t rows = end - first;
    const int32_t bands = RowBandCount(rows, source.cols, pixelsPerPart);
    auto bandRow = [&](int32_t band) { return first + static_cast<int32_t>(static_cast<int64_t>(rows) * band / bands); };
    auto work = [&](int32_t band) {
        RunBand(source, target, reach, border, bandRow(band), bandRow(band + 1), run, context);
    };
    RunPartsRetryingRefused(bands, work);
}

}  // namespace

void RunNeighbourhood(TGrayImage source, TGrayImage target, TReach reach, TBorder border, int32_t pixelsPerPart,
                      TKernelRun run, void* context)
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
            const size_t band = static_cast<size_t>(reach.rows) * static_cast<size_t>(cols);
            std::memcpy(target.imptr, source.imptr, band);
            std::memcpy(RowOf(target, end), RowOf(source, end), band);
        }
    }
    if (!inPlace) {
        RunApart(source, target, reach, border, first, end, pixelsPerPart, run, context);
        return;
    }
    if (border.mode == TBorderMode::Wrap || cols > kStripsFrom) {
        // A wrapped row's window reads rows from the far edge, which bands
        // written in place would have changed, and strips read their
        // neighbours' columns: these run from a copy.
        TGrayImage copy = ImageClone(source);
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
    RunInRowBands(source, std::max(reach.rows, 1), pixelsPerPart, [&](TGrayImage view) {
        const int32_t viewFirst = border.mode == TBorderMode::Keep ? reach.rows : 0;
        const int32_t viewEnd = view.rows - viewFirst;
        if (viewEnd > viewFirst) {
            TNeighbourhood hood(view, view, 0, cols, reach, border, viewFirst, viewEnd);
            run(context, &hood);
        }
    });
}
