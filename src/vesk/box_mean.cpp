// The box mean. ImageSmooth works in place, keeping a copy of just the
// original rows that later rows still need; that gives the same bytes as
// computing into a scratch copy and copying it back.
#include "box_mean.h"

#include "dispatch.h"
#include "lanes.h"
#include "parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

int32_t KernelSide(int32_t kernelsize)
{
    if (kernelsize < 9)
        return 3;
    int64_t side = static_cast<int64_t>(std::sqrt(static_cast<double>(kernelsize)));
    while (side * side > kernelsize)
        --side;
    while ((side + 1) * (side + 1) <= kernelsize)
        ++side;
    return static_cast<int32_t>(side);
}

int32_t KernelReach(int32_t kernelsize)
{
    return KernelSide(kernelsize) / 2;
}

namespace {

// Window sums in lanes of T: 16 bits while every window sum fits, 32 otherwise.
template <int B, typename T>
struct TSumLanes {
    typedef T V __attribute__((vector_size(B)));
    static constexpr int32_t kLanes = B / static_cast<int32_t>(sizeof(T));
};

// The B / sizeof(T) bytes at p, zero-extended into lanes of T.
template <int B, typename T>
VESK_INLINE typename TSumLanes<B, T>::V WidenBytesToSums(const uint8_t* p)
{
    if constexpr (sizeof(T) == 2)
        return WidenBytesTo16<B>(p);
    else
        return WidenBytesTo32<B>(p);
}

// target[c] = first[c] + second[c] for c < count, in whole blocks of B bytes
// (count rounded up). target may be first, or second when it lies at or
// before it: blocks go upward and each is read before it is written.
template <int B, typename T>
VESK_INLINE void AddColumnSums(T* target, const T* first, const T* second, int32_t count)
{
    using V = typename TSumLanes<B, T>::V;
    for (int32_t c = 0; c < count; c += TSumLanes<B, T>::kLanes)
        StoreLanes(target + c, LoadLanes<V>(first + c) + LoadLanes<V>(second + c));
}

// Division of 16-bit window sums by kernelsize through a multiply-high: for
// every sum up to maxSum, the high half of sum * multiplier shifted right by
// shift is the exact quotient. With multiplier = ceil(2^(16 + shift) /
// kernelsize) = (2^(16 + shift) + excess) / kernelsize, that holds when
// maxSum * excess < 2^(16 + shift), which this finds for most kernel sizes;
// multiplier 0 means none was found.
struct TNarrowDivision {
    uint16_t multiplier;
    int32_t shift;
};

TNarrowDivision FindNarrowDivision(int32_t kernelsize, int32_t maxSum)
{
    int32_t shift = 0;
    while ((int64_t{2} << shift) <= kernelsize)
        ++shift;
    for (; shift >= 0; --shift) {
        const int64_t power = int64_t{1} << (16 + shift);
        const int64_t multiplier = (power + kernelsize - 1) / kernelsize;
        if (multiplier <= 0xFFFF && maxSum * (multiplier * kernelsize - power) < power)
            return TNarrowDivision{static_cast<uint16_t>(multiplier), shift};
    }
    return TNarrowDivision{0, 0};
}

// Rows longer than kStripsFrom pixels are smoothed in column strips of
// kStripOutputs results, so that the row buffers, which grow with the row
// length, stay small next to the image (a 3-row image of 2^28 columns would
// otherwise need several times its own size). Each strip is copied, with the
// window's reach on both sides, into a scratch image and smoothed there; its
// results go back only after the next strip has been copied, since that
// strip reads original columns the results replace.
const int32_t kStripsFrom = 1 << 18;
const int32_t kStripOutputs = 1 << 16;

template <typename Smooth>
VESK_INLINE void SmoothColumnStrips(TGrayImage image, int32_t half, Smooth smooth)
{
    const int32_t rows = image.rows, cols = image.cols, outputs = cols - 2 * half;
    const size_t partSize = static_cast<size_t>(rows) * static_cast<size_t>(kStripOutputs + 2 * half);
    std::vector<uint8_t> current(partSize), next(partSize);
    auto pixel = [&](int32_t r, int32_t c) { return image.imptr + static_cast<ptrdiff_t>(r) * cols + c; };
    auto copyIn = [&](std::vector<uint8_t>& part, int32_t first, int32_t partCols) {
        for (int32_t r = 0; r < rows; ++r)
            std::memcpy(part.data() + static_cast<size_t>(r) * partCols, pixel(r, first), static_cast<size_t>(partCols));
    };
    int32_t first = 0, count = std::min(kStripOutputs, outputs);
    copyIn(current, first, count + 2 * half);
    while (count > 0) {
        const int32_t partCols = count + 2 * half;
        smooth(TGrayImage{current.data(), rows, partCols});
        const int32_t nextFirst = first + count, nextCount = std::min(kStripOutputs, outputs - nextFirst);
        if (nextCount > 0)
            copyIn(next, nextFirst, nextCount + 2 * half);
        for (int32_t r = half; r < rows - half; ++r)
            std::memcpy(pixel(r, first + half), current.data() + static_cast<size_t>(r) * partCols + half,
                        static_cast<size_t>(count));
        std::swap(current, next);
        first = nextFirst;
        count = nextCount;
    }
}

struct SmoothKernel {
    static constexpr bool kWideRegisterGain = true;
    // The box mean in place, row by row. Column sums cover the current window
    // of original rows; they are updated by the row that enters and the row
    // that leaves, the latter from a ring of saved original rows once it has
    // been overwritten. Each row's window sums then come from the column sums
    // in a few vector passes (StoreNarrowRow, StoreWideRow); exact integers
    // give the same quotients as summing every window afresh. Windows up to
    // 15 pixels wide sum to at most 15 * 15 * 255 < 2^16 and run in 16-bit
    // lanes, twice as many per register as the 32-bit lanes of wider windows,
    // which take O(log width) passes.
    template <int B>
    static VESK_INLINE void Run(TGrayImage image, int32_t kernelsize, int32_t half)
    {
        const int64_t width = 2 * half + 1;
        if (width * width * 255 <= 0xFFFF)
            RunWithSums<B, uint16_t>(image, kernelsize, half);
        else
            RunWithSums<B, uint32_t>(image, kernelsize, half);
    }

