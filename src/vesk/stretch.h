// Contrast stretching along three linear segments.
#ifndef VESK_STRETCH_H
#define VESK_STRETCH_H

#include "histogram.h"
#include "image.h"

int32_t StretchValue(float slope, float r, float s, float x);
// Into target (source itself, or an image of its shape apart from it), or in place.
// The third segment ends at (top, top): 255, or 65535 for uint16.
void ImageStretchTo(TGrayImage source, TGrayImage target, int32_t r1, int32_t r2, int32_t s1, int32_t s2);
void ImageStretchTo(TImage<uint16_t> source, TImage<uint16_t> target, int32_t r1, int32_t r2, int32_t s1, int32_t s2);
void ImageStretch(TGrayImage image, int32_t r1, int32_t r2, int32_t s1, int32_t s2);

struct TStretchLimits {
    int32_t r1;
    int32_t r2;
};
// The automatic stretch's search for r1 and r2 around the histogram's peak,
// on 64-bit counts (maxCount and peakLevel as SummarizeHistogram gives them)
// or on the record of ImageHistStats.
TStretchLimits FindStretchLimits(const int64_t counts[256], int64_t maxCount, int32_t peakLevel, float plevel,
                                 int32_t mindist);
TStretchLimits FindStretchLimits(const THistStats& stats, float plevel, int32_t mindist);
// Histogram, limit search, then ImageStretch with s1 = 4 and s2 = 250.
void ImageStretchAutoTo(TGrayImage source, TGrayImage target, float plevel, int32_t mindist);
void ImageStretchAuto(TGrayImage image, float plevel, int32_t mindist);

#endif
