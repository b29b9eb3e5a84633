// Contrast-limited adaptive histogram equalisation.
#include "clahe.h"

#include "dispatch.h"
#include "lanes.h"
#include "parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace {

// Index p >= 0 of an extension of n pixels, mirrored without repeating the
// edge and repeated as often as the extension needs.
int32_t Reflect101(int32_t p, int32_t n)
{
    // With one pixel every index maps to 0, and the period below would be 0, so the modulo needs
    // this early return. For n = 4 the period is 6 and p = 0, 1, 2, … maps to 0 1 2 3 2 1 0 1 …;
    // for example p = 5 gives q = 5 ≥ n and so 6 − 5 = 1.
    if (n == 1)
        return 0;
    const int64_t period = 2 * int64_t{n} - 2;
    const int64_t q = p % period;
    return static_cast<int32_t>(q < n ? q : period - q);
}

void CheckClipLimit(double clipLimit)
{
    // The negated comparison also rejects NaN, which fails every comparison. std::isinf rejects
    // +infinity, the only infinity that passes the first test.
    if (!(clipLimit >= 0.0) || std::isinf(clipLimit))
        throw std::invalid_argument("the CLAHE clip limit must be finite and at least 0");
}

// Adds the window's pixels that lie in tile rows [firstTileRow, endTileRow).
template <typename Pixel>
void CountTileRows(const Pixel* window, int64_t stride, int32_t windowRows, int32_t windowCols, int32_t firstRow,
                   int32_t firstCol, const TClaheGrid& grid, int64_t* counts, int32_t firstTileRow,
                   int32_t endTileRow)
{
    // Counts are added with ++ and never reset, so the caller must zero them first, and several
    // windows of one image can be counted into the same array. Each tile row touches only its own
    // slice of counts, so parts given different tile-row ranges never write the same histogram.
    constexpr int32_t levels = kClaheLevels<Pixel>;
    const int32_t endCol = firstCol + windowCols;
    const int32_t extendedCols = grid.tileWidth * grid.gridCols;
    // The extension's columns that come from the window: (window column, tile column).
    std::vector<std::pair<int32_t, int32_t>> mirrored;
    // The columns past the image, up to the grid's extended width, reflect back into it. For
    // example, with cols = 10 and gridCols = 4 the extended width is 12 and tileWidth is 3;
    // columns 10 and 11 come from 8 and 7 and are counted in tile column 3.
    for (int32_t c = grid.cols; c < extendedCols; ++c) {
        const int32_t from = Reflect101(c, grid.cols);
        if (from >= firstCol && from < endCol)
            mirrored.emplace_back(from - firstCol, c / grid.tileWidth);
    }
    for (int32_t tileRow = firstTileRow; tileRow < endTileRow; ++tileRow) {
        int64_t* tiles = counts + int64_t{tileRow} * grid.gridCols * levels;
        for (int32_t r = tileRow * grid.tileHeight; r < (tileRow + 1) * grid.tileHeight; ++r) {
            // Rows past the image, which fill the last tile row, are read from their reflected
            // source row. Source rows outside this window are skipped, since another window
            // supplies them.
            const int32_t from = r < grid.rows ? r : Reflect101(r, grid.rows);
            if (from < firstRow || from >= firstRow + windowRows)
                continue;
            const Pixel* row = window + (from - firstRow) * stride;
            // The row is walked one tile at a time so each histogram pointer is found once per
            // run. For example, with tileWidth 8, firstCol 5 and endCol 20 the runs are 5..8 (tile
            // 0), 8..16 (tile 1) and 16..20 (tile 2).
            for (int32_t c = firstCol; c < endCol;) {
                const int32_t tile = c / grid.tileWidth;
                const int32_t end = std::min(endCol, (tile + 1) * grid.tileWidth);
                int64_t* hist = tiles + int64_t{tile} * levels;
                for (const Pixel* p = row + (c - firstCol); p < row + (end - firstCol); ++p)
                    ++hist[*p];
                c = end;
            }
            for (const auto& [col, tile] : mirrored)
                ++tiles[int64_t{tile} * levels + row[col]];
        }
    }
}

