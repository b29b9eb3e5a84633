// The median filter: selection networks of vector minima and maxima for the
// 3 x 3 and 5 x 5 windows, a bitwise search by counting for other small
// windows, and for larger ones sliding histograms, whose cost per pixel does
// not grow with the window.
#include "median.h"

#include "dispatch.h"
#include "lanes.h"
#include "neighbourhood.h"
#include "parallel.h"

#include <climits>
#include <cstring>
#include <utility>
#include <stdexcept>
#include <vector>

namespace {

template <typename V>
VESK_INLINE V Min(const V& a, const V& b)
{
    return a < b ? a : b;
}

template <typename V>
VESK_INLINE V Max(const V& a, const V& b)
{
    return a < b ? b : a;
}

// a, b, c into ascending order.
template <typename V>
VESK_INLINE void Sort3(V& a, V& b, V& c)
{
    const V low = Min(a, b), high = Max(a, b);
    a = Min(low, c);
    const V rest = Max(low, c);
    b = Min(rest, high);
    c = Max(rest, high);
}

template <typename V>
VESK_INLINE V Median3(const V& a, const V& b, const V& c)
{
    return Max(Min(a, b), Min(Max(a, b), c));
}

struct Median3x3Kernel {
    // Bound by the memory on large images, where 64-byte lanes ran slower.
    static constexpr bool kWideRegisterGain = false;
    // Each column of three sorted, the median of the window is the median of
    // the largest minimum, the middle middle and the smallest maximum of its
    // three columns.
    template <int B>
    static VESK_INLINE void Run(TNeighbourhood* hood)
    {
        using U8 = typename TLanes<B>::U8;
        const int32_t cols = hood->Cols();
        for (int32_t r = hood->FirstRow(); r < hood->EndRow(); ++r) {
            const uint8_t* lines[3] = {hood->Row(r - 1), hood->Row(r), hood->Row(r + 1)};
            uint8_t* out = hood->Output(r);
            ForEachBlock<B>(cols, AlignedHead<B>(out, cols), [&](int32_t c, int32_t count) __attribute__((always_inline)) {
                U8 low[3], middle[3], high[3];
                for (int k = 0; k < 3; ++k) {
                    low[k] = LoadLanes<U8>(lines[0] + c + k - 1);
                    middle[k] = LoadLanes<U8>(lines[1] + c + k - 1);
                    high[k] = LoadLanes<U8>(lines[2] + c + k - 1);
                    Sort3(low[k], middle[k], high[k]);
                }
                const U8 lowest = Max(Max(low[0], low[1]), low[2]);
                const U8 highest = Min(Min(high[0], high[1]), high[2]);
                StoreBlock<B>(out + c, Median3(lowest, Median3(middle[0], middle[1], middle[2]), highest), count);
            });
            hood->Finish(r);
        }
    }
};

// A comparator of a selection network: the low wire takes the minimum of
// the two, the high wire the maximum; kLow and kHigh comparators are those
// whose other result no later step reads.
enum TComparatorKind : uint8_t { kBoth, kLow, kHigh };
struct TComparator {
    uint8_t low, high;
    TComparatorKind kind;
};

// The median of a 5 x 5 window whose five columns are each sorted: wire 5 i
// + j holds the level of rank i in column j, wires 25 and 26 hold 0, and
// wire 15 ends with the median. Found by pruning a network that sorts the
// window's rows (which keeps the columns sorted) and then sorts the 13 levels
// that may still be the median (those with at most 12 levels known below
// them and at most 12 known above) by odd-even merging, padded with 0, 0 and
// 255: only the comparators that decide wire 15 remain, and then only those
// without which some window of zeros and ones with sorted columns would give
// a wrong median (by the 0-1 principle, every window gives the right one).
constexpr TComparator kMedian25[] = {
    {3, 4, kBoth}, {2, 4, kBoth}, {2, 3, kHigh}, {0, 3, kHigh}, {1, 4, kBoth}, {1, 3, kHigh}, {7, 9, kBoth},
    {5, 8, kBoth}, {5, 7, kHigh}, {6, 9, kBoth}, {6, 8, kBoth}, {6, 7, kHigh}, {10, 11, kBoth}, {13, 14, kBoth},
    {12, 14, kBoth}, {10, 13, kBoth}, {10, 12, kHigh}, {11, 14, kLow}, {18, 19, kBoth}, {17, 19, kBoth},
    {17, 18, kBoth}, {15, 18, kBoth}, {16, 19, kLow}, {16, 18, kLow}, {22, 24, kBoth}, {20, 23, kBoth},
    {20, 22, kBoth}, {21, 24, kLow}, {21, 23, kLow}, {21, 22, kLow}, {3, 4, kBoth}, {7, 8, kBoth}, {3, 7, kBoth},
    {4, 8, kBoth}, {4, 7, kBoth}, {9, 11, kBoth}, {12, 13, kBoth}, {9, 12, kBoth}, {11, 13, kBoth}, {11, 12, kBoth},
    {3, 9, kHigh}, {7, 12, kBoth}, {7, 9, kBoth}, {4, 11, kBoth}, {8, 13, kLow}, {8, 11, kBoth}, {8, 9, kBoth},
    {11, 12, kBoth}, {15, 16, kBoth}, {17, 20, kBoth}, {15, 17, kBoth}, {16, 20, kBoth}, {16, 17, kBoth},
    {21, 26, kBoth}, {15, 21, kBoth}, {17, 26, kBoth}, {17, 21, kBoth}, {16, 25, kBoth}, {20, 25, kBoth},
    {20, 21, kBoth}, {25, 26, kLow}, {9, 21, kLow}, {9, 15, kHigh}, {7, 17, kHigh}, {12, 17, kLow}, {12, 15, kHigh},
    {4, 16, kHigh}, {11, 25, kLow}, {11, 16, kHigh}, {8, 20, kHigh}, {13, 20, kLow}, {13, 16, kLow}, {13, 15, kHigh}
};

template <int I, typename V>
VESK_INLINE void Compare(V* wires)
{
    constexpr TComparator comparator = kMedian25[I];
    const V low = Min(wires[comparator.low], wires[comparator.high]);
    if constexpr (comparator.kind != kLow)
        wires[comparator.high] = Max(wires[comparator.low], wires[comparator.high]);
    if constexpr (comparator.kind != kHigh)
        wires[comparator.low] = low;
}

template <typename V, int... I>
VESK_INLINE void RunMedian25(V* wires, std::integer_sequence<int, I...>)
{
    (Compare<I>(wires), ...);
}

// a[0] .. a[4] into ascending order.
template <typename V>
VESK_INLINE void Sort5(V (&a)[5])
{
    constexpr int kPairs[9][2] = {{0, 1}, {3, 4}, {2, 4}, {2, 3}, {0, 3}, {0, 2}, {1, 4}, {1, 3}, {1, 2}};
    for (const auto& pair : kPairs) {
        const V low = Min(a[pair[0]], a[pair[1]]);
        a[pair[1]] = Max(a[pair[0]], a[pair[1]]);
        a[pair[0]] = low;
    }
}

struct Median5x5Kernel {
    static constexpr bool kWideRegisterGain = true;
    // Each row sorts every column of the window's five rows once, into five
    // rows of ranks, from which each window takes its 25 levels.
    template <int B>
    static VESK_INLINE void Run(TNeighbourhood* hood)
    {
        using U8 = typename TLanes<B>::U8;
        const int32_t cols = hood->Cols();
        // Ranks of padded columns -2 .. cols + 1, and whole blocks past them.
        const size_t rankCols = static_cast<size_t>(cols) + 4 + 2 * B;
        std::vector<uint8_t> rankRows(5 * rankCols);
        uint8_t* ranks[5];
        for (int i = 0; i < 5; ++i)
            ranks[i] = rankRows.data() + i * rankCols + 2;
        for (int32_t r = hood->FirstRow(); r < hood->EndRow(); ++r) {
            const uint8_t* lines[5];
            for (int k = 0; k < 5; ++k)
                lines[k] = hood->Row(r + k - 2);
            for (int32_t c = -2; c < cols + 2; c += B) {
                U8 column[5];
                for (int k = 0; k < 5; ++k)
                    column[k] = LoadLanes<U8>(lines[k] + c);
                Sort5(column);
                for (int i = 0; i < 5; ++i)
                    StoreLanes(ranks[i] + c, column[i]);
            }
            uint8_t* out = hood->Output(r);
            ForEachBlock<B>(cols, AlignedHead<B>(out, cols), [&](int32_t c, int32_t count) __attribute__((always_inline)) {
                U8 wires[27];
                for (int i = 0; i < 5; ++i)
                    for (int j = 0; j < 5; ++j)
                        wires[5 * i + j] = LoadLanes<U8>(ranks[i] + c + j - 2);
                wires[25] = U8{};
                wires[26] = U8{};
                RunMedian25(wires, std::make_integer_sequence<int, sizeof kMedian25 / sizeof kMedian25[0]>());
                StoreBlock<B>(out + c, wires[15], count);
            });
            hood->Finish(r);
        }
    }
};

struct CountingMedianKernel {
    static constexpr bool kWideRegisterGain = true;
    // For windows of at most 255 pixels, lane by lane, the median's bits
    // from the highest: with the bits found so far in m, the next one is set
    // when more than rank of the window's levels (half of them) are at least
    // m with that bit set.
    template <int B>
    static VESK_INLINE void Run(TNeighbourhood* hood)
    {
        using U8 = typename TLanes<B>::U8;
        const TReach reach = hood->Reach();
        const int32_t cols = hood->Cols(), height = 2 * reach.rows + 1, width = 2 * reach.cols + 1;
        const U8 rank = SplatLanes<U8>(static_cast<uint8_t>((height * width - 1) / 2));
        std::vector<const uint8_t*> lines(static_cast<size_t>(height));
        for (int32_t r = hood->FirstRow(); r < hood->EndRow(); ++r) {
            for (int32_t i = 0; i < height; ++i)
                lines[static_cast<size_t>(i)] = hood->Row(r + i - reach.rows) - reach.cols;
            uint8_t* out = hood->Output(r);
            ForEachBlock<B>(cols, AlignedHead<B>(out, cols), [&](int32_t c, int32_t count) __attribute__((always_inline)) {
                U8 median{};
                for (int32_t bit = 7; bit >= 0; --bit) {
                    const U8 trial = median | SplatLanes<U8>(static_cast<uint8_t>(1 << bit));
                    U8 atLeast{};
                    for (int32_t i = 0; i < height; ++i) {
                        const uint8_t* line = lines[static_cast<size_t>(i)] + c;
                        for (int32_t j = 0; j < width; ++j)
                            atLeast -= (U8)(LoadLanes<U8>(line + j) >= trial);
                    }
                    median = atLeast > rank ? trial : median;
                }
                StoreBlock<B>(out + c, median, count);
            });
            hood->Finish(r);
        }
    }
};

// The number of leading lanes of a nondecreasing vector of 16 counts that are
// at most limit (its first lane always is). On x86-64 the comparisons are
// packed into bytes, quarter or half a register at a time as the baseline's
// registers hold them (GCC leaves a conversion of wider masks to scalar
// code), for one mask of bits.
template <typename K16, typename Count>
VESK_INLINE int32_t LanesAtMost(const K16& counts, Count limit)
{
#if defined(__x86_64__)
    typedef char Bytes __attribute__((vector_size(16)));
    typedef short Words __attribute__((vector_size(16)));
    typedef int Ints __attribute__((vector_size(16)));
    typedef Count Part __attribute__((vector_size(16)));
    constexpr int kParts = sizeof(K16) / 16;
    Part parts[kParts];
    std::memcpy(parts, &counts, sizeof counts);
    const Part limits = SplatLanes<Part>(limit);
    Words words[2];
    for (int i = 0; i < 2; ++i) {
        if constexpr (kParts == 2)
            words[i] = (Words)(parts[i] <= limits);
        else
            words[i] = __builtin_ia32_packssdw128((Ints)(parts[2 * i] <= limits), (Ints)(parts[2 * i + 1] <= limits));
    }
    const auto bits = static_cast<uint32_t>(__builtin_ia32_pmovmskb128((Bytes)__builtin_ia32_packsswb128(words[0], words[1])));
    return __builtin_ctz(~bits);
#else
    int32_t lanes = 1;
    while (lanes < 16 && counts[lanes] <= limit)
        ++lanes;
    return lanes;
#endif
}

// The sliding histograms (constant-time median filtering): every column of
// the padded row keeps a histogram of the window's rows, updated by one
// entering and one leaving pixel a row; the window's histogram slides along
// the row by adding the entering column and removing the leaving one. Levels
// are split into 16 coarse bins of 16 fine ones: the coarse histogram
// slides at every pixel and finds the bin of the median, and the fine
// histograms of the three bins around it slide along. Histograms hold
// cumulative counts (lane i of a coarse one counts the levels below 16 i,
// lane i of bin b's fine one those from 16 b to 16 b + i - 1), so that
// finding the median's lane is one comparison. Column counts are bytes while
// the window has at most 255 rows.
template <int B, typename ColumnCount, typename Count>
struct THistogramMedian {
    typedef ColumnCount C16 __attribute__((vector_size(16 * sizeof(ColumnCount))));
    typedef Count K16 __attribute__((vector_size(16 * sizeof(Count))));
    static constexpr int32_t kColumnParts = 17;  // coarse, then the fine histograms of the 16 bins

