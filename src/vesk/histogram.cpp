// Histogram statistics and equalisation.
#include "vesk.h"

#include <algorithm>
#include <cstring>

namespace {

// Counts levels into four interleaved tables so that runs of equal pixels do
// not serialise on one counter, then sums them.
void CountLevels(const uint8_t* p, int32_t n, int32_t counts[256])
{
    uint32_t partial[4][256];
    std::memset(partial, 0, sizeof partial);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++partial[0][p[i]];
        ++partial[1][p[i + 1]];
        ++partial[2][p[i + 2]];
        ++partial[3][p[i + 3]];
    }
    for (; i < n; ++i)
        ++partial[0][p[i]];
    for (int k = 0; k < 256; ++k)
        counts[k] = static_cast<int32_t>(partial[0][k] + partial[1][k] + partial[2][k] + partial[3][k]);
}

}  // namespace

void ImageHistStats(TGrayImage image, THistStats& stats)
{
    THistStats s{};
    const int32_t n = PixelCount(image);
    if (n > 0)
        CountLevels(image.imptr, n, s.counts);

    s.minCount = s.counts[0];
    float total = 0.0f;  // kept in single precision, as meanCount is defined
    for (int k = 0; k < 256; ++k) {
        const int32_t count = s.counts[k];
        if (count > s.maxCount) {
            s.maxCount = count;
            s.peakLevel = k;
        }
        if (count < s.minCount) {
            s.minCount = count;
            s.minLevel = k;
        }
        total = static_cast<float>(static_cast<double>(total) + count);
    }
    s.meanCount = static_cast<int32_t>(static_cast<double>(total) / 256.0);
    stats = s;
}

void ImageHistogramEqualize(TGrayImage image)
{
    THistStats stats;
    ImageHistStats(image, stats);
    const int32_t n = PixelCount(image);
    if (n <= 0)
        return;

    const float scale = static_cast<float>(255.0 / n);
    uint8_t table[256];
    int32_t cumulative = 0;
    for (int k = 0; k < 256; ++k) {
        cumulative += stats.counts[k];
        const double level = static_cast<double>(cumulative) * scale;
        table[k] = static_cast<uint8_t>(std::min(static_cast<int32_t>(level), 255));
    }
    ImageMapLevels(image, table);
}
