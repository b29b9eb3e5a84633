// The box mean kernel shared by the routines that use box means: each row's
// means are computed from running column sums and handed, a register at a
// time, to what the routine makes of them (the means themselves, or the
// unsharp mask of the source row with them), so that a result takes one pass.
#ifndef VESK_BOX_MEAN_KERNEL_H
#define VESK_BOX_MEAN_KERNEL_H

#include "lanes.h"
#include "neighbourhood.h"
#include "wide_sum.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

// The quotient of a window sum: floor((sum + offset) / divisor), the
// pixel type's largest level (255, 65535) where larger. Offset 0 truncates; divisor / 2 rounds to nearest, halves up.
struct TBoxDivision {
    int64_t divisor;
    int64_t offset;
};

// Division of 16-bit window sums through a multiply-high: for every sum up
// to maxSum, the high half of sum * multiplier shifted right by shift (< 16)
// is the exact quotient. With multiplier = ceil(2^(16 + shift) / divisor) =
// (2^(16 + shift) + excess) / divisor, that holds when maxSum * excess <
// 2^(16 + shift), which this finds for most divisors; multiplier 0 means none
// was found.
struct TNarrowDivision {
    uint16_t multiplier;
    int32_t shift;
};

TNarrowDivision FindNarrowDivision(int64_t divisor, int64_t maxSum);

// True when a window reaches further than the image is long along an axis
// (under any mode but Keep, which copies such an image unchanged): the
// padded rows and column sums of TBoxMeanKernel would then grow with the
// window, and TWideBoxSums takes the sums instead.
template <typename Pixel>
bool IsWideWindow(TImage<Pixel> image, TReach reach, TBorderOf<Pixel> border)
{
    return border.mode != TBorderMode::Keep && (reach.rows > image.rows || reach.cols > image.cols);
}

// The window sums of an image for windows of any reach, in memory that grows
// with the image alone. Beyond its edges an axis repeats with a period
// (Reflect: 2n, Mirror: 2n - 2, Wrap: n) or holds one value (Nearest: the
// edge pixel, Constant: the level), so each row's window sums come from its
// prefix sums over one period, and each window's rows are counted per source
// row once, then slid down. Exact integers, as the kernel's.
template <typename Pixel>
class TWideBoxSums {
public:
    // The source must stay unchanged while the sums are taken.
    TWideBoxSums(TImage<Pixel> source, TReach reach, TBorderOf<Pixel> border);
    // The window sums of target row `row`, one per column; rows are asked
    // for in increasing order from 0, one after another. Windows of up to
    // (2^31 - 1)^2 pixels take sums past 64 bits.
    const TWideSum* Row(int32_t row);

private:
    // sums[c] += times * (the window sum along source row `sourceRow`, or
    // along a row of the constant level for -1, around column c).
    void AddRowSums(int32_t sourceRow, int64_t times);

    TImage<Pixel> source_;
    TReach reach_;
    TBorderOf<Pixel> border_;
    std::vector<TWideSum> sums_;
    std::vector<int64_t> prefix_;
};

