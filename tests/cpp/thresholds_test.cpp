// Automatic thresholds from level counts: the values scikit-image 0.19.3
// gives, the plain reference on random histograms, and counts beyond 32 bits.
#include "vesk.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Counts are int64_t so that single counts up to 2^62 and spikes up to 2^58 fit, as the tests
// below need.
typedef std::vector<int64_t> THistogram;

// Gives a 256-level histogram of zeros with each listed level set to its count; a level listed
// twice keeps its last count, and every level must lie in 0..255.
THistogram Sparse(std::initializer_list<std::pair<int, int64_t>> entries)
{
    THistogram counts(256, 0);
    for (const auto& entry : entries)
        counts[static_cast<size_t>(entry.first)] = entry.second;
    return counts;
}

// Fills every level k from 0 to 255 with count(k); for example, the sawtooth below gives level 40
// the count (40 % 37) * 13 + 1 = 40.
THistogram Formula(const std::function<int64_t(int64_t)>& count)
{
    THistogram counts(256);
    for (int64_t k = 0; k < 256; ++k)
        counts[static_cast<size_t>(k)] = count(k);
    return counts;
}

// Holds the three results together so that one comparison covers them all.
struct TThresholds {
    int32_t otsu, triangle;
    double mean;
};

// The routines receive only counts.data(), so the vector must hold the 256 counts that every
// caller here builds.
TThresholds ThresholdsOf(const THistogram& counts)
{
    return {OtsuThreshold(counts.data()), TriangleThreshold(counts.data()), MeanThreshold(counts.data())};
}

// The same three thresholds from the plain reference routines, for comparison with the library's.
TThresholds ReferenceThresholdsOf(const THistogram& counts)
{
    return {reference::OtsuThreshold(counts.data()), reference::TriangleThreshold(counts.data()),
            reference::MeanThreshold(counts.data())};
}

// Equal thresholds, the means to the bit.
::testing::AssertionResult Same(const TThresholds& actual, const TThresholds& expected)
{
    // memcmp compares the means bit for bit, so a NaN matches a NaN with the same bits, and 0.0
    // and -0.0 differ, where == would do the opposite.
    if (actual.otsu == expected.otsu && actual.triangle == expected.triangle &&
        std::memcmp(&actual.mean, &expected.mean, sizeof actual.mean) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "otsu " << actual.otsu << " triangle " << actual.triangle << " mean "
                                         << ::testing::PrintToString(actual.mean) << ", expected otsu "
                                         << expected.otsu << " triangle " << expected.triangle << " mean "
                                         << ::testing::PrintToString(expected.mean);
}

}  // namespace

// threshold_otsu, threshold_triangle and threshold_mean of scikit-image
// 0.19.3 on uint8 images with these histograms.
TEST(Thresholds, AsScikitImageGivesThem)
{
    std::vector<int64_t> flat(256, 1);
    // Worked case: one pixel at 3 and one at 9 give the mean (3 + 9) / 2 = 6.0, and Otsu splits
    // them at 3.
    const struct {
        const char* name;
        THistogram counts;
        TThresholds expected;
    } cases[] = {
        {"two levels", Sparse({{3, 1}, {9, 1}}), {3, 4, 6.0}},
        {"two adjacent levels", Sparse({{100, 5}, {101, 7}}), {100, 100, 100.58333333333333}},
        {"bimodal", Sparse({{10, 50}, {11, 80}, {12, 60}, {200, 40}, {201, 90}, {202, 30}}), {12, 199, 97.85714285714286}},
        {"long right tail", Sparse({{5, 1000}, {6, 400}, {7, 200}, {30, 50}, {90, 10}, {250, 1}}),
         {30, 8, 6.893437688139675}},
        {"long left tail", Sparse({{0, 3}, {100, 20}, {200, 500}, {240, 900}, {241, 800}}),
         {200, 239, 229.7795771479982}},
        {"equal peaks", Sparse({{20, 9}, {60, 9}, {61, 2}, {140, 9}}), {61, 21, 72.48275862068965}},
        {"every level once", flat, {127, 1, 127.5}},
        {"two top levels", Sparse({{254, 2}, {255, 11}}), {254, 254, 254.84615384615384}},
        {"quadratic residues", Formula([](int64_t k) { return (k * k * 7 + 3 * k) % 101; }),
         {126, 25, 128.07388588088295}},
        {"sawtooth", Formula([](int64_t k) { return (k % 37) * 13 + 1; }), {129, 37, 132.50787434660572}},
        {"hill", Formula([](int64_t k) { return k * (255 - k) / 64; }), {127, 128, 127.5}},
    };
    // Both the library and the reference are held to the scikit-image values, so the two also
    // agree with each other on these cases.
    for (const auto& c : cases) {
        EXPECT_TRUE(Same(ThresholdsOf(c.counts), c.expected)) << c.name;
        EXPECT_TRUE(Same(ReferenceThresholdsOf(c.counts), c.expected)) << c.name << " (reference)";
    }
}

