// The exact Euclidean distance transform of a mask.
#ifndef VESK_DISTANCE_H
#define VESK_DISTANCE_H

#include "image.h"

// distances (rows * cols doubles, row after row) receives, for each pixel of
// mask, the Euclidean distance to the nearest zero pixel: 0 on zero pixels,
// sqrt(dr * dr + dc * dc) elsewhere, with the squared distance found exactly
// in integers and one correctly rounded square root, so the values equal
// scipy.ndimage.distance_transform_edt's bit for bit. A mask without any
// zero pixel measures, as scipy does, to the point just above its first
// pixel: row -1, column 0.
//
// The time is linear in the pixels (a column pass, then the lower envelope
// of parabolas along each row); the result is the same on every kernel path
// and thread count. Nothing is written when rows <= 0 or cols <= 0. The
// scratch memory is a few rows' worth per thread; when it is refused the
// routine throws std::bad_alloc and distances holds unspecified values.
void ImageDistanceTransform(TGrayImage mask, double* distances);

// The same for a strip of whole rows of a taller mask, the rows above and
// below it summed up per column: above[c] is the distance in rows from the
// strip's first row up to the nearest zero pixel above the strip in column
// c, below[c] that from its last row down to the nearest zero below it,
// each -1 when there is none. firstRow is the strip's first row in the
// taller mask, for the mask without any zero pixel. Each strip gives the
// rows of the taller mask's own transform.
void ImageDistanceTransformStrip(TGrayImage mask, const int32_t* above, const int32_t* below, int64_t firstRow,
                                 double* distances);

#endif