// Windows from this many pixels on count their tile rows in parallel.
int32_t CountParts(int32_t windowRows, int32_t windowCols, const TClaheGrid& grid)
{
    // Parts split tile rows, not pixel rows, so there are never more parts than gridRows.
    return std::min(grid.gridRows, RowBandCount(windowRows, windowCols, kSlowPassPixelsPerPart));
}

// The tile's histogram is clipped and redistributed in place, then its running sum becomes the
// lookup table. A limit of 0 means no clipping.
template <typename Pixel>
void TileTable(int64_t* hist, int64_t area, int64_t limit, Pixel* table)
{
    constexpr int32_t levels = kClaheLevels<Pixel>;
    if (limit > 0) {
        int64_t clipped = 0;
        for (int32_t k = 0; k < levels; ++k) {
            if (hist[k] > limit) {
                clipped += hist[k] - limit;
                hist[k] = limit;
            }
        }
        // The excess is split evenly and the remainder spread at a stride. For example, with 256
        // levels and 600 clipped, batch is 2 and residual is 88; step is 2, so bins 0, 2, …, 174
        // gain one each. Since step × residual ≤ levels, every unit is placed and the total stays
        // unchanged.
        const int64_t batch = clipped / levels;
        int64_t residual = clipped - batch * levels;
        for (int32_t k = 0; k < levels; ++k)
            hist[k] += batch;
        if (residual != 0) {
            const int64_t step = std::max<int64_t>(levels / residual, 1);
            for (int64_t k = 0; k < levels && residual > 0; k += step, --residual)
                ++hist[k];
        }
    }
    const float scale = static_cast<float>(levels - 1) / static_cast<float>(area);
    int64_t sum = 0;
    for (int32_t k = 0; k < levels; ++k) {
        sum += hist[k];
        const float level = std::nearbyint(static_cast<float>(sum) * scale);
        table[k] = static_cast<Pixel>(std::min(level, static_cast<float>(levels - 1)));
    }
}

// Four tables' entries for one level, packed (the entry of the first tile
// in the lowest bits), so that a pixel reads them in one load.
template <typename Pixel>
using TPacked = std::conditional_t<sizeof(Pixel) == 1, uint32_t, uint64_t>;

// Where a row (or column) lies between the tiles' centres: the tiles before
// and after it, clamped to the grid, and its weights, as defined.
struct TBetween {
    int32_t before, after;
    // The tile after's weight rises from 0 to 1 as the position moves from one tile centre to the
    // next.
    float weight, rest;  // of the tile after, and of the one before
};

TBetween BetweenTiles(int32_t at, float inverseSide, int32_t gridSide)
{
    // Position is measured in tiles from the first tile's centre. For example, with a side of 8,
    // at = 2 gives −0.25, so before is −1, clamped to 0, and after is 0: both are tile 0 and the
    // weights no longer matter. At at = 12 the position is 1.0, so before is 1, after is 2 and
    // weight is 0.
    const float position = static_cast<float>(at) * inverseSide - 0.5f;
    const float below = std::floor(position);
    const int32_t before = static_cast<int32_t>(below);
    const float weight = position - below;
    return TBetween{std::max(before, 0), std::min(before + 1, gridSide - 1), weight, 1.0f - weight};
}

// Nearest integer of 0 <= v < 2^22, halves to even: the rounding of adding
// 1.5 * 2^23, whose last place is 1.
inline int32_t RoundedLevel(float v)
{
    // At 1.5 × 2^23 a float's last place is 1, so the add rounds v to nearest, ties to even, into
    // the low mantissa bits. 0x4B400000 is the bit pattern of 12582912.0f. For example, v = 3.5
    // gives 12582915.5, which becomes 12582916, and the result is 4.
    const float shifted = v + 12582912.0f;
    int32_t bits;
    std::memcpy(&bits, &shifted, sizeof bits);
    return bits - 0x4B400000;
}

