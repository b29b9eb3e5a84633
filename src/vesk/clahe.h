// Contrast-limited adaptive histogram equalisation (CLAHE): every tile of a
// grid over the image gets its own clipped equalisation table, and every
// pixel blends the tables of the four tiles around it.
//
// The definition, step by step (as OpenCV's createCLAHE(...).apply gives it):
// - Tiles. Unless the grid divides both sides, the image is extended at the
//   bottom and right by gridRows - rows % gridRows rows and gridCols - cols %
//   gridCols columns (a whole grid's worth on a side it divides), mirrored
//   without repeating the edge (reflect-101, repeated for images narrower
//   than the extension). The extended image is cut into gridRows x gridCols
//   tiles of tileHeight x tileWidth pixels; area = tileHeight * tileWidth.
// - Tables. Each tile's histogram of its (extended) pixels is clipped at
//   limit = max(1, trunc(clipLimit * area / L)) for L levels (256 for 8 bits)
//   when clipLimit > 0 (0: no clipping; a limit of area or more clips
//   nothing). The clipped excess e is handed back: e / L to every level,
//   then one more to levels 0, s, 2s, ... for the remainder r = e % L, with
//   s = max(1, L / r), while levels and remainder last. Level k's entry is
//   the cumulative count up to k times single(L - 1) / single(area), in
//   single precision, rounded to nearest (halves to even), at most L - 1.
// - Blending. For pixel (y, x) of level v, in single precision throughout:
//   fy = y * (1 / single(tileHeight)) - 0.5, ty = floor(fy), a = fy - ty
//   (likewise fx, tx, b across), rows ty and ty + 1 clamped to the grid,
//   columns likewise; with T(r, c) the tile's entry for v,
//   result = nearest(((T(ty, tx) * (1 - b) + T(ty, tx + 1) * b) * (1 - a)
//                    + (T(ty + 1, tx) * (1 - b) + T(ty + 1, tx + 1) * b) * a)),
//   each product and sum rounded to single precision in this order (never
//   fused), at most L - 1.
//
// The work splits in two passes that tiled callers run apart: the tiles'
// counts (ClaheCountTiles, which adds any window's share to them), the tables
// from the counts (ClaheTables), then the blending of any window
// (ClaheBlend). The routines are templates on the pixel type.
#ifndef VESK_CLAHE_H
#define VESK_CLAHE_H

#include "image.h"

#include <cstdint>

// The most tiles along either side of the grid.
constexpr int32_t kMaxClaheGridSide = 256;

// The tiles over an image (see above).
struct TClaheGrid {
    int32_t rows, cols;              // the image's size
    int32_t gridRows, gridCols;      // tiles along each side
    int32_t tileHeight, tileWidth;   // pixels per tile of the extended image
};

// The grid of gridRows x gridCols tiles (1 .. kMaxClaheGridSide each, else
// std::invalid_argument) over an image of rows x cols > 0 pixels.
TClaheGrid ClaheGridOf(int32_t rows, int32_t cols, int32_t gridRows, int32_t gridCols);

// The levels of a pixel type: 256 for uint8_t.
template <typename Pixel>
constexpr int32_t kClaheLevels = int32_t{1} << (8 * sizeof(Pixel));

// Adds the share of a window of the image (windowRows x windowCols pixels,
// row stride `stride`, its first pixel at (firstRow, firstCol) of the image)
// to the tiles' counts: gridRows * gridCols histograms of kClaheLevels
// counts each, tile after tile along the rows. A pixel counts once for each
// place it takes in the extended image.
template <typename Pixel>
void ClaheCountTiles(const Pixel* window, int64_t stride, int32_t windowRows, int32_t windowCols, int32_t firstRow,
                     int32_t firstCol, const TClaheGrid& grid, int64_t* counts);

// The tiles' tables (kClaheLevels entries each, in the counts' order) from
// their complete counts; clipLimit >= 0 and finite.
template <typename Pixel>
void ClaheTables(const int64_t* counts, const TClaheGrid& grid, double clipLimit, Pixel* tables);

// The blended levels of a window of the image (as in ClaheCountTiles) into
// target (rows of targetStride elements; it may be the window itself).
template <typename Pixel>
void ClaheBlend(const Pixel* window, int64_t stride, int32_t windowRows, int32_t windowCols, int32_t firstRow,
                int32_t firstCol, const TClaheGrid& grid, const Pixel* tables, Pixel* target, int64_t targetStride);

// The whole image's CLAHE into target (source itself, or apart from it), on
// a grid of gridRows x gridCols tiles.
void ImageClaheTo(TGrayImage source, TGrayImage target, double clipLimit, int32_t gridRows, int32_t gridCols);

#endif
