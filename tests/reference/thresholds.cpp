// Automatic threshold references, in scikit-image's arithmetic.
#include "reference_support.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace reference {

// No product fused with a sum, as in scikit-image's arithmetic.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

// The lowest and highest levels with pixels; false when there are none.
bool OccupiedLevels(const int64_t counts[256], int32_t* lo, int32_t* hi)
{
    *lo = 0;
    while (*lo <= 255 && counts[*lo] == 0)
        ++*lo;
    if (*lo > 255)
        return false;
    *hi = 255;
    while (counts[*hi] == 0)
        --*hi;
    return true;
}

}  // namespace

int32_t OtsuThreshold(const int64_t counts[256])
{
    int32_t lo, hi;
    if (!OccupiedLevels(counts, &lo, &hi))
        return 0;
    if (lo == hi)
        return lo;
    double best = 0.0;
    int32_t threshold = lo;
    for (int32_t t = lo; t < hi; ++t) {
        double w1 = 0.0, s1 = 0.0, w2 = 0.0, s2 = 0.0;
        for (int32_t k = lo; k <= t; ++k) {
            const double weighted = static_cast<double>(counts[k]) * k;
            w1 += static_cast<double>(counts[k]);
            s1 += weighted;
        }
        for (int32_t k = hi; k > t; --k) {
            const double weighted = static_cast<double>(counts[k]) * k;
            w2 += static_cast<double>(counts[k]);
            s2 += weighted;
        }
        const double m1 = s1 / w1, m2 = s2 / w2;
        const double square = (m1 - m2) * (m1 - m2);
        const double product = w1 * w2;
        const double variance = product * square;
        if (t == lo || variance > best) {
            best = variance;
            threshold = t;
        }
    }
    return threshold;
}

int32_t TriangleThreshold(const int64_t counts[256])
{
    int32_t lo, hi;
    if (!OccupiedLevels(counts, &lo, &hi))
        return 0;
    if (lo == hi)
        return lo;
    std::vector<int64_t> hist(counts + lo, counts + hi + 1);
    const int64_t bins = static_cast<int64_t>(hist.size());
    int64_t peak = std::max_element(hist.begin(), hist.end()) - hist.begin();
    const int64_t height = hist[static_cast<size_t>(peak)];
    const bool flip = peak < bins - 1 - peak;
    if (flip) {
        std::reverse(hist.begin(), hist.end());
        peak = bins - 1 - peak;
    }
    const int64_t width = peak;
    // height^2 + width^2 exactly: height < 2^63 and width < 256.
    const unsigned __int128 squares = static_cast<unsigned __int128>(height) * height + width * width;
    const double norm = std::sqrt(static_cast<double>(squares));
    const double h = static_cast<double>(height) / norm, w = static_cast<double>(width) / norm;
    int64_t level = 0;
    double longest = 0.0;
    for (int64_t x = 0; x < width; ++x) {
        const double a = h * static_cast<double>(x);
        const double b = w * static_cast<double>(hist[static_cast<size_t>(x)]);
        const double length = a - b;
        if (x == 0 || length > longest) {
            longest = length;
            level = x;
        }
    }
    if (flip)
        level = bins - 1 - level;
    return lo + static_cast<int32_t>(level);
}

double MeanThreshold(const int64_t counts[256])
{
    unsigned __int128 sum = 0, pixels = 0;
    for (int32_t k = 0; k < 256; ++k) {
        sum += static_cast<unsigned __int128>(counts[k]) * static_cast<unsigned __int128>(k);
        pixels += static_cast<unsigned __int128>(counts[k]);
    }
    return pixels == 0 ? std::numeric_limits<double>::quiet_NaN()
                       : static_cast<double>(sum) / static_cast<double>(pixels);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

}  // namespace reference
