// Automatic thresholds from level counts, in scikit-image's double-precision
// arithmetic, operation for operation (no product fused with a sum: the
// build turns contraction off everywhere).
#include "thresholds.h"
#include "wide_sum.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The levels present, lo .. hi, among `levels`; false when there are none.
bool LevelRange(const int64_t counts[], int32_t levels, int32_t& lo, int32_t& hi)
{
    lo = 0;
    while (lo < levels && counts[lo] == 0)
        ++lo;
    hi = levels - 1;
    while (hi > lo && counts[hi] == 0)
        --hi;
    return lo < levels;
}

}  // namespace

template <typename Pixel>
int32_t OtsuThresholdOf(const int64_t counts[kMaxLevel<Pixel> + 1])
{
    int32_t lo, hi;
    if (!LevelRange(counts, kMaxLevel<Pixel> + 1, lo, hi))
        return 0;
    if (lo == hi)
        return lo;
    // Running sums from hi down to each level k (index k - lo).
    std::vector<double> below(static_cast<size_t>(hi - lo + 1)), belowWeighted(below.size());
    double weight = 0.0, weighted = 0.0;
    for (int32_t k = hi; k >= lo; --k) {
        weight += static_cast<double>(counts[k]);
        weighted += static_cast<double>(counts[k]) * static_cast<double>(k);
        below[k - lo] = weight;
        belowWeighted[k - lo] = weighted;
    }
    // The threshold t splits lo .. t from t + 1 .. hi.
    double best = -1.0;
    int32_t threshold = lo;
    weight = 0.0;
    weighted = 0.0;
    for (int32_t t = lo; t < hi; ++t) {
        weight += static_cast<double>(counts[t]);
        weighted += static_cast<double>(counts[t]) * static_cast<double>(t);
        const double upperWeight = below[t + 1 - lo];
        const double difference = weighted / weight - belowWeighted[t + 1 - lo] / upperWeight;
        const double variance = weight * upperWeight * (difference * difference);
        if (variance > best) {
            best = variance;
            threshold = t;
        }
    }
    return threshold;
}

template <typename Pixel>
int32_t TriangleThresholdOf(const int64_t counts[kMaxLevel<Pixel> + 1])
{
    int32_t lo, hi;
    if (!LevelRange(counts, kMaxLevel<Pixel> + 1, lo, hi))
        return 0;
    if (lo == hi)
        return lo;
    int32_t peak = lo;
    for (int32_t k = lo + 1; k <= hi; ++k)
        if (counts[k] > counts[peak])
            peak = k;
    // Walking from the end of the longer tail towards the peak: level lo
    // upwards, or (the histogram reversed) level hi downwards.
    const bool reversed = peak - lo < hi - peak;
    const int32_t first = reversed ? hi : lo, step = reversed ? -1 : 1;
    const int64_t width = reversed ? hi - peak : peak - lo;
    const int64_t height = counts[peak];
    const TWideSum squares = WideProduct(static_cast<uint64_t>(height), static_cast<uint64_t>(height)) +
                             TWideSum(static_cast<uint64_t>(width * width));
    const double norm = std::sqrt(static_cast<double>(squares));
    const double slope = static_cast<double>(height) / norm, run = static_cast<double>(width) / norm;
    double best = -std::numeric_limits<double>::infinity();
    int32_t x = 0;
    for (int32_t i = 0; i < width; ++i) {
        const double length = slope * static_cast<double>(i) - run * static_cast<double>(counts[first + step * i]);
        if (length > best) {
            best = length;
            x = i;
        }
    }
    return first + step * x;
}

template <typename Pixel>
double MeanThresholdOf(const int64_t counts[kMaxLevel<Pixel> + 1])
{
    TWideSum sum = 0;
    uint64_t pixels = 0;
    for (int32_t k = 0; k <= kMaxLevel<Pixel>; ++k) {
        sum += WideProduct(static_cast<uint64_t>(counts[k]), static_cast<uint64_t>(k));
        pixels += static_cast<uint64_t>(counts[k]);
    }
    if (pixels == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(sum) / static_cast<double>(pixels);
}

template int32_t OtsuThresholdOf<uint8_t>(const int64_t[]);
template int32_t OtsuThresholdOf<uint16_t>(const int64_t[]);
template int32_t TriangleThresholdOf<uint8_t>(const int64_t[]);
template int32_t TriangleThresholdOf<uint16_t>(const int64_t[]);
template double MeanThresholdOf<uint8_t>(const int64_t[]);
template double MeanThresholdOf<uint16_t>(const int64_t[]);
