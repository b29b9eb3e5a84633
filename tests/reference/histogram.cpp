// Histogram references: the counts and their statistics, equalisation.
#include "reference_support.h"

namespace reference {

// Counts every level over the image's pixels. Ties go to the lowest level, because both tests are
// strict. meanCount is the pixel total over 256, truncated. A 2x2 image of 7s gives a maxCount of
// 4 at level 7, a minCount of 0 at level 0, and a meanCount of 0.
void ImageHistStats(TGrayImage image, THistStats& stats)
{
    for (int k = 0; k < 256; ++k)
        stats.counts[k] = 0;
    const int32_t n = reference::PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        ++stats.counts[image.imptr[i]];
    stats.maxCount = 0;
    stats.peakLevel = 0;
    stats.minCount = stats.counts[0];
    stats.minLevel = 0;
    float total = 0.0f;
    for (int k = 0; k < 256; ++k) {
        if (stats.counts[k] > stats.maxCount) {
            stats.maxCount = stats.counts[k];
            stats.peakLevel = k;
        }
        if (stats.counts[k] < stats.minCount) {
            stats.minCount = stats.counts[k];
            stats.minLevel = k;
        }
        // The total is rounded to float after each addition, in double.
        total = static_cast<float>(static_cast<double>(total) + stats.counts[k]);
    }
    stats.meanCount = static_cast<int32_t>(total / 256.0);
}

void ImageHistogramEqualize(TGrayImage image)
{
    THistStats stats;
    reference::ImageHistStats(image, stats);
    const int32_t n = reference::PixelCount(image);
    if (n <= 0)
        return;
    // Each pixel maps to its cumulative count times 255 / n, truncated: four pixels all at 7 give
    // 4 * 63.75 = 255.
    const float scale = static_cast<float>(255.0 / n);
    int32_t cumulative[256];
    cumulative[0] = stats.counts[0];
    for (int k = 1; k < 256; ++k)
        cumulative[k] = cumulative[k - 1] + stats.counts[k];
    for (int32_t i = 0; i < n; ++i) {
        int32_t v = static_cast<int32_t>(static_cast<double>(cumulative[image.imptr[i]]) * scale);
        // The cap catches float products that round above 255.
        if (v > 255)
            v = 255;
        image.imptr[i] = static_cast<uint8_t>(v);
    }
}

}  // namespace reference
