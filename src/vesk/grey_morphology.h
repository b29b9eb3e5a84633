// Grayscale morphology over a footprint of any shape: the maximum (dilation)
// or minimum (erosion) over the footprint's members around each pixel, and
// the operations built from them. On an image of two levels (0 and 255, or 0
// and 1) these are the binary operations.
//
// The footprint is a rows x cols mask whose non-zero entries are its members;
// its origin is entry (rows / 2, cols / 2), and member (i, j) lies at offset
// (i - rows / 2, j - cols / 2) from it, for even sizes too. As in
// scipy.ndimage, erosion reads each pixel's members where they lie and
// dilation reads them mirrored through the origin:
//   erosion(p)  = min over members o of source(p + o)
//   dilation(p) = max over members o of source(p - o)
// so that dilation is the Minkowski sum with the footprint, opening (erosion
// then dilation) never exceeds the source and closing never falls below it,
// wherever the border lets them. The source is extended beyond its edges as
// the border mode says (neighbourhood.h); under Keep, pixels closer to an
// edge than the farthest member's distance from the origin along that axis
// keep the step's own source pixels.
#ifndef VESK_GREY_MORPHOLOGY_H
#define VESK_GREY_MORPHOLOGY_H

#include "image.h"
#include "neighbourhood.h"

#include <cstdint>

// A footprint mask, rows x cols bytes row by row; non-zero entries are members.
struct TFootprint {
    const uint8_t* mask;
    int32_t rows;
    int32_t cols;
};

// With k = iterations, each dilation or erosion step below is repeated k
// times (as OpenCV's iterations and scipy.ndimage's binary iterations do),
// every repetition extending its own input by the border mode:
//   Dilate       k dilations                 Erode        k erosions
//   Opening      k erosions, then k dilations
//   Closing      k dilations, then k erosions
//   WhiteTophat  source - Opening            BlackTophat  Closing - source
//   Gradient     (k dilations) - (k erosions)
// The differences are taken modulo 256, as scipy.ndimage's uint8 arithmetic
// does: they are negative only where a footprint without its origin, or a
// Constant border, lets an opening exceed the source (and so on).
enum class TMorphologyOp : int32_t {
    Dilate = 0,
    Erode = 1,
    Opening = 2,
    Closing = 3,
    WhiteTophat = 4,
    BlackTophat = 5,
    Gradient = 6,
};

// Into target (source itself, or apart from it). A footprint without members
// makes every dilation 0 and every erosion 255; iterations < 1 repeat no step
// (Dilate, Erode, Opening and Closing copy the source, the differences are 0).
// Scratch images are allocated before the target is written.
void ImageMorphologyTo(TGrayImage source, TGrayImage target, TMorphologyOp op, const TFootprint& footprint,
                       int32_t iterations, TBorder border);

#endif
