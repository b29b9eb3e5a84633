// The box mean: the sum over a rectangular window divided by a divisor.
#ifndef VESK_BOX_MEAN_H
#define VESK_BOX_MEAN_H

#include "image.h"

// Window side for a kernel size: integer square root, at least 3.
int32_t KernelSide(int32_t kernelsize);
// How far the Smooth and Unsharp window reaches from its centre: half the
// (odd) window, which is also the width of the border band they keep.
int32_t KernelReach(int32_t kernelsize);

// kernelsize <= 0 leaves the image unchanged; quotients above 255 store 255.
void ImageSmooth(TGrayImage image, int32_t kernelsize);

#endif
