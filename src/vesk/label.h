// Connected components of a mask's non-zero pixels.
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

#endif