// The blend of n pixels of 8 bits from their four entries packed in 32 bits
// (see TPacked) and the columns' weights, as defined, into out.
struct BlendBytesKernel {
    // AVX-512 would bring fused multiply-adds within the compiler's reach.
    static constexpr bool kWideRegisterGain = false;
    template <int B>
    static VESK_INLINE void Run(const uint32_t* four, const float* rests, const float* weights, float up, float down,
                                uint8_t* out, int32_t n)
    {
        using U32 = typename TLanes<B>::U32;
        using I32 = typename TLanes<B>::I32;
        using F32 = typename TLanes<B>::F32;
        // Each 32-bit lane holds one pixel's four packed 8-bit entries.
        constexpr int32_t lanes = B / 4;
        const U32 byte = SplatLanes<U32>(0xFFu);
        int32_t c = 0;
        for (; c + lanes <= n; c += lanes) {
            const U32 v = LoadLanes<U32>(four + c);
            const F32 rest = LoadLanes<F32>(rests + c), weight = LoadLanes<F32>(weights + c);
            // a and b are the upper tile row's before and after entries, d and e the lower row's.
            // The top byte needs no mask after shifting by 24.
            const F32 a = __builtin_convertvector((I32)(v & byte), F32);
            const F32 b = __builtin_convertvector((I32)(v >> 8 & byte), F32);
            const F32 d = __builtin_convertvector((I32)(v >> 16 & byte), F32);
            const F32 e = __builtin_convertvector((I32)(v >> 24), F32);
            const F32 above = a * rest + b * weight;
            const F32 below = d * rest + e * weight;
            const F32 shifted = (above * up + below * down) + 12582912.0f;
            // The C-style cast between same-sized vector types reinterprets the bits, giving the
            // same rounding as RoundedLevel across all lanes.
            I32 level = (I32)shifted - 0x4B400000;
            level = level > 255 ? 255 : level;
            StoreLanes(out + c, LowBytesOfLanes(level));
        }
        for (; c < n; ++c) {
            const uint32_t v = four[c];
            const float above =
                static_cast<float>(v & 0xFF) * rests[c] + static_cast<float>(v >> 8 & 0xFF) * weights[c];
            const float below =
                static_cast<float>(v >> 16 & 0xFF) * rests[c] + static_cast<float>(v >> 24) * weights[c];
            out[c] = static_cast<uint8_t>(std::min(RoundedLevel(above * up + below * down), 255));
        }
    }
};

// Rows are blended in strips of at most this many columns, so that the
// columns' weights and entries take bounded memory however long the rows.
constexpr int32_t kBlendStripCols = 4096;

