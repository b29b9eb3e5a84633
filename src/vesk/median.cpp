// The median filter: selection networks of vector minima and maxima for the
// 3 x 3 and 5 x 5 windows, and for every other window, sliding histograms
// whose cost per pixel does not grow with the window.
#include "median.h"

#include "dispatch.h"
#include "lanes.h"
#include "neighbourhood.h"
#include "parallel.h"

#include <climits>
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
    static constexpr bool kWideRegisterGain = true;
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
            ForEachBlock<B>(cols, 0, [&](int32_t c, int32_t count) __attribute__((always_inline)) {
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

// The number of leading lanes of a nondecreasing vector of 16 counts that are
// at most limit (its first lane always is).
template <typename K16, typename Count>
VESK_INLINE int32_t LanesAtMost(const K16& counts, Count limit)
{
#if defined(__x86_64__)
    typedef char Bytes __attribute__((vector_size(16)));
    const Bytes atMost = __builtin_convertvector(counts <= limit, Bytes);
    const uint32_t bits = static_cast<uint32_t>(__builtin_ia32_pmovmskb128(atMost));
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
// slides at every pixel and finds the bin of the median, and only that bin's
// fine histogram is brought up to the current column, from where it was last
// used. Histograms hold cumulative counts (lane i of a coarse one counts the
// levels below 16 i, lane i of bin b's fine one those from 16 b to 16 b + i -
// 1), so that finding the median's lane is one comparison. Column counts are
// bytes while the window has at most 255 rows.
template <typename ColumnCount, typename Count>
struct THistogramMedian {
    typedef ColumnCount C16 __attribute__((vector_size(16 * sizeof(ColumnCount))));
    typedef Count K16 __attribute__((vector_size(16 * sizeof(Count))));
    static constexpr int32_t kColumnParts = 17;  // coarse, then the fine histograms of the 16 bins

    static VESK_INLINE K16 Widen(const C16& counts) { return __builtin_convertvector(counts, K16); }

    static VESK_INLINE void Run(TNeighbourhood* hood)
    {
        const TReach reach = hood->Reach();
        const int32_t cols = hood->Cols(), width = 2 * reach.cols + 1;
        const int32_t paddedCols = cols + 2 * reach.cols;
        const auto rank = static_cast<Count>((static_cast<int64_t>(2 * reach.rows + 1) * width - 1) / 2);
        // The column histograms, kColumnParts vectors of 16 counts each.
        std::vector<ColumnCount> columns(static_cast<size_t>(paddedCols) * kColumnParts * 16);
        // steps[j] adds a level to the cumulative counts of bin j: lanes above j.
        C16 steps[16];
        for (int32_t j = 0; j < 16; ++j)
            for (int32_t lane = 0; lane < 16; ++lane)
                steps[j][lane] = lane > j ? 1 : 0;
        auto part = [&](int32_t x, int32_t which) __attribute__((always_inline)) {
            return columns.data() + (static_cast<size_t>(x) * kColumnParts + static_cast<size_t>(which)) * 16;
        };
        auto load = [&](int32_t x, int32_t which) __attribute__((always_inline)) {
            return Widen(LoadLanes<C16>(part(x, which)));
        };
        auto add = [&](int32_t x, int32_t which, const C16& step, bool enters) __attribute__((always_inline)) {
            ColumnCount* counts = part(x, which);
            const C16 current = LoadLanes<C16>(counts);
            StoreLanes(counts, enters ? C16(current + step) : C16(current - step));
        };
        // Row `line` (column 0 of the strip) enters the column histograms, or leaves them.
        auto count = [&](const uint8_t* line, bool enters) __attribute__((always_inline)) {
            line -= reach.cols;
            for (int32_t x = 0; x < paddedCols; ++x) {
                const uint8_t level = line[x];
                add(x, 0, steps[level >> 4], enters);
                add(x, 1 + (level >> 4), steps[level & 15], enters);
            }
        };

        const int32_t first = hood->FirstRow();
        for (int32_t r = first - reach.rows; r <= first + reach.rows; ++r)
            count(hood->Row(r), true);
        K16 fine[16];
        int32_t finedAt[16];
        for (int32_t r = first; r < hood->EndRow(); ++r) {
            if (r > first) {
                count(hood->Row(r - reach.rows - 1), false);
                count(hood->Row(r + reach.rows), true);
            }
            uint8_t* out = hood->Output(r);
            // Padded column x + width - 1 enters the window of column x, x - 1 leaves it.
            K16 coarse{};
            for (int32_t x = 0; x < width; ++x)
                coarse += load(x, 0);
            for (int32_t bin = 0; bin < 16; ++bin)
                finedAt[bin] = INT_MIN;
            for (int32_t c = 0; c < cols; ++c) {
                if (c > 0)
                    coarse += load(c + width - 1, 0) - load(c - 1, 0);
                const int32_t bin = LanesAtMost(coarse, rank) - 1;
                const Count below = coarse[bin];
                K16 counts = fine[bin];
                if (static_cast<int64_t>(c) - finedAt[bin] > width / 2) {
                    counts = K16{};
                    for (int32_t x = c; x < c + width; ++x)
                        counts += load(x, 1 + bin);
                } else {
                    for (int32_t x = finedAt[bin] + 1; x <= c; ++x)
                        counts += load(x + width - 1, 1 + bin) - load(x - 1, 1 + bin);
                }
                fine[bin] = counts;
                finedAt[bin] = c;
                out[c] = static_cast<uint8_t>(16 * bin + LanesAtMost(counts + below, rank) - 1);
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
                THistogramMedian<uint8_t, uint16_t>::Run(hood);
            else
                THistogramMedian<uint8_t, uint32_t>::Run(hood);
        } else {
            THistogramMedian<uint16_t, uint32_t>::Run(hood);
        }
    }
};

}  // namespace

void ImageMedianTo(TGrayImage source, TGrayImage target, TReach reach, TBorder border)
{
    if (reach.rows < 0 || reach.cols < 0 || reach.rows > kMaxMedianReach || reach.cols > kMaxMedianReach)
        throw std::invalid_argument("a median's reach must lie in 0 .. 4096");
    if (reach.rows == 0 && reach.cols == 0) {
        ImageCopyBack(source, target);
        return;
    }
    if (reach.rows == 1 && reach.cols == 1)
        RunNeighbourhood<Median3x3Kernel>(source, target, reach, border, kSlowPassPixelsPerPart);
    else
        RunNeighbourhood<HistogramMedianKernel>(source, target, reach, border, kSlowPassPixelsPerPart);
}