// Runs Output (as TBoxMeanKernel takes it) over a wide window with
// TWideBoxSums, in 16-byte lanes on every path (the results do not depend on
// the width). In place, it reads a copy of the source.
template <typename Output, typename Pixel>
void RunWideBoxMean(TImage<Pixel> source, TImage<Pixel> target, TReach reach, TBorderOf<Pixel> border,
                    TBoxDivision division, const typename Output::TParams& params)
{
    if (source.rows <= 0 || source.cols <= 0)
        return;
    const bool inPlace = source.imptr == target.imptr;
    const TImage<Pixel> read = inPlace ? ImageClone(source) : source;
    try {
        using V = TLanes<16>::Of<Pixel>;
        constexpr int32_t kLanes = TLanes<16>::kLanes<Pixel>;
        const typename Output::template TApply<16> apply(params);
        TWideBoxSums<Pixel> sums(read, reach, border);
        const auto divisor = static_cast<uint64_t>(division.divisor), offset = static_cast<uint64_t>(division.offset);
        const int32_t cols = read.cols;
        // The rows in whole blocks, so that lanes never read past them.
        const size_t blocked = (static_cast<size_t>(cols) + 15) / 16 * 16;
        std::vector<Pixel> means(blocked), pixels(blocked), results(blocked);
        for (int32_t r = 0; r < read.rows; ++r) {
            const TWideSum* rowSums = sums.Row(r);
            for (int32_t c = 0; c < cols; ++c)
                means[static_cast<size_t>(c)] =
                    static_cast<Pixel>(QuotientAtMost(rowSums[c], offset, divisor, kMaxLevel<Pixel>));
            Pixel* out = target.imptr + static_cast<ptrdiff_t>(r) * cols;
            const size_t rowBytes = static_cast<size_t>(cols) * sizeof(Pixel);
            if constexpr (Output::kReadsSource) {
                std::memcpy(pixels.data(), read.imptr + static_cast<ptrdiff_t>(r) * cols, rowBytes);
                for (size_t c = 0; c < blocked; c += kLanes)
                    StoreLanes(results.data() + c, apply(LoadLanes<V>(pixels.data() + c), LoadLanes<V>(means.data() + c)));
                std::memcpy(out, results.data(), rowBytes);
            } else {
                std::memcpy(out, means.data(), rowBytes);
            }
        }
    } catch (...) {
        if (inPlace)
            ImageFree(read);
        throw;
    }
    if (inPlace)
        ImageFree(read);
}

// Output is what a routine writes for each pixel, from the source pixel and
// its box mean: a struct with
//     static constexpr bool kReadsSource;   // false: the means alone
//     struct TParams;                       // given to every run
//     template <int B> struct TApply {      // made once per run
//         explicit TApply(const TParams&);
//         V operator()(const V& source, const V& means) const;  // TLanes<B>::Of<Pixel>
//     };
template <typename Output>
struct TBoxMeanKernel {
    static constexpr bool kWideRegisterGain = true;

    // Column sums cover the window's rows for every padded column the row's
    // windows read; each row updates them with the row that enters the
    // window and the row that leaves it, then adds them up across each window
    // in a few vector passes. Exact integers give the same quotients as
    // summing every window afresh. Sums that fit 16 bits (windows up to 15
    // columns wide) run in 16-bit lanes, twice as many per register as the
    // 32-bit lanes of the others; sums that may reach 2^31 take 64-bit column
    // sums and a scalar way across the row. 16-bit pixels start at 32-bit
    // sums (windows up to 32767 pixels), their quotients stored as 16 bits.
    template <int B, typename Pixel>
    static VESK_INLINE void Run(TNeighbourhoodOf<Pixel>* hood, TBoxDivision division, typename Output::TParams params)
    {
        const TReach reach = hood->Reach();
        const int64_t pixels = (2 * static_cast<int64_t>(reach.rows) + 1) * (2 * static_cast<int64_t>(reach.cols) + 1);
        const int64_t maxSum = pixels <= kMostPixels<Pixel> ? pixels * kMaxLevel<Pixel> + division.offset : INT64_MAX;
        if constexpr (sizeof(Pixel) == 1) {
            if (reach.cols <= kNarrowReach && maxSum <= 0xFFFF) {
                const TNarrowDivision narrow = FindNarrowDivision(division.divisor, maxSum);
                // Quotients and remainders are compared as signed 16-bit lanes.
                if (maxSum / division.divisor < 0x8000 && (narrow.multiplier != 0 || division.divisor <= 0x4000)) {
                    RunRows<B, uint16_t>(hood, division, params,
                                         [&](auto&&... rowArguments) __attribute__((always_inline)) {
                                             StoreNarrowRow<B>(narrow, rowArguments...);
                                         });
                    return;
                }
            }
        }
        if (maxSum + division.divisor < (int64_t{1} << 31)) {
            RunRows<B, uint32_t>(hood, division, params, [&](auto&&... rowArguments) __attribute__((always_inline)) {
                StoreWideRow<B>(rowArguments...);
            });
            return;
        }
        RunRows<B, uint64_t>(hood, division, params, [&](auto&&... rowArguments) __attribute__((always_inline)) {
            StoreHugeRow<B>(rowArguments...);
        });
    }

private:
    // The largest window whose sums the kernel takes exactly (reaches below
    // 2^30 keep larger ones from overflowing, not from wrapping), 2^53 for
    // 8-bit pixels, 256 times fewer for 16-bit ones.
    template <typename Pixel>
    static constexpr int64_t kMostPixels = (int64_t{1} << 53) >> (8 * (sizeof(Pixel) - 1));
    // The widest windows whose 16-bit sums are unrolled.
    static constexpr int32_t kNarrowReach = 7;

