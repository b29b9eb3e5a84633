// The Gaussian blur: every mode against the reference, apart and in place,
// on every kernel path and at several thread counts, for per-axis sigmas
// whose windows are narrower and wider than the images, rows long enough to
// be computed in strips, and what the weights promise on their own.
#include "kernel_path_fixture.h"
#include "neighbourhood_check.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace {

struct TSigmas {
    double rows, cols, truncate;
};

TNeighbourhoodRoutine Gaussian(TSigmas s)
{
    return [s](TGrayImage source, TGrayImage target, TBorder border) {
        ImageGaussianTo(source, target, s.rows, s.cols, s.truncate, border);
    };
}

TNeighbourhoodRoutine ReferenceGaussian(TSigmas s)
{
    return [s](TGrayImage source, TGrayImage target, TBorder border) {
        reference::ImageGaussianTo(source, target, s.rows, s.cols, s.truncate, border);
    };
}

std::string Name(TSigmas s)
{
    return "gaussian " + std::to_string(s.rows) + " x " + std::to_string(s.cols) + " truncate " +
           std::to_string(s.truncate);
}

class GaussianModes : public KernelPathTest<TKernelPath> {};

TEST_P(GaussianModes, EveryModeMatchesTheReference)
{
    // Small sigmas (a centre weight of 2^16 or more), one axis alone, radii
    // from 1 to beyond the images, a short truncation.
    const TSigmas table[] = {{0.3, 0.3, 4}, {0.6, 1.1, 4}, {1, 0, 4}, {0, 2, 4}, {3.3, 1.7, 4}, {2, 5, 1.5}};
    for (const TSigmas& s : table)
        CheckNeighbourhoodRoutine(Gaussian(s), ReferenceGaussian(s), SmallShapes(), Name(s));
}

TEST_P(GaussianModes, LongRowsRunInStripsWithTheSameBytes)
{
    const TSigmas s{0.4, 1.3, 4};
    CheckNeighbourhoodRoutine(Gaussian(s), ReferenceGaussian(s), {{2, (1 << 18) + 5}}, Name(s) + " strips", {1, 2});
}

TEST_P(GaussianModes, FullLongRows)
{
    const TSigmas s{0.8, 2.5, 4};
    CheckNeighbourhoodRoutine(Gaussian(s), ReferenceGaussian(s), {{3, (1 << 18) + 1}, {2, (1 << 18) + 5}},
                              Name(s) + " strips", {1, 2});
}

TEST_P(GaussianModes, NearlyFlatWideWindowsMatchTheReference)
{
    // Samples so flat that the side weights, rounded to nearest, would add up
    // past the centre's share (radius 285), along each axis in turn.
    for (const TSigmas& s : {TSigmas{0, 1e6, 2.85e-4}, TSigmas{1e6, 0, 2.85e-4}})
        CheckNeighbourhoodRoutine(Gaussian(s), ReferenceGaussian(s), SmallShapes(), Name(s));
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, GaussianModes, AllKernelPaths(), KernelPathTestName);

TEST(GaussianRadius, IsTruncateTimesSigmaRoundedHalfUp)
{
    EXPECT_EQ(GaussianRadius(2, 4), 8);
    EXPECT_EQ(GaussianRadius(0.3, 4), 1);
    EXPECT_EQ(GaussianRadius(0.1, 4), 0);
    EXPECT_EQ(GaussianRadius(0.625, 4), 3);  // 2.5 + 0.5
    EXPECT_EQ(GaussianRadius(0, 4), 0);
    EXPECT_EQ(GaussianRadius(1024, 4), kMaxGaussianRadius);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (auto [sigma, truncate] : {std::pair{-1.0, 4.0}, {1.0, -1.0}, {nan, 4.0}, {1.0, inf}, {1025.0, 4.0}})
        EXPECT_THROW(GaussianRadius(sigma, truncate), std::invalid_argument) << sigma << " " << truncate;
    uint8_t pixel = 9;
    EXPECT_THROW(ImageGaussianTo(TGrayImage{&pixel, 1, 1}, TGrayImage{&pixel, 1, 1}, 2, -2, 4, TBorder{}),
                 std::invalid_argument);
    EXPECT_EQ(pixel, 9);
}