TEST(Thresholds, OneLevelGivesThatLevelAndNoPixelsGiveZeroAndNaN)
{
    for (int level : {0, 1, 77, 254, 255}) {
        // With a count of 2^62, the weighted sum 255 * 2^62 goes past 2^63, so the top levels also
        // test that the mean does not overflow.
        for (int64_t count : {int64_t{1}, int64_t{12345}, int64_t{1} << 62}) {
            const TThresholds t = ThresholdsOf(Sparse({{level, count}}));
            EXPECT_EQ(t.otsu, level);
            EXPECT_EQ(t.triangle, level);
            EXPECT_EQ(t.mean, level);
        }
    }
    // With no pixels the total is zero, so the mean is 0 / 0, and the two levels fall back to 0.
    const TThresholds none = ThresholdsOf(THistogram(256, 0));
    EXPECT_EQ(none.otsu, 0);
    EXPECT_EQ(none.triangle, 0);
    EXPECT_TRUE(std::isnan(none.mean));
}

TEST(Thresholds, MatchTheReferenceOnRandomHistograms)
{
    // The fixed seed makes every trial repeat from run to run.
    std::mt19937_64 random(42);
    auto pick = [&](int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(random); };
    for (int trial = 0; trial < 3000; ++trial) {
        // Dense or sparse, small counts or counts up to 2^52 (a tiled
        // image's), levels spread anywhere or bunched in a short range.
        THistogram counts(256, 0);
        // most is a power of two from 2 up to 2^52, which bounds each count drawn below.
        const int64_t most = int64_t{1} << pick(1, 52);
        // hi is clamped at 255, so the range can shrink to a single level when lo is near the top.
        const int64_t lo = pick(0, 255), hi = std::min<int64_t>(255, lo + pick(0, 255));
        // filled out of 40 sets the chance that a level in range gets a count; for example, filled
        // 10 fills about a quarter of them.
        const int64_t filled = pick(1, 40);
        for (int64_t k = lo; k <= hi; ++k)
            if (pick(1, 40) <= filled)
                counts[static_cast<size_t>(k)] = pick(0, most);
        // Every fifth trial gets one level at 64 * most, up to 2^58, far above the rest.
        if (trial % 5 == 0)
            counts[static_cast<size_t>(pick(lo, hi))] = most * 64;  // a spike
        EXPECT_TRUE(Same(ThresholdsOf(counts), ReferenceThresholdsOf(counts))) << "trial " << trial;
    }
}

// Doubles scale exactly by powers of two, so the Otsu level and the mean of
// counts scaled by 2^k are those of the counts themselves; the mean is the
// exact quotient rounded once.
TEST(Thresholds, CountsBeyond32Bits)
{
    const THistogram counts = Sparse({{10, 50}, {11, 80}, {12, 60}, {90, 7}, {200, 40}, {201, 90}, {202, 30}});
    const TThresholds small = ThresholdsOf(counts);
    // Even at shift 52 the largest count, 90 << 52, stays below 2^59.
    for (int shift : {20, 31, 32, 40, 52}) {
        THistogram scaled = counts;
        for (int64_t& count : scaled)
            count <<= shift;
        const TThresholds large = ThresholdsOf(scaled);
        // Only Otsu and the mean are compared with the unscaled results; the triangle level is
        // checked only against the reference.
        EXPECT_EQ(large.otsu, small.otsu) << shift;
        EXPECT_EQ(large.mean, small.mean) << shift;
        EXPECT_TRUE(Same(large, ReferenceThresholdsOf(scaled))) << shift;
    }
    // Sums of 70 bits, and a mean far below one level.
    EXPECT_EQ(MeanThreshold(Sparse({{254, int64_t{1} << 61}, {255, int64_t{1} << 61}}).data()), 254.5);
    // A total of 2^62 pixels whose weighted sum is only 255 gives the mean 255 / 2^62 exactly.
    EXPECT_EQ(MeanThreshold(Sparse({{0, (int64_t{1} << 62) - 1}, {255, 1}}).data()), std::ldexp(255.0, -62));
    // A peak count whose square leaves 64 bits.
    const THistogram tall = Sparse({{0, 5}, {1, int64_t{1} << 40}, {2, int64_t{1} << 35}, {3, 1000}, {9, 1}});
    EXPECT_TRUE(Same(ThresholdsOf(tall), ReferenceThresholdsOf(tall)));
}