    // What a row pass works with: the column sums, two rows of sums across
    // spans of columns, and a row of means.
    template <typename T, typename Pixel>
    struct TRowBuffers {
        const T* columns;
        T* spans;
        T* partial;
        Pixel* means;
    };

    template <int B, typename T>
    struct TSumLanes {
        typedef T V __attribute__((vector_size(B)));
        static constexpr int32_t kLanes = B / static_cast<int32_t>(sizeof(T));
    };

    // The B / sizeof(T) pixels at p, zero-extended into lanes of T.
    template <int B, typename T, typename Pixel>
    static VESK_INLINE typename TSumLanes<B, T>::V WidenPixelsToSums(const Pixel* p)
    {
        if constexpr (sizeof(Pixel) == 2) {
            typedef uint16_t Narrow __attribute__((vector_size(B / 2)));
            return __builtin_convertvector(LoadLanes<Narrow>(p), typename TSumLanes<B, T>::V);
        } else if constexpr (sizeof(T) == 2) {
            return WidenBytesTo16<B>(p);
        } else {
            return WidenBytesTo32<B>(p);
        }
    }

    // columns[c] += entering[c] - leaving[c] for c < count (leaving may be
    // null), in whole blocks (count rounded up), prefetching a line of
    // upcoming (the next row's source, when not null, with upcomingCount
    // pixels) per 64 bytes. 64-bit sums, of windows of millions of pixels, go
    // one by one.
    template <int B, typename T, typename Pixel>
    static VESK_INLINE void UpdateColumnSums(T* columns, const Pixel* entering, const Pixel* leaving, int32_t count,
                                             const Pixel* upcoming, int32_t upcomingCount)
    {
        if constexpr (sizeof(T) == 8) {
            for (int32_t c = 0; c < count; ++c)
                columns[c] += static_cast<T>(entering[c]) - (leaving != nullptr ? leaving[c] : 0);
        } else {
            using V = typename TSumLanes<B, T>::V;
            constexpr int32_t kLanes = TSumLanes<B, T>::kLanes;
            for (int32_t c = 0; c < count; c += kLanes) {
                if (upcoming != nullptr && c % (64 / sizeof(Pixel)) == 0 && c < upcomingCount)
                    __builtin_prefetch(upcoming + c);
                V sums = LoadLanes<V>(columns + c) + WidenPixelsToSums<B, T>(entering + c);
                if (leaving != nullptr)
                    sums -= WidenPixelsToSums<B, T>(leaving + c);
                StoreLanes(columns + c, sums);
            }
        }
    }

    // target[c] = first[c] + second[c] for c < count, in whole blocks of B
    // bytes (count rounded up).
    template <int B, typename T>
    static VESK_INLINE void AddSums(T* target, const T* first, const T* second, int32_t count)
    {
        using V = typename TSumLanes<B, T>::V;
        for (int32_t c = 0; c < count; c += TSumLanes<B, T>::kLanes)
            StoreLanes(target + c, LoadLanes<V>(first + c) + LoadLanes<V>(second + c));
    }

