// Plain reference versions of the image operations, written step by step as
// the algorithms are defined: per-pixel loops, every window summed afresh
// through WindowSum, scratch images copied back, the marker scan. Tests and
// fuzzers compare the optimised routines of the image unit with these, byte
// for byte. Speed is no concern here; only obviousness.
#ifndef VESK_REFERENCE_H
#define VESK_REFERENCE_H

#include "vesk.h"

namespace reference {

void ImageThreshold(TGrayImage image, int32_t thresh);
void ImageThreshold2(TGrayImage image, int32_t thresh1, int32_t thresh2);
void ImageOffset(TGrayImage image, uint8_t b);
void ImageLinScale(TGrayImage image, uint8_t a, uint8_t b);
void ImageLift(TGrayImage image);
int32_t ImageMax(TGrayImage image);

void ImageHistStats(TGrayImage image, THistStats& stats);
void ImageHistogramEqualize(TGrayImage image);

void ImageStretch(TGrayImage image, int32_t r1, int32_t r2, int32_t s1, int32_t s2);
void ImageStretchAuto(TGrayImage image, float plevel, int32_t mindist);

void ImageSmooth(TGrayImage image, int32_t kernelsize);
void ImageSobel(TGrayImage image);
void ImageUnsharp(TGrayImage image, int32_t kernelsize);

void ImageDilate(TGrayImage image);
void ImageErode(TGrayImage image);

// op(a, b) computed into a scratch image from a and b, then copied over a.
void ImageCombineInto(TGrayImage a, TGrayImage b, TCombineOp op);

}  // namespace reference

#endif