// The columns' weights and tile runs are computed once per call, and the four tables are repacked
// only when a row moves to a new pair of tile rows. After that, each pixel takes one gathered load
// followed by the bilinear blend.
template <typename Pixel>
void BlendRows(const Pixel* window, int64_t stride, int32_t firstWindowRow, int32_t endWindowRow,
               int32_t windowCols, int32_t firstRow, int32_t firstCol, const TClaheGrid& grid, const Pixel* tables,
               Pixel* target, int64_t targetStride)
{
    constexpr int32_t levels = kClaheLevels<Pixel>;
    using Packed = TPacked<Pixel>;
    constexpr int shift = 8 * sizeof(Pixel);
    const float inverseWidth = 1.0f / static_cast<float>(grid.tileWidth);
    const float inverseHeight = 1.0f / static_cast<float>(grid.tileHeight);

    // The columns in runs between the same two tile columns.
    struct TColumnRun {
        int32_t end;  // window column
        int32_t before, after;
    };
    std::vector<TColumnRun> runs;
    std::vector<float> weights(static_cast<size_t>(windowCols)), rests(static_cast<size_t>(windowCols));
    for (int32_t c = 0; c < windowCols; ++c) {
        const TBetween between = BetweenTiles(firstCol + c, inverseWidth, grid.gridCols);
        weights[c] = between.weight;
        rests[c] = between.rest;
        if (runs.empty() || runs.back().before != between.before || runs.back().after != between.after)
            runs.push_back(TColumnRun{c + 1, between.before, between.after});
        else
            runs.back().end = c + 1;
    }
    // The run vector holds levels packed entries per column run, and gathered holds one packed
    // entry per column of the current row.
    std::vector<Packed> packed(runs.size() * levels), gathered(static_cast<size_t>(windowCols));
    // The value −1 matches no tile row, so the first row always packs.
    int32_t packedBefore = -1, packedAfter = -1;
    for (int32_t r = firstWindowRow; r < endWindowRow; ++r) {
        const TBetween rowBetween = BetweenTiles(firstRow + r, inverseHeight, grid.gridRows);
        if (rowBetween.before != packedBefore || rowBetween.after != packedAfter) {
            packedBefore = rowBetween.before;
            packedAfter = rowBetween.after;
            const Pixel* above = tables + int64_t{packedBefore} * grid.gridCols * levels;
            const Pixel* below = tables + int64_t{packedAfter} * grid.gridCols * levels;
            for (size_t k = 0; k < runs.size(); ++k) {
                const Pixel* t[4] = {above + int64_t{runs[k].before} * levels, above + int64_t{runs[k].after} * levels,
                                     below + int64_t{runs[k].before} * levels, below + int64_t{runs[k].after} * levels};
                Packed* entries = packed.data() + k * levels;
                for (int32_t v = 0; v < levels; ++v)
                    entries[v] = Packed{t[0][v]} | Packed{t[1][v]} << shift | Packed{t[2][v]} << (2 * shift) |
                                 Packed{t[3][v]} << (3 * shift);
            }
        }
        // down weights the tile row after and up the tile row before, matching rest and weight
        // across the columns.
        const float down = rowBetween.weight, up = rowBetween.rest;
        const Pixel* in = window + r * stride;
        Pixel* out = target + r * targetStride;
        int32_t c = 0;
        // c carries on from run to run; the runs' ends rise and the last one is windowCols, so
        // every column is gathered exactly once.
        for (size_t k = 0; k < runs.size(); ++k) {
            const Packed* entries = packed.data() + k * levels;
            for (; c < runs[k].end; ++c)
                gathered[c] = entries[in[c]];
        }
        if constexpr (sizeof(Pixel) == 1) {
            RunLanes<BlendBytesKernel>(gathered.data(), rests.data(), weights.data(), up, down, out, windowCols);
        } else {
            // For wider pixels the same blend runs as scalar code, with each entry shift bits wide
            // and the result clamped to the top level.
            constexpr Packed mask = (Packed{1} << shift) - 1;
            for (c = 0; c < windowCols; ++c) {
                const Packed four = gathered[c];
                const float above = static_cast<float>(four & mask) * rests[c] +
                                    static_cast<float>(four >> shift & mask) * weights[c];
                const float below = static_cast<float>(four >> (2 * shift) & mask) * rests[c] +
                                    static_cast<float>(four >> (3 * shift)) * weights[c];
                out[c] = static_cast<Pixel>(std::min(RoundedLevel(above * up + below * down), levels - 1));
            }
        }
    }
}

}  // namespace

TClaheGrid ClaheGridOf(int32_t rows, int32_t cols, int32_t gridRows, int32_t gridCols)
{
    // Sides are checked before anything else, so a bad grid throws even for an empty image.
    if (gridRows < 1 || gridRows > kMaxClaheGridSide || gridCols < 1 || gridCols > kMaxClaheGridSide)
        throw std::invalid_argument("CLAHE grid sides must lie in 1..256");
    // Each tile side is rows divided by gridRows, rounded up. For example, rows 100 with gridRows
    // 8 extends to 104 rows, giving tileHeight 13; the 4 extra rows are filled by reflection when
    // counted.
    const bool divides = rows % gridRows == 0 && cols % gridCols == 0;
    // In 64 bits: a side near 2^31 - 1 extends past the 32-bit range (its tiles' sides do not).
    const int64_t extendedRows = divides ? rows : int64_t{rows} + gridRows - rows % gridRows;
    const int64_t extendedCols = divides ? cols : int64_t{cols} + gridCols - cols % gridCols;
    return TClaheGrid{rows, cols, gridRows, gridCols, static_cast<int32_t>(extendedRows / gridRows),
                      static_cast<int32_t>(extendedCols / gridCols)};
}

template <typename Pixel>
void ClaheCountTiles(const Pixel* window, int64_t stride, int32_t windowRows, int32_t windowCols, int32_t firstRow,
                     int32_t firstCol, const TClaheGrid& grid, int64_t* counts)
{
    // An empty window leaves counts untouched.
    if (windowRows <= 0 || windowCols <= 0)
        return;
    const int32_t parts = CountParts(windowRows, windowCols, grid);
    // Each part scans the whole window but counts only the rows of its own tile rows, so the parts
    // share no histogram.
    ForEachRangePart(grid.gridRows, parts, [&](int32_t, int32_t first, int32_t count) {
        CountTileRows(window, stride, windowRows, windowCols, firstRow, firstCol, grid, counts, first, first + count);
    });
}

