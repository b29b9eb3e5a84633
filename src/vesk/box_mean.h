// The box mean: the sum over a rectangular window divided by a divisor.
#ifndef VESK_BOX_MEAN_H
#define VESK_BOX_MEAN_H

#include "image.h"
#include "neighbourhood.h"

// Window side for a kernel size: integer square root, at least 3.
int32_t KernelSide(int32_t kernelsize);
// How far the Smooth and Unsharp window reaches from its centre: half the
// (odd) window, which is also the width of the border band they keep.
int32_t KernelReach(int32_t kernelsize);

// How a quotient is taken: truncated, or rounded to nearest with halves up.
enum class TQuotient { Truncated, Rounded };

// Into target (source itself, or apart from it): the sum over the (2
// reach.rows + 1) x (2 reach.cols + 1) window around each pixel, the border
// extended as the mode says, divided by divisor and truncated or rounded; the
// largest level (255 for uint8_t, 65535 for uint16_t) where the quotient is
// larger. divisor > 0; reaches within 0 .. 2^30 - 1.
// With the window's own pixel count as divisor and odd sides a half cannot
// occur, so both quotients give the nearest integer mean. A window reaching further than the image is long
// (IsWideWindow) is summed from each row's prefix sums over one period of
// the extended row, in memory and time that grow with the image alone.
template <typename Pixel>
void ImageBoxMeanTo(TImage<Pixel> source, TImage<Pixel> target, TReach reach, int64_t divisor, TQuotient quotient,
                    TBorderOf<Pixel> border);

// In place: the window of side KernelSide(kernelsize) made odd, the sum
// divided by kernelsize itself and truncated, the border band kept.
// kernelsize <= 0 leaves the image unchanged; quotients above 255 store 255.
void ImageSmooth(TGrayImage image, int32_t kernelsize);

#endif