    // The row loop. Column sums index padded columns from -reach.cols on, and
    // the window of result c covers sums c .. c + 2 reach.cols. Every buffer
    // has room for whole blocks past its end, and the sum rows start on
    // 64-byte boundaries so that blocks never span two cache lines. Passes
    // read one row of sums and write another at the same index: rows lie a
    // third of 4 KiB apart beyond whole pages, else a load whose address
    // matches a pending store's in its low 12 bits waits for it.
    template <int B, typename T, typename Pixel, typename StoreRow>
    static VESK_INLINE void RunRows(TNeighbourhoodOf<Pixel>* hood, TBoxDivision division,
                                    const typename Output::TParams& params, StoreRow storeRow)
    {
        const TReach reach = hood->Reach();
        const int32_t cols = hood->Cols();
        const int32_t span = cols + 2 * reach.cols;
        const size_t sumBytes = ((static_cast<size_t>(span) + 3 * B) * sizeof(T) + 4095) / 4096 * 4096 + 1344;
        const size_t sumLength = sumBytes / sizeof(T);
        const size_t meansLength = Output::kReadsSource ? static_cast<size_t>(cols) + 2 * B : 0;
        auto* const memory = static_cast<T*>(hood->Scratch(3 * sumLength * sizeof(T) + meansLength * sizeof(Pixel)));
        T* const columns = memory;
        const TRowBuffers<T, Pixel> buffers{columns, memory + sumLength, memory + 2 * sumLength,
                                            reinterpret_cast<Pixel*>(memory + 3 * sumLength)};
        const typename Output::template TApply<B> apply(params);

        std::fill(columns, columns + sumLength, T{0});
        const int32_t first = hood->FirstRow();
        // Each row's pass prefetches the source of the row that enters next.
        for (int32_t r = first - reach.rows; r <= first + reach.rows; ++r)
            UpdateColumnSums<B>(columns, hood->Row(r) - reach.cols, static_cast<const Pixel*>(nullptr), span,
                                hood->Upcoming(r + 1), cols);
        for (int32_t r = first; r < hood->EndRow(); ++r) {
            if (r > first) {
                const Pixel* entering = hood->Row(r + reach.rows) - reach.cols;
                const Pixel* leaving = hood->Row(r - reach.rows - 1) - reach.cols;
                UpdateColumnSums<B>(columns, entering, leaving, span, hood->Upcoming(r + reach.rows + 1), cols);
            }
            const Pixel* source = Output::kReadsSource ? hood->Row(r) : nullptr;
            Pixel* out = hood->Output(r);
            storeRow(out, source, buffers, reach.cols, cols, division, apply);
            hood->Finish(r);
        }
    }

    // out[c] = apply(source[c], means[c]) for c < cols, means and source
    // readable in whole blocks.
    template <int B, typename Pixel>
    static VESK_INLINE void ApplyToRow(Pixel* out, const Pixel* source, const Pixel* means, int32_t cols,
                                       const typename Output::template TApply<B>& apply)
    {
        using V = typename TLanes<B>::template Of<Pixel>;
        ForEachBlock<TLanes<B>::template kLanes<Pixel>>(cols, 0, [&](int32_t c, int32_t count)
                                                                     __attribute__((always_inline)) {
            StoreBlock<B>(out + c, apply(LoadLanes<V>(source + c), LoadLanes<V>(means + c)), count);
        });
    }

    // A row from 16-bit column sums. Windows up to 5 columns wide add their
    // columns in registers; wider ones first store pairs[c] = columns[c] +
    // columns[c + 1] in one pass, then add Half pairs and their last column.
    // Each window half is compiled apart, so that the sum unrolls.
    template <int B>
    static VESK_INLINE void StoreNarrowRow(TNarrowDivision narrow, uint8_t* out, const uint8_t* source,
                                           const TRowBuffers<uint16_t, uint8_t>& buffers, int32_t half, int32_t cols,
                                           TBoxDivision division, const typename Output::template TApply<B>& apply)
    {
        if (half > kColumnsAddedAlone)
            AddSums<B>(buffers.spans, buffers.columns, buffers.columns + 1, cols + 2 * half);
        WithConstant<0, 1, 2, 3, 4, 5, 6, 7>(half, [&](auto windowHalf) __attribute__((always_inline)) {
            constexpr int32_t kHalf = decltype(windowHalf)::value;
            if (narrow.multiplier != 0)
                StoreNarrowQuotients<B, kHalf, true>(out, source, buffers, cols, division, narrow, apply);
            else
                StoreNarrowQuotients<B, kHalf, false>(out, source, buffers, cols, division, narrow, apply);
        });
    }

