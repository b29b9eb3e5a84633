// The unsharp mask.
#ifndef VESK_UNSHARP_H
#define VESK_UNSHARP_H

#include "image.h"

// min(255, p + max(0, p - smoothed p)), through the subtraction and addition
// of the two-image operations, with one scratch image.
void ImageUnsharp(TGrayImage image, int32_t kernelsize);

#endif