    template <int B, typename T>
    static VESK_INLINE void RunWithSums(TGrayImage image, int32_t kernelsize, int32_t half)
    {
        const TNarrowDivision division =
            sizeof(T) == 2 ? FindNarrowDivision(kernelsize, (2 * half + 1) * (2 * half + 1) * 255) : TNarrowDivision{};
        const bool inStrips = image.cols > kStripsFrom;
        const int32_t bufferCols = inStrips ? kStripOutputs + 2 * half : image.cols;

        // Every buffer is padded so that whole blocks may run past its end.
        // The sum buffers start on 64-byte boundaries, so that the blocks at
        // multiples of the lanes' width never span two cache lines. All are
        // allocated before any pixel is written.
        constexpr size_t kLineLanes = 64 / sizeof(T);
        const size_t sumLength =
            (static_cast<size_t>(bufferCols) + 2 * (2 * half + 1) + 2 * B + kLineLanes - 1) / kLineLanes * kLineLanes;
        const size_t rowLength = static_cast<size_t>(bufferCols) + B;
        std::vector<T> sums(3 * sumLength + kLineLanes);
        const size_t lineOffset = reinterpret_cast<uintptr_t>(sums.data()) % 64 / sizeof(T);
        T* const columnSums = sums.data() + (kLineLanes - lineOffset) % kLineLanes;
        std::vector<uint8_t> savedRows(static_cast<size_t>(half + 1) * rowLength), lastRow(rowLength);
        auto smooth = [&](TGrayImage part) __attribute__((always_inline)) {
            std::fill(columnSums, columnSums + sumLength, T{0});
            SmoothRows<B, T>(part, kernelsize, half, division, columnSums, columnSums + sumLength,
                             columnSums + 2 * sumLength, savedRows.data(), rowLength, lastRow.data());
        };
        if (inStrips)
            SmoothColumnStrips(image, half, smooth);
        else
            smooth(image);
    }