    // The widest window half whose sums load every column: up to there that
    // takes fewer loads and stores than the pass over pairs.
    static constexpr int32_t kColumnsAddedAlone = 2;

    // Each mean from its window sum: exactly through the multiply-high alone
    // (Exact); otherwise the high half of sum * (65535 / divisor) lies within
    // one below the quotient, and one step on the remainder corrects it.
    // Quotients and remainders stay below 2^15 (Run checks it), which allows
    // signed comparisons.
    template <int B, int32_t Half, bool Exact>
    static VESK_INLINE void StoreNarrowQuotients(uint8_t* out, const uint8_t* source,
                                                 const TRowBuffers<uint16_t, uint8_t>& buffers, int32_t cols,
                                                 TBoxDivision division, TNarrowDivision narrow,
                                                 const typename Output::template TApply<B>& apply)
    {
        using U8 = typename TLanes<B>::U8;
        using U16 = typename TLanes<B>::U16;
        using I16 = typename TLanes<B>::I16;
        constexpr int32_t kLanes = B / 2;
        const uint16_t* const columns = buffers.columns;
        const uint16_t* const pairs = buffers.spans;
        const U16 divisor = SplatLanes<U16>(static_cast<uint16_t>(division.divisor));
        const U16 offset = SplatLanes<U16>(static_cast<uint16_t>(division.offset));
        const U16 multiplier =
            SplatLanes<U16>(Exact ? narrow.multiplier : static_cast<uint16_t>(0xFFFF / division.divisor));
        const I16 highest = SplatLanes<I16>(static_cast<int16_t>(255));
        auto quotient = [&](int32_t c) __attribute__((always_inline)) {
            U16 sum = LoadLanes<U16>(columns + c + 2 * Half) + offset;
            for (int32_t j = 0; j < Half; ++j) {
                if constexpr (Half > kColumnsAddedAlone)
                    sum += LoadLanes<U16>(pairs + c + 2 * j);
                else
                    sum += LoadLanes<U16>(columns + c + 2 * j) + LoadLanes<U16>(columns + c + 2 * j + 1);
            }
            const U16 estimate = MultiplyHigh<B>(sum, multiplier);
            I16 exact;
            if constexpr (Exact) {
                exact = (I16)(estimate >> narrow.shift);
            } else {
                const I16 remainder = (I16)(sum - estimate * divisor);
                exact = (I16)estimate - (I16)(remainder >= (I16)divisor);
            }
            return exact < highest ? exact : highest;
        };
        ForEachBlock<B>(cols, 0, [&](int32_t c, int32_t count) __attribute__((always_inline)) {
            const U8 means = PackLowBytes(quotient(c), quotient(c + kLanes));
            if constexpr (Output::kReadsSource)
                StoreBlock<B>(out + c, apply(LoadLanes<U8>(source + c), means), count);
            else
                StoreBlock<B>(out + c, means, count);
        });
    }

    // A row from 32-bit column sums, by doubling: spans[c] holds the sum of
    // span columns from c, and the window adds up one span sum per bit of its
    // width.
    template <int B, typename Pixel>
    static VESK_INLINE void StoreWideRow(Pixel* out, const Pixel* source, const TRowBuffers<uint32_t, Pixel>& buffers,
                                         int32_t half, int32_t cols, TBoxDivision division,
                                         const typename Output::template TApply<B>& apply)
    {
        const int32_t width = 2 * half + 1;
        // sums[c] + spans[offset + c] = columns[c] + ... + columns[c + width
        // - 1]: width is odd, so the sums start from the single columns.
        int32_t top = 1;
        while (2 * top <= width)
            top *= 2;
        const uint32_t* sums = buffers.columns;
        const uint32_t* spans = buffers.columns;
        int32_t offset = 1;
        for (int32_t span = 1; span < top; span *= 2) {
            AddSums<B>(buffers.spans, spans, spans + span, cols + width - span);
            spans = buffers.spans;
            if (2 * span < top && (width & (2 * span)) != 0) {
                AddSums<B>(buffers.partial, sums, spans + offset, cols);
                sums = buffers.partial;
                offset += 2 * span;
            }
        }
        Pixel* const means = Output::kReadsSource ? buffers.means : out;
        StoreWideQuotients<B>(means, sums, width == 1 ? nullptr : spans + offset, cols, division);
        if constexpr (Output::kReadsSource)
            ApplyToRow<B>(out, source, means, cols, apply);
    }

