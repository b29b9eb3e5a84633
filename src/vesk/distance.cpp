// The distance transform in two separable passes (Meijster, Roerdink and
// Hesselink's algorithm), all in integers until the last square root.
//
// The column pass finds g, each pixel's distance in rows to the nearest zero
// pixel of its column, by a scan down and one up; it runs across the columns
// in vector lanes, and threads take stripes of columns. The row pass then
// gives each pixel the least (c - c')^2 + g(c')^2 over its row, through the
// lower envelope of those parabolas, with the envelope's breakpoints by exact
// integer division; threads take bands of rows. A column without a zero
// pixel has g "infinite": kNone, larger than any true distance, so its
// parabolas never win while the row has another.
//
// g lives in the result's own memory between the passes: the first half of
// each row's doubles holds the row's int32 values, which the row pass reads
// into its scratch before it writes the row.
#include "distance.h"

#include "dispatch.h"
#include "lanes.h"
#include "parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

const int32_t kDistancePixelsPerPart = kSlowPassPixelsPerPart;

// g of a column without a zero pixel: above every true distance in rows.
const int32_t kNone = std::numeric_limits<int32_t>::max();

// The row of g kept in row r of the result.
int32_t* RowOfG(double* distances, int32_t cols, int32_t r)
{
    return reinterpret_cast<int32_t*>(distances + static_cast<ptrdiff_t>(r) * cols);
}

// g from above (in the scan down) or below (in the scan up): 0 on a zero
// pixel, else one more than the neighbour's, kNone staying kNone.
struct TColumnPassKernel {
    static constexpr bool kWideRegisterGain = false;
    template <int B>
    static VESK_INLINE void Run(TGrayImage mask, const int32_t* above, const int32_t* below, double* distances,
                                int32_t first, int32_t last)
    {
        using I32 = typename TLanes<B>::I32;
        constexpr int32_t kLanes = B / 4;
        const int32_t rows = mask.rows, cols = mask.cols;
        const I32 cap = SplatLanes<I32>(kNone - 1), one = SplatLanes<I32>(1);
        auto seed = [](const int32_t* rowsAway, int32_t c) {
            return rowsAway == nullptr || rowsAway[c] < 1 ? kNone : rowsAway[c];
        };
        // The scan down: g = 0 on zeros, else the g above plus one.
        for (int32_t r = 0; r < rows; ++r) {
            const uint8_t* m = mask.imptr + static_cast<ptrdiff_t>(r) * cols;
            int32_t* g = RowOfG(distances, cols, r);
            const int32_t* up = r > 0 ? RowOfG(distances, cols, r - 1) : nullptr;
            int32_t c = first;
            if (up != nullptr) {
                // The widening reads B / 2 bytes: kept inside the row.
                for (; c + kLanes <= last && c + B / 2 <= cols; c += kLanes) {
                    const I32 before = LoadLanes<I32>(up + c);
                    const I32 grown = (before < cap ? before : cap) + one;
                    const I32 pixels = (I32)WidenBytesTo32<B>(m + c);
                    StoreLanes(g + c, pixels != 0 ? grown : I32{});
                }
            }
            for (; c < last; ++c) {
                const int32_t before = up != nullptr ? up[c] : seed(above, c) - 1;
                g[c] = m[c] != 0 ? std::min(before, kNone - 1) + 1 : 0;
            }
        }
        // The scan up: the nearer of the zero above and the zero below.
        for (int32_t r = rows - 1; r >= 0; --r) {
            int32_t* g = RowOfG(distances, cols, r);
            const int32_t* down = r < rows - 1 ? RowOfG(distances, cols, r + 1) : nullptr;
            int32_t c = first;
            if (down != nullptr) {
                for (; c + kLanes <= last; c += kLanes) {
                    const I32 after = LoadLanes<I32>(down + c);
                    const I32 grown = (after < cap ? after : cap) + one;
                    const I32 own = LoadLanes<I32>(g + c);
                    StoreLanes(g + c, grown < own ? grown : own);
                }
            }
            for (; c < last; ++c) {
                const int32_t after = down != nullptr ? std::min(down[c], kNone - 1) + 1 : seed(below, c);
                g[c] = std::min(g[c], after);
            }
        }
    }
};

