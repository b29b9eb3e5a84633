// Automatic threshold references, in scikit-image's arithmetic.
#include "reference_support.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace reference {

namespace {

// A non-negative total of products, exact in 32-bit limbs (no 128-bit type,
// which 32-bit targets lack), and its nearest double.
class TExactTotal {
public:
    // Splits each operand into two 32-bit limbs and adds the four partial products at limb offset
    // i + j. Each partial product is below 2^64, so it fits the value that Add carries. A single
    // product needs at most four limbs; the fifth takes the carries when products are summed.
    void AddProduct(uint64_t a, uint64_t b)
    {
        const uint32_t aLimbs[2] = {static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32)};
        const uint32_t bLimbs[2] = {static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32)};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                Add(static_cast<uint64_t>(aLimbs[i]) * bLimbs[j], i + j);
    }

    // True only when every limb is 0.
    bool Zero() const { return std::all_of(limbs_, limbs_ + kLimbs, [](uint32_t limb) { return limb == 0; }); }

    // The leading 64 bits, read bit by bit, and a last bit set when any bit
    // below them is: converting that rounds as the whole value does.
    double Nearest() const
    {
        // Finds the highest set bit. For a zero total, top stops at 0 and the result is ldexp(0,
        // 0) = 0.0.
        int top = kLimbs * 32 - 1;
        while (top > 0 && !Bit(top))
            --top;
        // Totals of 64 bits or fewer keep all their bits (lowest = 0). Longer ones keep their top
        // 64 bits, and every bit below lowest goes into the sticky test.
        const int lowest = std::max(top - 63, 0);
        uint64_t leading = 0;
        for (int bit = top; bit >= lowest; --bit)
            leading = (leading << 1) | (Bit(bit) ? 1 : 0);
        bool below = false;
        for (int bit = 0; bit < lowest; ++bit)
            below = below || Bit(bit);
        // The sticky bit lies below the 53-bit rounding point, so it only turns an exact tie into
        // "above the tie". The rounded result is then the nearest double of the full total.
        return std::ldexp(static_cast<double>(leading | (below ? 1 : 0)), lowest);
    }

private:
    static const int kLimbs = 5;

    // Adds value at the given limb and carries upward until nothing is left. A carry past the
    // fifth limb is dropped.
    void Add(uint64_t value, int limb)
    {
        for (; value != 0 && limb < kLimbs; ++limb) {
            value += limbs_[limb];
            limbs_[limb] = static_cast<uint32_t>(value);
            value >>= 32;
        }
    }
    bool Bit(int bit) const { return (limbs_[bit / 32] >> (bit % 32)) & 1; }

    uint32_t limbs_[kLimbs] = {};
};

// The lowest and highest levels with pixels; false when there are none.
bool OccupiedLevels(const int64_t counts[256], int32_t* lo, int32_t* hi)
{
    *lo = 0;
    // Skips empty levels from the bottom. lo reaches 256 only when all 256 counts are zero.
    while (*lo <= 255 && counts[*lo] == 0)
        ++*lo;
    if (*lo > 255)
        return false;
    *hi = 255;
    // Always stops at or above lo, because counts[lo] is nonzero.
    while (counts[*hi] == 0)
        --*hi;
    return true;
}

}  // namespace

// Returns 0 for an empty histogram and lo when only one level is occupied. Otherwise it tries each
// t in [lo, hi) and keeps the t with the largest w1 * w2 * (m1 - m2)^2. Class totals are rebuilt
// for every t.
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
        // The upper class is summed from hi downward. Order matters for double rounding, so keep
        // it when changing the loop.
        for (int32_t k = hi; k > t; --k) {
            const double weighted = static_cast<double>(counts[k]) * k;
            w2 += static_cast<double>(counts[k]);
            s2 += weighted;
        }
        const double m1 = s1 / w1, m2 = s2 / w2;
        const double square = (m1 - m2) * (m1 - m2);
        const double product = w1 * w2;
        const double variance = product * square;
        // t == lo seeds best even when its variance is 0. The strict > keeps the lowest t among
        // equal variances.
        if (t == lo || variance > best) {
            best = variance;
            threshold = t;
        }
    }
    return threshold;
}

// Crops the histogram to [lo, hi] and flips it when the peak is nearer the left end, so the long
// tail lies below the peak. It then picks the x in [0, width) with the largest h * x - w *
// hist[x]. Example: counts 1, 5, 2 at lo.. gives peak 1, no flip, width 1, so only x = 0 is tried
// and lo is returned.
int32_t TriangleThreshold(const int64_t counts[256])
{
    int32_t lo, hi;
    if (!OccupiedLevels(counts, &lo, &hi))
        return 0;
    if (lo == hi)
        return lo;
    std::vector<int64_t> hist(counts + lo, counts + hi + 1);
    const int64_t bins = static_cast<int64_t>(hist.size());
    // max_element returns the first of equal maxima.
    int64_t peak = std::max_element(hist.begin(), hist.end()) - hist.begin();
    const int64_t height = hist[static_cast<size_t>(peak)];
    const bool flip = peak < bins - 1 - peak;
    if (flip) {
        std::reverse(hist.begin(), hist.end());
        peak = bins - 1 - peak;
    }
    const int64_t width = peak;
    // height^2 + width^2 exactly: height < 2^63 and width < 256.
    TExactTotal squares;
    // The sum of squares is exact, and Nearest rounds it once before the square root.
    squares.AddProduct(static_cast<uint64_t>(height), static_cast<uint64_t>(height));
    squares.AddProduct(static_cast<uint64_t>(width), static_cast<uint64_t>(width));
    const double norm = std::sqrt(squares.Nearest());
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
    // Maps the chosen bin back through the flip before re-adding lo.
    if (flip)
        level = bins - 1 - level;
    return lo + static_cast<int32_t>(level);
}

// Builds exact totals of k * counts[k] and of counts[k]. It returns NaN when there are no pixels;
// otherwise it divides the two correctly rounded doubles.
double MeanThreshold(const int64_t counts[256])
{
    TExactTotal sum, pixels;
    for (int32_t k = 0; k < 256; ++k) {
        sum.AddProduct(static_cast<uint64_t>(counts[k]), static_cast<uint64_t>(k));
        pixels.AddProduct(static_cast<uint64_t>(counts[k]), 1);
    }
    return pixels.Zero() ? std::numeric_limits<double>::quiet_NaN() : sum.Nearest() / pixels.Nearest();
}

}  // namespace reference
