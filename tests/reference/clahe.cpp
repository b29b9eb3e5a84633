// Reference CLAHE: the extended image built whole, every tile's histogram and
// table computed step by step, every pixel's four tables looked up afresh.
#include "vesk_reference.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace reference {

namespace {

// Mirrors index i (>= 0) into 0 .. n - 1 without repeating the edge, step by step.
int32_t MirrorIndex(int32_t i, int32_t n)
{
    // With n == 1 the fold below would swing 1 to -1 and back forever, so 0 is returned at once.
    if (n == 1)
        return 0;
    // With n = 4: 4 gives 2, 5 gives 1, and 7 gives -1, which turns to 1; the loop repeats until
    // the index is below n.
    while (i >= n)
        i = 2 * (n - 1) - i < 0 ? -(2 * (n - 1) - i) : 2 * (n - 1) - i;
    return i;
}

uint8_t Rounded(float value)
{
    // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4; anything above 255 is clamped
    // to 255.
    float nearest = std::floor(value);
    const float fraction = value - nearest;
    if (fraction > 0.5f || (fraction == 0.5f && std::fmod(nearest, 2.0f) != 0.0f))
        nearest += 1.0f;
    return nearest > 255.0f ? 255 : static_cast<uint8_t>(nearest);
}

}  // namespace

void ImageClaheTo(TGrayImage source, TGrayImage target, double clipLimit, int32_t gridRows, int32_t gridCols)
{
    const int32_t rows = source.rows, cols = source.cols;
    // An image without pixels leaves target untouched.
    if (rows <= 0 || cols <= 0)
        return;
    int32_t extendedRows = rows, extendedCols = cols;
    // For example 10 rows with gridRows 4 become 12, and 6 columns with gridCols 4 become 8; the
    // added rows and columns mirror the image without repeating its edge.
    if (rows % gridRows != 0 || cols % gridCols != 0) {
        extendedRows = rows + gridRows - rows % gridRows;
        extendedCols = cols + gridCols - cols % gridCols;
    }
    std::vector<uint8_t> extended(static_cast<size_t>(extendedRows) * extendedCols);
    for (int32_t r = 0; r < extendedRows; ++r)
        for (int32_t c = 0; c < extendedCols; ++c)
            extended[static_cast<size_t>(r) * extendedCols + c] =
                source.imptr[static_cast<size_t>(MirrorIndex(r, rows)) * cols + MirrorIndex(c, cols)];
    // After the extension the divisions are exact, so every tile has the same size and area.
    const int32_t tileHeight = extendedRows / gridRows, tileWidth = extendedCols / gridCols;
    const int64_t area = int64_t{tileHeight} * tileWidth;

    int64_t limit = 0;
    if (clipLimit > 0.0) {
        // The limit is clipLimit times the mean count per bin, capped at the area: clipLimit 2 on
        // an 8 by 8 tile gives 0.5, which is raised to 1. A clipLimit of 0 or below leaves limit
        // 0, and the histograms stay unclipped.
        const double scaled = clipLimit * static_cast<double>(area) / 256.0;
        limit = scaled >= static_cast<double>(area) ? area : static_cast<int64_t>(scaled);
        if (limit < 1)
            limit = 1;
    }
    std::vector<uint8_t> tables(static_cast<size_t>(gridRows) * gridCols * 256);
    for (int32_t ty = 0; ty < gridRows; ++ty) {
        for (int32_t tx = 0; tx < gridCols; ++tx) {
            int64_t hist[256] = {};
            for (int32_t r = ty * tileHeight; r < (ty + 1) * tileHeight; ++r)
                for (int32_t c = tx * tileWidth; c < (tx + 1) * tileWidth; ++c)
                    ++hist[extended[static_cast<size_t>(r) * extendedCols + c]];
            if (limit > 0) {
                int64_t excess = 0;
                // Counts above the limit are cut to it and the cut-off total is spread back, so
                // the histogram still sums to the tile area.
                for (int64_t& count : hist) {
                    if (count > limit) {
                        excess += count - limit;
                        count = limit;
                    }
                }
                for (int64_t& count : hist)
                    count += excess / 256;
                int64_t remainder = excess % 256;
                if (remainder > 0) {
                    // The last excess % 256 counts go one each to bins spaced step apart from bin
                    // 0: an excess of 300 adds 1 to every bin, then one more to bins 0, 5, ...,
                    // 215.
                    const int64_t step = 256 / remainder > 1 ? 256 / remainder : 1;
                    for (int64_t k = 0; k < 256 && remainder > 0; k += step) {
                        ++hist[k];
                        --remainder;
                    }
                }
            }
            uint8_t* table = tables.data() + (static_cast<size_t>(ty) * gridCols + tx) * 256;
            // Each entry is the cumulative count scaled to 0..255; as the counts sum to the area,
            // the last entry is about 255 before rounding.
            const float scale = 255.0f / static_cast<float>(area);
            int64_t cumulative = 0;
            for (int k = 0; k < 256; ++k) {
                cumulative += hist[k];
                table[k] = Rounded(static_cast<float>(cumulative) * scale);
            }
        }
    }

    std::vector<uint8_t> result(static_cast<size_t>(rows) * cols);
    for (int32_t y = 0; y < rows; ++y) {
        // Tile centres sit half a tile in: with tileHeight 4, row 0 gives -0.5, so ty is -1 and a
        // is 0.5, and row 6 gives 1.0, so ty is 1 and a is 0.
        const float fy = static_cast<float>(y) * (1.0f / static_cast<float>(tileHeight)) - 0.5f;
        const int32_t ty = static_cast<int32_t>(std::floor(fy));
        const float a = fy - static_cast<float>(ty);
        // Tile indices past the grid are clamped, so rows before the first centre or after the
        // last blend one row of tables with itself.
        const int32_t ty1 = ty < 0 ? 0 : ty, ty2 = ty + 1 > gridRows - 1 ? gridRows - 1 : ty + 1;
        for (int32_t x = 0; x < cols; ++x) {
            const float fx = static_cast<float>(x) * (1.0f / static_cast<float>(tileWidth)) - 0.5f;
            const int32_t tx = static_cast<int32_t>(std::floor(fx));
            const float b = fx - static_cast<float>(tx);
            const int32_t tx1 = tx < 0 ? 0 : tx, tx2 = tx + 1 > gridCols - 1 ? gridCols - 1 : tx + 1;
            const uint8_t v = source.imptr[static_cast<size_t>(y) * cols + x];
            auto entry = [&](int32_t r, int32_t c) {
                return static_cast<float>(tables[(static_cast<size_t>(r) * gridCols + c) * 256 + v]);
            };
            // The pixel's own value is looked up in the tables of the four nearest tiles, and the
            // results are blended bilinearly with the weights b across and a down.
            const float upper = entry(ty1, tx1) * (1.0f - b) + entry(ty1, tx2) * b;
            const float lower = entry(ty2, tx1) * (1.0f - b) + entry(ty2, tx2) * b;
            result[static_cast<size_t>(y) * cols + x] = Rounded(upper * (1.0f - a) + lower * a);
        }
    }
    // Target is written only after every pixel has been read, so it may be the same buffer as
    // source.
    std::memcpy(target.imptr, result.data(), result.size());
}

}  // namespace reference
