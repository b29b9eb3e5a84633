// Automatic thresholds from the level counts of an image: 256 for 8-bit
// images, 65536 for 16-bit ones (the ...Of<Pixel> forms; the plain names are
// the 8-bit ones).
//
// Each gives the value scikit-image 0.19 gives for a uint8 or uint16 image
// with these counts (threshold_otsu, threshold_triangle, threshold_mean; its
// histogram of an integer image has one bin per level whatever nbins says), with its
// arithmetic: the histogram spans the levels from the lowest to the highest
// one present, counts become doubles, sums accumulate in the same order, and
// the first of equal maxima wins. counts are non-negative, with a total below
// 2^63 (a tiled image sums its tiles' counts). A histogram without pixels
// gives 0 from the first two and NaN from the mean, as numpy's mean of
// nothing is.
#ifndef VESK_THRESHOLDS_H
#define VESK_THRESHOLDS_H

#include <cstdint>

#include "image.h"

// Otsu's level t, the first that maximises the between-class variance
// w1 * w2 * (m1 - m2)^2 of the levels up to t and those above it: over the
// levels lo .. hi present, w1 and m1 * w1 are running sums from lo up (of
// count and of count * level, in doubles), w2 and m2 * w2 running sums from
// hi down, m1 and m2 their quotients, and the product is taken as
// (w1 * w2) * ((m1 - m2) * (m1 - m2)). An image of one level gives that level.
template <typename Pixel>
int32_t OtsuThresholdOf(const int64_t counts[kMaxLevel<Pixel> + 1]);

// The triangle method's level. Over the levels lo .. hi present, with the
// peak the first level of the highest count: when fewer levels lie below
// the peak than above it, the histogram is reversed (levels taken from hi
// down). With width the number of levels from the first one to the peak,
// and norm = sqrt(peak count^2 + width^2) (the sum exact, rounded once to a
// double), it returns the first level x of the width levels before the peak
// that maximises (peak count / norm) * x - (width / norm) * count(x), x
// counted from the first level, mapped back through the reversal. An image
// of one level gives that level (scikit-image raises an error there). Its
// integer square wraps for peak counts above 3037000499; this one is exact.
template <typename Pixel>
int32_t TriangleThresholdOf(const int64_t counts[kMaxLevel<Pixel> + 1]);

// The mean level: the exact sum of count * level, rounded once to a double,
// divided by the number of pixels as a double. numpy's sum is exact, and so
// equal to this, while the sum stays below 2^53.
template <typename Pixel>
double MeanThresholdOf(const int64_t counts[kMaxLevel<Pixel> + 1]);

inline int32_t OtsuThreshold(const int64_t counts[256]) { return OtsuThresholdOf<uint8_t>(counts); }
inline int32_t TriangleThreshold(const int64_t counts[256]) { return TriangleThresholdOf<uint8_t>(counts); }
inline double MeanThreshold(const int64_t counts[256]) { return MeanThresholdOf<uint8_t>(counts); }

#endif