    // The row loop over one image of at most the buffers' width; columnSums
    // starts at zero.
    template <int B, typename T>
    static VESK_INLINE void SmoothRows(TGrayImage image, int32_t kernelsize, int32_t half, TNarrowDivision division,
                                       T* columnSums, T* spanSums, T* partial, uint8_t* savedRows, size_t rowLength,
                                       uint8_t* lastRow)
    {
        using V = typename TSumLanes<B, T>::V;
        constexpr int32_t kLanes = TSumLanes<B, T>::kLanes;
        const int32_t width = 2 * half + 1;
        const int32_t rows = image.rows, cols = image.cols;
        auto row = [&](int32_t r) { return image.imptr + static_cast<ptrdiff_t>(r) * cols; };
        auto saved = [&](int32_t r) { return savedRows + static_cast<size_t>(r % (half + 1)) * rowLength; };

        for (int32_t r = 0; r < width; ++r) {
            const uint8_t* line = row(r);
            for (int32_t c = 0; c < cols; ++c)
                columnSums[c] = static_cast<T>(columnSums[c] + line[c]);
        }

        // The ring starts with the rows above the first computed one, so
        // every leaving row comes from it.
        for (int32_t r = 0; r < half; ++r)
            std::memcpy(saved(r), row(r), static_cast<size_t>(cols));
        const int64_t pixels = static_cast<int64_t>(rows) * cols;
        const int64_t blockedCols = (static_cast<int64_t>(cols) + kLanes - 1) / kLanes * kLanes;

        for (int32_t r = half; r < rows - half; ++r) {
            if (r > half) {
                // Rows below the computed one are still the original ones.
                // The entering row is read in whole blocks where they stay in
                // the image, from a padded copy otherwise (the last rows).
                const uint8_t* entering = row(r + half);
                if (static_cast<int64_t>(r + half) * cols + blockedCols > pixels) {
                    std::memcpy(lastRow, entering, static_cast<size_t>(cols));
                    entering = lastRow;
                }
                const uint8_t* leaving = saved(r - half - 1);
                for (int32_t c = 0; c < cols; c += kLanes) {
                    const V added = WidenBytesToSums<B, T>(entering + c);
                    const V removed = WidenBytesToSums<B, T>(leaving + c);
                    StoreLanes(columnSums + c, LoadLanes<V>(columnSums + c) + added - removed);
                }
            }
            uint8_t* line = row(r);
            std::memcpy(saved(r), line, static_cast<size_t>(cols));

            if constexpr (sizeof(T) == 2)
                StoreNarrowRow<B>(line, columnSums, spanSums, half, cols, kernelsize, division);
            else
                StoreWideRow<B>(line, columnSums, spanSums, partial, half, cols, kernelsize);
        }
    }

    // Row line's window means from its 16-bit column sums: pairs[c] =
    // columns[c] + columns[c + 1] in one pass, then every window adds half
    // pairs and its last column in registers.
    template <int B>
    static VESK_INLINE void StoreNarrowRow(uint8_t* line, const uint16_t* columns, uint16_t* pairs, int32_t half,
                                           int32_t cols, int32_t kernelsize, TNarrowDivision division)
    {
        AddColumnSums<B>(pairs, columns, columns + 1, cols);
        // Each window half of the 16-bit sums compiled apart, so that each window's sum unrolls.
        WithConstant<1, 2, 3, 4, 5, 6, 7>(half, [&](auto windowHalf) __attribute__((always_inline)) {
            constexpr int32_t kHalf = decltype(windowHalf)::value;
            if (division.multiplier != 0)
                StoreNarrowQuotients<B, kHalf, true>(line + half, columns, pairs, cols - 2 * half, kernelsize, division);
            else
                StoreNarrowQuotients<B, kHalf, false>(line + half, columns, pairs, cols - 2 * half, kernelsize, division);
        });
    }

    // The same from 32-bit column sums, by doubling: spanSums[c] holds the sum of
    // span columns from c, and the window adds up one span sum per bit of its
    // width. Sums that may reach 2^31 take a scalar 64-bit way.
    template <int B>
    static VESK_INLINE void StoreWideRow(uint8_t* line, const uint32_t* columns, uint32_t* spanSums, uint32_t* partial,
                                         int32_t half, int32_t cols, int32_t kernelsize)
    {
        const int32_t width = 2 * half + 1;
        const int32_t outputs = cols - width + 1;
        if (static_cast<int64_t>(width) * width * 255 + kernelsize >= (int64_t{1} << 31)) {
            const int64_t saturation = 256 * static_cast<int64_t>(kernelsize);
            int64_t sum = 0;
            for (int32_t c = 0; c < width; ++c)
                sum += columns[c];
            for (int32_t c = half; c < cols - half; ++c) {
                line[c] = sum >= saturation ? 255 : static_cast<uint8_t>(sum / kernelsize);
                if (c + half + 1 < cols)
                    sum += static_cast<int64_t>(columns[c + half + 1]) - columns[c - half];
            }
            return;
        }
        // sums[c] + spans[offset + c] = columns[c] + ... + columns[c + width
        // - 1]: width is odd, so the sums start from the single columns.
        int32_t top = 1;
        while (2 * top <= width)
            top *= 2;
        const uint32_t* sums = columns;
        const uint32_t* spans = columns;
        int32_t offset = 1;
        for (int32_t span = 1; span < top; span *= 2) {
            AddColumnSums<B>(spanSums, spans, spans + span, cols);
            spans = spanSums;
            if (2 * span < top && (width & (2 * span)) != 0) {
                AddColumnSums<B>(partial, sums, spans + offset, outputs);
                sums = partial;
                offset += 2 * span;
            }
        }
        StoreQuotients<B>(line + half, sums, spans + offset, outputs, kernelsize);
    }

