// Mask clean-up by connected components (holes filled, small objects and
// holes removed, objects on the border cleared) and the sums behind each
// label's measurements.
#ifndef VESK_COMPONENTS_H
#define VESK_COMPONENTS_H

#include "image.h"

// In all of these, a mask's non-zero pixels are its foreground; the result
// is 255 for the foreground and 0 for the background, written into target
// (the mask's shape; the mask itself or apart from it). connectivity 8 joins
// pixels that share an edge or a corner, any other value only those that
// share an edge. Scratch memory is about 22 bytes per run of the side they
// join (the zeros, or the non-zero pixels): usually far below a byte a pixel,
// at most 11 bytes a pixel for a checkerboard. When it is refused the
// routine throws std::bad_alloc before target is written.

// The background components (zeros joined under connectivity) that touch no
// edge of the image become foreground.
void ImageFillHolesTo(TGrayImage mask, TGrayImage target, int32_t connectivity);

// The foreground components of fewer than minSize pixels become background;
// those of minSize pixels and more are kept.
void ImageRemoveSmallObjectsTo(TGrayImage mask, TGrayImage target, int64_t minSize, int32_t connectivity);

// The background components of fewer than areaThreshold pixels become
// foreground, those that touch the image's edges too.
void ImageRemoveSmallHolesTo(TGrayImage mask, TGrayImage target, int64_t areaThreshold, int32_t connectivity);

// The foreground components (connectivity 8) with a pixel within
// bufferSize + 1 pixels of an edge become background.
void ImageClearBorderTo(TGrayImage mask, TGrayImage target, int32_t bufferSize);

// labels (rows * cols values, row after row) with every non-zero value that
// occurs within bufferSize + 1 pixels of an edge set to 0, into out (labels
// itself or apart from it).
void ClearBorderLabels(const int32_t* labels, int32_t rows, int32_t cols, int32_t bufferSize, int32_t* out);

// The exact sums behind one label's measurements over a window of a
// labelling. Coordinates are relative to the window's first row and column.
struct TRegionSums {
    int64_t area;
    int64_t top, left, bottom, right;  // bottom and right one past the last
    int64_t sumRow, sumCol, sumRowRow, sumColCol, sumRowCol;
    // With an image: the sum, least and greatest of its levels over the
    // label, and the sums of level * row and level * column.
    int64_t sumLevel, minLevel, maxLevel, sumLevelRow, sumLevelCol;
    // The label's border pixels (those with an edge neighbour of another
    // value, outside the plane counting as another value) by their 3x3
    // pattern of border pixels of the label: straight (weight 1), diagonal
    // (weight sqrt 2) and corner (weight (1 + sqrt 2) / 2) in the
    // 4-connected perimeter estimate; the other patterns weigh 0.
    int64_t straight, diagonal, corner;
};
constexpr int32_t kRegionSumFields = static_cast<int32_t>(sizeof(TRegionSums) / sizeof(int64_t));

// The window: rows top .. top + rows - 1 and columns left .. left + cols - 1
// of a plane of planeRows * planeCols labels; the plane's pixels around the
// window are read for the border pixels only (two rows and columns reach).
struct TLabelWindow {
    const int32_t* labels;
    int32_t planeRows, planeCols;
    int32_t top, left, rows, cols;
};

// The sums of each label ids[k] over the window's pixels into sums[k], for
// the count labels of ids (increasing, non-zero); other values are skipped.
// levels, when not null, is an image of the plane's shape, of 8- or 16-bit
// levels. Each sum stays exact while the window has at most 2**15 rows and
// 2**15 columns (sums of level * row below 2**61 for 16 bits).
template <typename Pixel>
void LabelRegionSums(TLabelWindow window, const Pixel* levels, const int32_t* ids, int32_t count,
                     TRegionSums* sums);

#endif