TEST(GaussianWeights, NoneIsNegativeWhereRoundingWouldOvershootTheUnit)
{
    // Rounded to nearest these sides sum past 2^16 (centres -10, -928, -28):
    // rounded down, every weight is >= 0 and they still sum to 2^17.
    for (const TSigmas& s : {TSigmas{1477, 1477, 1}, TSigmas{1e9, 1e9, 1e-6}, TSigmas{1e6, 1e6, 2.85e-4}}) {
        const std::vector<int64_t> w = reference::GaussianWeights(s.cols, s.truncate);
        EXPECT_EQ(static_cast<int32_t>(w.size()) - 1, GaussianRadius(s.cols, s.truncate)) << Name(s);
        int64_t sum = w[0];
        for (size_t k = 1; k < w.size(); ++k)
            sum += 2 * w[k];
        EXPECT_GE(w[0], 0) << Name(s);
        EXPECT_EQ(sum, 1 << 17) << Name(s);
    }
}

TEST(GaussianWeights, SumToTheUnitAndFollowTheSampledGaussian)
{
    for (double sigma : {0.3, 0.5, 1.0, 2.0, 7.5, 40.0}) {
        const std::vector<int64_t> w = reference::GaussianWeights(sigma, 4);
        int64_t sum = w[0];
        for (size_t k = 1; k < w.size(); ++k) {
            sum += 2 * w[k];
            EXPECT_LT(w[k], 1 << 16) << sigma;
            if (k > 1) {
                // The centre takes up the others' rounding, which may leave it below its neighbours.
                EXPECT_LE(w[k], w[k - 1]) << sigma;
            }
        }
        EXPECT_EQ(sum, 1 << 17) << sigma;
        // Within rounding of the normalised samples.
        const double ratio = std::exp(-0.5 / (sigma * sigma));
        if (w.size() > 1) {
            EXPECT_NEAR(static_cast<double>(w[1]) / static_cast<double>(w[0]), ratio, 2e-3 * w.size()) << sigma;
        }
    }
}

class GaussianLevels : public KernelPathTest<TKernelPath> {};

TEST_P(GaussianLevels, KeepsFlatImagesAndIsTheIdentityAtSigmaZero)
{
    // Independent of the reference: truncations that failed to cancel would
    // shift a flat image; sigma 0 must give back every pixel.
    const int32_t rows = 40, cols = 150;
    for (int level : {0, 1, 127, 128, 254, 255}) {
        for (TSigmas s : {TSigmas{0.7, 0.7, 4}, TSigmas{10, 10, 4}, TSigmas{30, 2, 4}}) {
            std::vector<uint8_t> pixels(rows * cols, static_cast<uint8_t>(level)), out(pixels.size());
            ImageGaussianTo(TGrayImage{pixels.data(), rows, cols}, TGrayImage{out.data(), rows, cols}, s.rows, s.cols,
                            s.truncate, TBorder{TBorderMode::Nearest, 0});
            EXPECT_EQ(out, pixels) << level << " " << Name(s);
        }
    }
    const std::vector<uint8_t> pixels = RandomPixels(rows * cols, 5);
    std::vector<uint8_t> out(pixels.size());
    ImageGaussianTo(TGrayImage{const_cast<uint8_t*>(pixels.data()), rows, cols}, TGrayImage{out.data(), rows, cols},
                    0, 0, 4, TBorder{TBorderMode::Reflect, 0});
    EXPECT_EQ(out, pixels);
}

TEST_P(GaussianLevels, WideFlatWindowsStayWithinTheirRoundingOffsets)
{
    // Side weights rounded to nearest would sum past 2^16 here (a negative
    // centre once gave level 150 for 100); rounded down, a flat image moves
    // no further than the rounding offsets of the widest windows allow.
    const int32_t rows = 6, cols = 9;
    for (TSigmas s : {TSigmas{1477, 1477, 1}, TSigmas{1e9, 1e9, 1e-6}, TSigmas{0, 1e6, 2.85e-4}}) {
        const int32_t drift = (GaussianRadius(s.rows, s.truncate) + GaussianRadius(s.cols, s.truncate)) / 512 + 1;
        for (int level : {0, 1, 100, 128, 200, 254, 255}) {
            std::vector<uint8_t> pixels(rows * cols, static_cast<uint8_t>(level)), out(pixels.size());
            ImageGaussianTo(TGrayImage{pixels.data(), rows, cols}, TGrayImage{out.data(), rows, cols}, s.rows, s.cols,
                            s.truncate, TBorder{TBorderMode::Nearest, 0});
            for (uint8_t v : out)
                ASSERT_LE(std::abs(v - level), drift) << level << " " << Name(s);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, GaussianLevels, AllKernelPaths(), KernelPathTestName);

}  // namespace