    // The 16 column counts at p in the window's lanes: in one instruction
    // where the bytes' zero extension is an interleaving (lanes.h), except
    // for GCC in the baseline's registers, which leaves that to scalar code
    // and gets the interleaving instructions' builtins.
    static VESK_INLINE K16 Widen(const ColumnCount* p)
    {
#if defined(__x86_64__) && !defined(__clang__)
        if constexpr (B == 16) {
            typedef char Bytes __attribute__((vector_size(16)));
            typedef short Words __attribute__((vector_size(16)));
            Bytes parts[4];
            const Bytes zero{};
            if constexpr (sizeof(ColumnCount) == 1) {
                const Bytes bytes = LoadLanes<Bytes>(p);
                parts[0] = __builtin_ia32_punpcklbw128(bytes, zero);
                parts[1] = __builtin_ia32_punpckhbw128(bytes, zero);
            } else {
                parts[0] = LoadLanes<Bytes>(p);
                parts[1] = LoadLanes<Bytes>(p + 8);
            }
            if constexpr (sizeof(Count) == 4) {
                const Words low = (Words)parts[0], high = (Words)parts[1];
                parts[0] = (Bytes)__builtin_ia32_punpcklwd128(low, (Words)zero);
                parts[1] = (Bytes)__builtin_ia32_punpckhwd128(low, (Words)zero);
                parts[2] = (Bytes)__builtin_ia32_punpcklwd128(high, (Words)zero);
                parts[3] = (Bytes)__builtin_ia32_punpckhwd128(high, (Words)zero);
            }
            K16 counts;
            std::memcpy(&counts, parts, sizeof counts);
            return counts;
        }
#endif
        if constexpr (sizeof(ColumnCount) == 1 && sizeof(Count) == 2)
            return (K16)WidenBytesTo16<32>(p);
        else if constexpr (sizeof(ColumnCount) == 1)
            return (K16)WidenBytesTo32<64>(p);
        else
            return __builtin_convertvector(LoadLanes<C16>(p), K16);
    }

