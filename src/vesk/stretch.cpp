// Contrast stretching along three linear segments through (0, 0), (r1, s1),
// (r2, s2) and (top, top): 255, or 65535 for 16-bit images.
//
// Each pixel's new value depends only on its level, so the stretch is built
// as a table of every level and applied in place: the same bytes as computing into
// a scratch image and copying it back, without the scratch image.
#include "stretch.h"

#include "point.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// A quotient of two integers, computed in double and stored in single
// precision. A zero divisor only occurs for a segment that no level uses
// (or, for r2 == 255, whose only level sits at distance 0 from r2), so any
// finite slope gives the same bytes there.
float SegmentSlope(int64_t rise, int64_t run)
{
    return run == 0 ? 0.0f : static_cast<float>(static_cast<double>(rise) / static_cast<double>(run));
}

// v >= top stores top; anything lower keeps its low 8 (16) bits.
template <typename Pixel>
Pixel StoreLevel(int32_t v)
{
    return v >= kMaxLevel<Pixel> ? kMaxLevel<Pixel> : static_cast<Pixel>(static_cast<uint32_t>(v) & kMaxLevel<Pixel>);
}

// The stretch's table of every level 0 .. top of Pixel.
template <typename Pixel>
void StretchTable(int32_t r1, int32_t r2, int32_t s1, int32_t s2, Pixel table[])
{
    constexpr int64_t kTop = kMaxLevel<Pixel>;
    if (r1 == 0)
        r1 = 1;
    if (r1 > r2)
        r2 = r1;
    const float lowSlope = SegmentSlope(s1, r1);
    const float middleSlope = SegmentSlope(static_cast<int64_t>(s2) - s1, static_cast<int64_t>(r2) - r1);
    const float highSlope = SegmentSlope(kTop - s2, kTop - r2);
    const float fr1 = static_cast<float>(r1), fr2 = static_cast<float>(r2);
    const float fs1 = static_cast<float>(s1), fs2 = static_cast<float>(s2);
    for (int32_t x = 0; x <= kTop; ++x) {
        const float fx = static_cast<float>(x);
        int32_t v;
        if (x < r1)
            v = StretchValue(lowSlope, 0.0f, 0.0f, fx);
        else if (x < r2)
            v = StretchValue(middleSlope, fr1, fs1, fx);
        else
            v = StretchValue(highSlope, fr2, fs2, fx);
        table[x] = StoreLevel<Pixel>(v);
    }
}

}  // namespace

int32_t StretchValue(float slope, float r, float s, float x)
{
    const double v = std::trunc((static_cast<double>(x) - r) * slope + s);
    // Values beyond the 32-bit range (from breakpoints far outside 0..255)
    // are held at its ends, and a NaN (only reachable through NaN arguments)
    // gives 0, so the conversion below is always defined.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

void ImageStretchTo(TGrayImage source, TGrayImage target, int32_t r1, int32_t r2, int32_t s1, int32_t s2)
{
    if (PixelCount(source) <= 0)
        return;
    uint8_t table[256];
    StretchTable(r1, r2, s1, s2, table);
    ImageMapLevelsTo(source, target, table);
}

void ImageStretchTo(TImage<uint16_t> source, TImage<uint16_t> target, int32_t r1, int32_t r2, int32_t s1, int32_t s2)
{
    if (PixelCount(source) <= 0)
        return;
    std::vector<uint16_t> table(65536);
    StretchTable(r1, r2, s1, s2, table.data());
    ImageMapLevelsTo(source, target, table.data());
}

void ImageStretch(TGrayImage image, int32_t r1, int32_t r2, int32_t s1, int32_t s2)
{
    ImageStretchTo(image, image, r1, r2, s1, s2);
}

TStretchLimits FindStretchLimits(const int64_t counts[256], int64_t maxCount, int32_t peakLevel, float plevel,
                                 int32_t mindist)
{
    // The threshold is an integer held in single precision; a product that is
    // not finite stays as it is, and IEEE comparison then decides.
    const float threshold = static_cast<float>(std::trunc(static_cast<double>(maxCount) * plevel));
    auto qualifies = [&](int32_t k) {
        return static_cast<double>(counts[k]) > threshold && std::abs(peakLevel - k) < mindist;
    };

    TStretchLimits limits{0, 0};
    for (int32_t k = 0; k < 256; ++k) {
        if (qualifies(k) && peakLevel > 0) {
            limits.r1 = k > 0 ? k - 1 : 0;
            break;
        }
    }
    for (int32_t k = 255; k >= 0; --k) {
        if (qualifies(k)) {
            limits.r2 = k + 1;
            break;
        }
    }
    return limits;
}

TStretchLimits FindStretchLimits(const THistStats& stats, float plevel, int32_t mindist)
{
    int64_t counts[256];
    std::copy(stats.counts, stats.counts + 256, counts);
    return FindStretchLimits(counts, stats.maxCount, stats.peakLevel, plevel, mindist);
}

void ImageStretchAutoTo(TGrayImage source, TGrayImage target, float plevel, int32_t mindist)
{
    THistStats stats;
    ImageHistStats(source, stats);
    const TStretchLimits limits = FindStretchLimits(stats, plevel, mindist);
    ImageStretchTo(source, target, limits.r1, limits.r2, 4, 250);
}

void ImageStretchAuto(TGrayImage image, float plevel, int32_t mindist)
{
    ImageStretchAutoTo(image, image, plevel, mindist);
}
