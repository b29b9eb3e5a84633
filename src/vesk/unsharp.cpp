// The unsharp mask.
#include "unsharp.h"

#include "box_mean.h"
#include "combine.h"

void ImageUnsharp(TGrayImage image, int32_t kernelsize)
{
    // The difference replaces the smoothed copy it comes from, and the sum
    // goes straight over the image: the same bytes as ImageSubtract into one
    // new scratch image and ImageAdd into another, copied back, with one
    // image-sized block instead of three.
    TGrayImage scratch = ImageClone(image);
    try {
        ImageSmooth(scratch, kernelsize);
    } catch (...) {
        ImageFree(scratch);
        throw;
    }
    ImageCombineTo(image, scratch, TCombineOp::Subtract, scratch);
    ImageCombineInPlace(image, scratch, TCombineOp::Add);
    ImageFree(scratch);
}
