// Connected components of a mask's non-zero pixels, and the area and
// bounding box of each component.
#ifndef VESK_LABEL_H
#define VESK_LABEL_H

#include "image.h"

// Labels the connected components of mask's non-zero pixels and returns how
// many there are. labels (rows * cols values, row after row) receives 0 for
// each zero pixel and 1 .. count for the pixels of the components, numbered
// in raster order of each component's first pixel (scipy.ndimage.label's
// numbering). connectivity 8 joins pixels that share an edge or a corner; any
// other value joins only pixels that share an edge (4-connectivity).
//
// mask is only read, and labels never overlaps it. An image without rows or
// without columns (rows <= 0 or cols <= 0) gives 0 and writes nothing. The
// labels are the same on every kernel path and thread count. Besides a few
// rows' worth, the scratch memory is one int32 for each run of non-zero
// pixels that touches none in the row above (at most one per two pixels);
// when it is refused the routine throws std::bad_alloc, and labels then
// holds unspecified values.
int32_t ImageLabel(TGrayImage mask, int32_t* labels, int32_t connectivity);

// The pixels of one label: how many, and the rows and columns they span.
struct TRegion {
    int64_t area;
    int32_t top, left;      // first row and column
    int32_t bottom, right;  // one past the last row and column
};

// The region of each label 1 .. count among labels (rows * cols values, row
// after row), into regions[k - 1] for label k. Zeros and values outside
// 1 .. count are background; a label without pixels gets area 0 and the box
// 0, 0, 0, 0. Nothing is read when rows <= 0 or cols <= 0.
void LabelRegions(const int32_t* labels, int32_t rows, int32_t cols, int32_t count, TRegion* regions);

#endif