template <typename Pixel>
void ClaheTables(const int64_t* counts, const TClaheGrid& grid, double clipLimit, Pixel* tables)
{
    CheckClipLimit(clipLimit);
    constexpr int32_t levels = kClaheLevels<Pixel>;
    const int64_t area = int64_t{grid.tileHeight} * grid.tileWidth;
    int64_t limit = 0;
    // The limit is clipLimit × area / levels, at least 1 and at most the area. For example,
    // clipLimit 40 with 64 × 64 tiles and 256 levels gives 640. A clipLimit of 0 leaves limit at
    // 0, so nothing is clipped.
    if (clipLimit > 0.0) {
        const double scaled = clipLimit * static_cast<double>(area) / levels;
        limit = scaled >= static_cast<double>(area) ? area : std::max<int64_t>(static_cast<int64_t>(scaled), 1);
    }
    std::vector<int64_t> hist(levels);
    const int64_t tiles = int64_t{grid.gridRows} * grid.gridCols;
    for (int64_t tile = 0; tile < tiles; ++tile) {
        // TileTable changes its histogram, so each tile works on a copy and counts stays const.
        std::copy(counts + tile * levels, counts + (tile + 1) * levels, hist.begin());
        TileTable(hist.data(), area, limit, tables + tile * levels);
    }
}

template <typename Pixel>
void ClaheBlend(const Pixel* window, int64_t stride, int32_t windowRows, int32_t windowCols, int32_t firstRow,
                int32_t firstCol, const TClaheGrid& grid, const Pixel* tables, Pixel* target, int64_t targetStride)
{
    if (windowRows <= 0 || windowCols <= 0)
        return;
    // Bands of rows run in parallel. Within each band, strips shift window, target and firstCol by
    // c, so the tile weights use the image's own column numbers.
    ForEachRangePart(windowRows, RowBandCount(windowRows, windowCols, kSlowPassPixelsPerPart),
                     [&](int32_t, int32_t first, int32_t count) {
                         for (int32_t c = 0; c < windowCols; c += kBlendStripCols)
                             BlendRows(window + c, stride, first, first + count,
                                       std::min(kBlendStripCols, windowCols - c), firstRow, firstCol + c, grid,
                                       tables, target + c, targetStride);
                     });
}

// Only 8-bit pixels are instantiated here.
template void ClaheCountTiles<uint8_t>(const uint8_t*, int64_t, int32_t, int32_t, int32_t, int32_t,
                                       const TClaheGrid&, int64_t*);
template void ClaheTables<uint8_t>(const int64_t*, const TClaheGrid&, double, uint8_t*);
template void ClaheBlend<uint8_t>(const uint8_t*, int64_t, int32_t, int32_t, int32_t, int32_t, const TClaheGrid&,
                                  const uint8_t*, uint8_t*, int64_t);

void ImageClaheTo(TGrayImage source, TGrayImage target, double clipLimit, int32_t gridRows, int32_t gridCols)
{
    // A size of at least 1 keeps ClaheGridOf valid for an empty source, so the grid and the clip
    // limit are both checked before the empty case returns.
    const TClaheGrid grid = ClaheGridOf(std::max(source.rows, 1), std::max(source.cols, 1), gridRows, gridCols);
    CheckClipLimit(clipLimit);
    if (PixelCount(source) <= 0)
        return;
    constexpr int32_t levels = kClaheLevels<uint8_t>;
    const size_t entries = static_cast<size_t>(gridRows) * gridCols * levels;
    // Zeroing is required because CountTileRows only adds. Source and target are read with stride
    // cols, meaning their rows are contiguous.
    std::vector<int64_t> counts(entries, 0);
    ClaheCountTiles(source.imptr, source.cols, source.rows, source.cols, 0, 0, grid, counts.data());
    std::vector<uint8_t> tables(entries);
    ClaheTables(counts.data(), grid, clipLimit, tables.data());
    ClaheBlend(source.imptr, source.cols, source.rows, source.cols, 0, 0, grid, tables.data(), target.imptr,
               target.cols);
}