    static VESK_INLINE void Run(TNeighbourhood* hood)
    {
        const TReach reach = hood->Reach();
        const int32_t cols = hood->Cols(), width = 2 * reach.cols + 1;
        const int32_t paddedCols = cols + 2 * reach.cols;
        const auto rank = static_cast<Count>((static_cast<int64_t>(2 * reach.rows + 1) * width - 1) / 2);
        // The column histograms: the coarse ones side by side, then those of
        // fine bin 0 side by side, and so on, so that a row's sweep reads each
        // of them in order.
        std::vector<ColumnCount> columns(static_cast<size_t>(paddedCols) * kColumnParts * 16);
        // steps[j] adds a level to the cumulative counts of bin j: lanes above j.
        C16 steps[16];
        for (int32_t j = 0; j < 16; ++j)
            for (int32_t lane = 0; lane < 16; ++lane)
                steps[j][lane] = lane > j ? 1 : 0;
        auto part = [&](int32_t x, int32_t which) __attribute__((always_inline)) {
            return columns.data() + (static_cast<size_t>(which) * paddedCols + static_cast<size_t>(x)) * 16;
        };
        auto load = [&](int32_t x, int32_t which) __attribute__((always_inline)) { return Widen(part(x, which)); };
        auto change = [&](int32_t x, int32_t which, const C16& added, const C16& removed) __attribute__((always_inline)) {
            ColumnCount* counts = part(x, which);
            StoreLanes(counts, C16(LoadLanes<C16>(counts) + added - removed));
        };
        // Column x of the padded rows: a pixel enters its histogram, another leaves.
        const C16 none{};
        auto update = [&](int32_t x, uint8_t entering, uint8_t leaving) __attribute__((always_inline)) {
            change(x, 0, steps[entering >> 4], steps[leaving >> 4]);
            change(x, 1 + (entering >> 4), steps[entering & 15], none);
            change(x, 1 + (leaving >> 4), none, steps[leaving & 15]);
        };

        const int32_t first = hood->FirstRow();
        for (int32_t r = first - reach.rows; r <= first + reach.rows; ++r) {
            const uint8_t* line = hood->Row(r) - reach.cols;
            for (int32_t x = 0; x < paddedCols; ++x) {
                change(x, 0, steps[line[x] >> 4], none);
                change(x, 1 + (line[x] >> 4), steps[line[x] & 15], none);
            }
        }
        // The fine histograms of bins low, low + 1 and low + 2 slide with
        // the coarse one, without a branch: the median's bin rarely leaves
        // them (then they are summed afresh around it).
        K16 fine[3];
        int32_t low = 7;
        auto refine = [&](int32_t bin, int32_t c) __attribute__((always_inline)) {
            low = bin < 1 ? 0 : bin > 14 ? 13 : bin - 1;
            for (int32_t j = 0; j < 3; ++j) {
                fine[j] = K16{};
                for (int32_t x = c; x < c + width; ++x)
                    fine[j] += load(x, 1 + low + j);
            }
        };
        for (int32_t r = first; r < hood->EndRow(); ++r) {
            // Rows after the first update each column just before it enters
            // the window, so that it is still in the cache when read.
            const bool moved = r > first;
            const uint8_t* leaving = moved ? hood->Row(r - reach.rows - 1) - reach.cols : nullptr;
            const uint8_t* entering = moved ? hood->Row(r + reach.rows) - reach.cols : nullptr;
            uint8_t* out = hood->Output(r);
            // Padded column x + width - 1 enters the window of column x, x - 1 leaves it.
            K16 coarse{};
            for (int32_t x = 0; x < width; ++x) {
                if (moved)
                    update(x, entering[x], leaving[x]);
                coarse += load(x, 0);
            }
            refine(low + 1, 0);
            for (int32_t c = 0; c < cols; ++c) {
                if (c > 0) {
                    const int32_t x = c + width - 1;
                    if (moved)
                        update(x, entering[x], leaving[x]);
                    coarse += load(x, 0) - load(c - 1, 0);
                    for (int32_t j = 0; j < 3; ++j)
                        fine[j] += load(x, 1 + low + j) - load(c - 1, 1 + low + j);
                }
                const int32_t bin = LanesAtMost(coarse, rank) - 1;
                if (bin < low || bin > low + 2)
                    refine(bin, c);
                const Count below = coarse[bin];
                out[c] = static_cast<uint8_t>(16 * bin + LanesAtMost(fine[bin - low] + SplatLanes<K16>(below), rank) - 1);
            }
            hood->Finish(r);
        }
    }
};

struct HistogramMedianKernel {
    static constexpr bool kWideRegisterGain = false;
    template <int B>
    static VESK_INLINE void Run(TNeighbourhood* hood)
    {
        const TReach reach = hood->Reach();
        const int64_t rows = 2 * static_cast<int64_t>(reach.rows) + 1;
        const int64_t pixels = rows * (2 * static_cast<int64_t>(reach.cols) + 1);
        if (rows <= 255) {
            if (pixels <= 0xFFFF)
                THistogramMedian<B, uint8_t, uint16_t>::Run(hood);
            else
                THistogramMedian<B, uint8_t, uint32_t>::Run(hood);
        } else {
            THistogramMedian<B, uint16_t, uint32_t>::Run(hood);
        }
    }
};

// The largest window that CountingMedianKernel takes, whose cost grows with
// the window: beyond it the sliding histograms are faster (measured on 2048 x
// 2048 images of noise and of smooth shapes).
constexpr int32_t kCountingUpTo = 9 * 9;

}  // namespace

void ImageMedianTo(TGrayImage source, TGrayImage target, TReach reach, TBorder border)
{
    if (reach.rows < 0 || reach.cols < 0 || reach.rows > kMaxMedianReach || reach.cols > kMaxMedianReach)
        throw std::invalid_argument("a median's window sides must lie in 1 .. 8193 (a reach of 0 .. 4096)");
    if (reach.rows == 0 && reach.cols == 0) {
        ImageCopyBack(source, target);
        return;
    }
    if (reach.rows == 1 && reach.cols == 1)
        RunNeighbourhood<Median3x3Kernel>(source, target, reach, border, kSlowPassPixelsPerPart);
    else if (reach.rows == 2 && reach.cols == 2)
        RunNeighbourhood<Median5x5Kernel>(source, target, reach, border, kSlowPassPixelsPerPart);
    else if ((2 * reach.rows + 1) * (2 * reach.cols + 1) <= kCountingUpTo)
        RunNeighbourhood<CountingMedianKernel>(source, target, reach, border, kSlowPassPixelsPerPart);
    else
        RunNeighbourhood<HistogramMedianKernel>(source, target, reach, border, kSlowPassPixelsPerPart);
}
