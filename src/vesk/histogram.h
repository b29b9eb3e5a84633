// Histogram statistics and equalisation.
#ifndef VESK_HISTOGRAM_H
#define VESK_HISTOGRAM_H

#include "image.h"

struct THistStats {
    int32_t counts[256];
    int32_t minCount;
    int32_t maxCount;
    int32_t meanCount;
    int32_t minLevel;
    int32_t peakLevel;
};

void ImageHistStats(TGrayImage image, THistStats& stats);
// The count of every level 0..65535 of a 16-bit image.
void ImageLevelCounts(TImage<uint16_t> image, int64_t counts[65536]);
// Equalisation into target (source itself, or an image of its shape apart
// from it), or in place.
void ImageHistogramEqualizeTo(TGrayImage source, TGrayImage target);
void ImageHistogramEqualizeTo(TImage<uint16_t> source, TImage<uint16_t> target);
void ImageHistogramEqualize(TGrayImage image);

// The five summary values of THistStats for 256 counts of any size, as
// ImageHistStats defines them (it computes its own through this routine).
struct THistSummary {
    int64_t minCount;
    int64_t maxCount;
    int64_t meanCount;
    int32_t minLevel;
    int32_t peakLevel;
};
// counts are non-negative with a total below 2^63.
THistSummary SummarizeHistogram(const int64_t counts[256]);
// The level table of the equalisation of an image of `pixels` > 0 pixels with
// these counts of its top + 1 levels (non-negative, total below 2^63): level k
// becomes min(top, trunc(cumulative count up to k * single(top / pixels))),
// top being 255 for uint8 and 65535 for uint16.
template <typename Pixel>
void EqualizationTableOf(const int64_t counts[kMaxLevel<Pixel> + 1], int64_t pixels, Pixel table[kMaxLevel<Pixel> + 1]);
inline void EqualizationTable(const int64_t counts[256], int64_t pixels, uint8_t table[256])
{
    EqualizationTableOf<uint8_t>(counts, pixels, table);
}

#endif
