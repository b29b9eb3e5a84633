// Contrast stretch references, written from the definition: the polyline
// through (0, 0), (r1, s1), (r2, s2), (255, 255), evaluated level by level
// for every pixel, and the automatic stretch's searches around the peak.
#include "reference_support.h"

#include <cmath>
#include <cstdlib>

namespace reference {

namespace {

// One straight piece of the polyline: the levels from `start` on, rising
// from `height` with the slope that its two ends give.
struct Segment {
    int64_t start, height;
    float slope;
};

// The rise over the run in double precision, kept in single precision; a
// piece without run has slope 0 (no level is stretched along it but r2 = 255
// itself, at distance 0).
Segment Between(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    const int64_t run = x1 - x0;
    if (run == 0)
        return Segment{x0, y0, 0.0f};
    return Segment{x0, y0, static_cast<float>(static_cast<double>(y1 - y0) / static_cast<double>(run))};
}

// The stored level of x on a segment: (x - start) * slope + height in double
// precision from the single-precision operands, truncated toward zero; a
// value held within the signed 32-bit range (NaN as 0) keeps its low byte,
// and everything from 255 up stores 255.
uint8_t LevelOn(const Segment& segment, int32_t x)
{
    const double from = static_cast<float>(segment.start), height = static_cast<float>(segment.height);
    const double value = std::trunc((static_cast<double>(x) - from) * static_cast<double>(segment.slope) + height);
    if (value >= 255.0)
        return 255;
    int64_t whole;
    if (std::isnan(value))
        whole = 0;
    else if (value <= static_cast<double>(INT32_MIN))
        whole = INT32_MIN;
    else
        whole = static_cast<int64_t>(value);
    return static_cast<uint8_t>(((whole % 256) + 256) % 256);
}

}  // namespace

void ImageStretch(TGrayImage image, int32_t r1, int32_t r2, int32_t s1, int32_t s2)
{
    // The breakpoints as the routine takes them: r1 = 0 as 1, r2 below r1 as r1.
    const int64_t first = r1 == 0 ? 1 : r1;
    const int64_t second = r2 < first ? first : r2;
    const Segment pieces[3] = {Between(0, 0, first, s1), Between(first, s1, second, s2),
                               Between(second, s2, 255, 255)};
    std::vector<uint8_t> scratch = Clone(image);
    for (uint8_t& pixel : scratch) {
        const int32_t x = pixel;
        const Segment& piece = x < first ? pieces[0] : x < second ? pieces[1] : pieces[2];
        pixel = LevelOn(piece, x);
    }
    CopyBack(scratch, image);
}

void FindStretchLimits(const THistStats& stats, float plevel, int32_t mindist, int32_t& r1, int32_t& r2)
{
    // A level qualifies when its count exceeds trunc(peak count * plevel),
    // held in single precision, and it lies closer than mindist to the peak.
    const float bar = static_cast<float>(std::trunc(static_cast<double>(stats.maxCount) * plevel));
    std::vector<int32_t> qualifying;
    for (int32_t level = 0; level < 256; ++level)
        if (static_cast<double>(stats.counts[level]) > static_cast<double>(bar) &&
            std::abs(level - stats.peakLevel) < mindist)
            qualifying.push_back(level);
    r1 = 0;
    r2 = 0;
    if (qualifying.empty())
        return;
    // The lower breakpoint is searched only when the peak is above level 0.
    if (stats.peakLevel > 0)
        r1 = qualifying.front() > 0 ? qualifying.front() - 1 : 0;
    r2 = qualifying.back() + 1;
}

void ImageStretchAuto(TGrayImage image, float plevel, int32_t mindist)
{
    THistStats stats;
    reference::ImageHistStats(image, stats);
    int32_t r1, r2;
    reference::FindStretchLimits(stats, plevel, mindist, r1, r2);
    reference::ImageStretch(image, r1, r2, 4, 250);
}

}  // namespace reference