    // out[c] = (columns[c] + ... + columns[c + 2 Half]) / kernelsize for
    // c < outputs, from pairs[c] = columns[c] + columns[c + 1]; exact, and
    // 255 where the quotient is larger. Nothing is written from out + outputs
    // on. Exact: through division alone. Otherwise (kernelsize < 256 here) the
    // high half of sum * (65535 / kernelsize) lies within one below the exact
    // quotient, and one step on the remainder corrects it. Quotients stay
    // below 2^15 (sums below 2^16 divided by at least the window's pixel
    // count, or below 9 * 255), and so do remainders, which allows signed
    // comparisons.
    template <int B, int32_t Half, bool Exact>
    static VESK_INLINE void StoreNarrowQuotients(uint8_t* out, const uint16_t* columns, const uint16_t* pairs,
                                                 int32_t outputs, int32_t kernelsize, TNarrowDivision division)
    {
        using U16 = typename TLanes<B>::U16;
        using I16 = typename TLanes<B>::I16;
        constexpr int32_t kLanes = B / 2;
        const U16 divisor = SplatLanes<U16>(static_cast<uint16_t>(kernelsize));
        const U16 multiplier = SplatLanes<U16>(Exact ? division.multiplier : static_cast<uint16_t>(0xFFFF / kernelsize));
        const I16 highest = SplatLanes<I16>(static_cast<int16_t>(255));
        auto quotient = [&](int32_t c) __attribute__((always_inline)) {
            U16 sum = LoadLanes<U16>(columns + c + 2 * Half);
            for (int32_t j = 0; j < Half; ++j)
                sum += LoadLanes<U16>(pairs + c + 2 * j);
            const U16 estimate = MultiplyHigh<B>(sum, multiplier);
            I16 exact;
            if constexpr (Exact) {
                exact = (I16)(estimate >> division.shift);
            } else {
                const I16 remainder = (I16)(sum - estimate * divisor);
                exact = (I16)estimate - (I16)(remainder >= (I16)divisor);
            }
            return exact < highest ? exact : highest;
        };
        ForEachBlock<B>(outputs, 0, [&](int32_t c, int32_t count) __attribute__((always_inline)) {
            StoreBlock<B>(out + c, PackLowBytes(quotient(c), quotient(c + kLanes)), count);
        });
    }

    // The same for 32-bit sums below 2^31, whose products below stay below
    // 2^31 too.
    template <int B>
    static VESK_INLINE void StoreQuotients(uint8_t* out, const uint32_t* first, const uint32_t* second,
                                           int32_t outputs, int32_t kernelsize)
    {
        using U32 = typename TLanes<B>::U32;
        using I32 = typename TLanes<B>::I32;
        using F32 = typename TLanes<B>::F32;
        const float reciprocal = 1.0f / static_cast<float>(kernelsize);
        const I32 divisor = SplatLanes<I32>(kernelsize);
        const I32 highest = SplatLanes<I32>(255);
        ForEachBlock<B / 4>(outputs, 0, [&](int32_t c, int32_t count) __attribute__((always_inline)) {
            const I32 sum = (I32)(LoadLanes<U32>(first + c) + LoadLanes<U32>(second + c));
            // The single-precision quotient is within one of the exact one.
            I32 quotient = __builtin_convertvector(__builtin_convertvector(sum, F32) * reciprocal, I32);
            const I32 remainder = sum - quotient * divisor;
            quotient += (I32)(remainder < 0) - (I32)(remainder >= divisor);
            quotient = quotient < highest ? quotient : highest;
            StoreBlock<B / 4>(out + c, LowBytesOfLanes(quotient), count);
        });
    }
};

}  // namespace

void ImageSmooth(TGrayImage image, int32_t kernelsize)
{
    if (kernelsize <= 0)
        return;
    const int32_t half = KernelReach(kernelsize);
    if (image.rows < 2 * half + 1 || image.cols < 2 * half + 1)
        return;
    // A view keeps its first and last half rows; the rows between are the image's own result.
    RunInRowBands(image, half, kSlowPassPixelsPerPart, [&](TGrayImage view) {
        if (view.rows >= 2 * half + 1)
            RunLanes<SmoothKernel>(view, kernelsize, half);
    });
}