    // out[c] = the quotient of first[c] + second[c] (second null: of
    // first[c]) for c < outputs; sums below 2^31 (Run checks that with the
    // divisor added, so that products below stay below 2^31 too). Sums are
    // held below (largest level + 1) divisors first: every quotient is then
    // at most that level (below 2^16), and the single-precision quotient,
    // within 2^16 * 3 * 2^-24 of the real one, is within one of the exact one.
    template <int B, typename Pixel>
    static VESK_INLINE void StoreWideQuotients(Pixel* out, const uint32_t* first, const uint32_t* second,
                                               int32_t outputs, TBoxDivision division)
    {
        using U32 = typename TLanes<B>::U32;
        using I32 = typename TLanes<B>::I32;
        using F32 = typename TLanes<B>::F32;
        const float reciprocal = 1.0f / static_cast<float>(division.divisor);
        const I32 divisor = SplatLanes<I32>(static_cast<int32_t>(division.divisor));
        const I32 offset = SplatLanes<I32>(static_cast<int32_t>(division.offset));
        const I32 limit = SplatLanes<I32>(static_cast<int32_t>(
            std::min<int64_t>((int64_t{kMaxLevel<Pixel>} + 1) * division.divisor - 1, INT32_MAX)));
        ForEachBlock<B / 4>(outputs, 0, [&](int32_t c, int32_t count) __attribute__((always_inline)) {
            I32 sum = (I32)LoadLanes<U32>(first + c) + offset;
            if (second != nullptr)
                sum += (I32)LoadLanes<U32>(second + c);
            sum = sum < limit ? sum : limit;
            I32 quotient = __builtin_convertvector(__builtin_convertvector(sum, F32) * reciprocal, I32);
            const I32 remainder = sum - quotient * divisor;
            quotient += (I32)(remainder < 0) - (I32)(remainder >= divisor);
            if constexpr (sizeof(Pixel) == 1) {
                StoreBlock<B / 4>(out + c, LowBytesOfLanes(quotient), count);
            } else {
                typedef uint16_t Halves __attribute__((vector_size(B / 2)));
                StoreBlock<B / 2>(out + c, __builtin_convertvector(quotient, Halves), count);
            }
        });
    }

    // A row from 64-bit column sums, with a running window sum.
    template <int B, typename Pixel>
    static VESK_INLINE void StoreHugeRow(Pixel* out, const Pixel* source, const TRowBuffers<uint64_t, Pixel>& buffers,
                                         int32_t half, int32_t cols, TBoxDivision division,
                                         const typename Output::template TApply<B>& apply)
    {
        const uint64_t* const columns = buffers.columns;
        const uint64_t divisor = static_cast<uint64_t>(division.divisor), offset = static_cast<uint64_t>(division.offset);
        // The sums from which the quotient is the largest level or more.
        constexpr uint64_t kLevels = uint64_t{kMaxLevel<Pixel>} + 1;
        const uint64_t saturation = divisor <= UINT64_MAX / kLevels ? kLevels * divisor - offset : UINT64_MAX;
        Pixel* const means = Output::kReadsSource ? buffers.means : out;
        uint64_t sum = 0;
        for (int32_t c = 0; c <= 2 * half; ++c)
            sum += columns[c];
        for (int32_t c = 0; c < cols; ++c) {
            means[c] = static_cast<Pixel>(sum >= saturation ? kMaxLevel<Pixel> : (sum + offset) / divisor);
            sum += columns[c + 2 * half + 1] - columns[c];
        }
        if constexpr (Output::kReadsSource)
            ApplyToRow<B>(out, source, means, cols, apply);
    }
};

#endif