// Scratch for the row pass of one row of cols pixels.
struct TEnvelope {
    std::vector<int32_t> g;         // the row's g, copied out of the result
    std::vector<int64_t> heights;   // g^2 of each column
    std::vector<int32_t> apexes;    // the envelope's parabolas, by their column
    std::vector<int32_t> starts;    // the first column where each is lowest

    explicit TEnvelope(int32_t cols)
        : g(static_cast<size_t>(cols)), heights(static_cast<size_t>(cols)), apexes(static_cast<size_t>(cols)), starts(static_cast<size_t>(cols))
    {
    }
};

// The row pass over row r: squared distances from the row's g, then their
// square roots over the row.
void RowPass(double* distances, int32_t cols, int32_t r, int64_t firstRow, TEnvelope& envelope)
{
    // Copied as bytes, so that no access as int32 meets one as double.
    int32_t* const g = envelope.g.data();
    std::memcpy(g, RowOfG(distances, cols, r), static_cast<size_t>(cols) * sizeof *g);
    int64_t* const height = envelope.heights.data();
    bool anyZero = false;
    for (int32_t c = 0; c < cols; ++c) {
        height[c] = static_cast<int64_t>(g[c]) * g[c];
        anyZero |= g[c] != kNone;
    }
    double* const out = distances + static_cast<ptrdiff_t>(r) * cols;
    if (!anyZero) {
        // No zero pixel in the whole mask: the distance to (-1, 0).
        const double dr = static_cast<double>(firstRow + r + 1);
        for (int32_t c = 0; c < cols; ++c)
            out[c] = std::sqrt(dr * dr + static_cast<double>(c) * c);
        return;
    }
    // f(x, i): the parabola of column i at column x.
    auto f = [height](int64_t x, int64_t i) { return (x - i) * (x - i) + height[i]; };
    int32_t* const apex = envelope.apexes.data();
    int32_t* const start = envelope.starts.data();
    int32_t top = 0;
    apex[0] = 0;
    start[0] = 0;
    for (int32_t u = 1; u < cols; ++u) {
        while (top >= 0 && f(start[top], apex[top]) > f(start[top], u))
            --top;
        if (top < 0) {
            top = 0;
            apex[0] = u;
        } else {
            // The first column where u lies below apex[top]; the numerator is
            // not negative here, so the division rounds down.
            const int64_t i = apex[top];
            const int64_t numerator = (static_cast<int64_t>(u) * u + height[u]) - (i * i + height[i]);
            const int64_t w = 1 + numerator / (2 * (u - i));
            if (w < cols) {
                ++top;
                apex[top] = u;
                start[top] = static_cast<int32_t>(w);
            }
        }
    }
    for (int32_t x = cols - 1; x >= 0; --x) {
        out[x] = std::sqrt(static_cast<double>(f(x, apex[top])));
        if (x == start[top])
            --top;
    }
}

void DistanceTransform(TGrayImage mask, const int32_t* above, const int32_t* below, int64_t firstRow,
                       double* distances)
{
    const int32_t rows = mask.rows, cols = mask.cols;
    if (rows <= 0 || cols <= 0)
        return;
    const int32_t pixels = PixelCount(mask);
    // Stripes of columns, then bands of rows: each pixel's values come from
    // its own column, then its own row, however the image is cut.
    const int32_t stripes = std::min(PixelRangeCount(pixels, kDistancePixelsPerPart), cols);
    ForEachRangePart(cols, stripes, [&](int32_t, int32_t first, int32_t count) {
        RunLanes<TColumnPassKernel>(mask, above, below, distances, first, first + count);
    });
    const int32_t bands = RowBandCount(rows, cols, kDistancePixelsPerPart);
    auto band = [&](int32_t part) {
        TEnvelope envelope(cols);
        const int32_t from = static_cast<int32_t>(static_cast<int64_t>(rows) * part / bands);
        const int32_t to = static_cast<int32_t>(static_cast<int64_t>(rows) * (part + 1) / bands);
        for (int32_t r = from; r < to; ++r)
            RowPass(distances, cols, r, firstRow, envelope);
    };
    RunParts(bands, band);
}

}  // namespace

void ImageDistanceTransform(TGrayImage mask, double* distances)
{
    DistanceTransform(mask, nullptr, nullptr, 0, distances);
}

void ImageDistanceTransformStrip(TGrayImage mask, const int32_t* above, const int32_t* below, int64_t firstRow,
                                 double* distances)
{
    DistanceTransform(mask, above, below, firstRow, distances);
}
