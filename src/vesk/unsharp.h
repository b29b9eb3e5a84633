// The unsharp mask: each pixel pushed away from its box mean.
#ifndef VESK_UNSHARP_H
#define VESK_UNSHARP_H

#include "image.h"
#include "neighbourhood.h"

// The amount of ImageUnsharpTo in fixed point: amount 1.0.
constexpr int32_t kUnsharpAmountOne = 1 << 16;

// In place: min(255, p + max(0, p - s)), s the pixel's ImageSmooth value
// (so the border band is kept, and kernelsize <= 0 changes nothing).
void ImageUnsharp(TGrayImage image, int32_t kernelsize);

// Into target (source itself, or apart from it): with m the box mean over
// the (2 reach.rows + 1) x (2 reach.cols + 1) window, divided by its pixel
// count and rounded (ImageBoxMeanTo), and A = amount / 2^16,
//     p + sign(p - m) * floor(|p - m| * A + 1/2), held within 0 .. the
// largest level (255, 65535):
// A * (p - m) rounded to nearest with halves away from zero, so that
// brightening and darkening mirror each other. amount is taken within 0 ..
// 255 * 2^16 (from 255 on every difference saturates); reaches as
// ImageBoxMeanTo takes them.
template <typename Pixel>
void ImageUnsharpTo(TImage<Pixel> source, TImage<Pixel> target, TReach reach, int32_t amount,
                    TBorderOf<Pixel> border);

#endif
