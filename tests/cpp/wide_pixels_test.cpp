// The point and two-image routines on 16-bit pixels against their formulas,
// on every kernel path and at several thread counts: lengths around the
// register widths, starts off the 64-byte boundaries, the levels at both ends
// of the type and around the 8-bit range, apart and in place.
#include "kernel_path_fixture.h"
#include "vesk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Both ends of the 16-bit range, the values around the 8-bit limit, and those around 32767 /
// 32768.
const uint16_t kEdgeLevels[] = {0, 1, 2, 254, 255, 256, 257, 32767, 32768, 65533, 65534, 65535};

// Levels drawn from the edge values and from the whole range (or, for
// narrow, from 0..1023 only: an image spanning part of the 16 bits).
std::vector<uint16_t> Levels(size_t n, uint32_t seed, bool narrow)
{
    // The seed fixes the draw, so each call with a given seed gives the same levels.
    std::mt19937 random(seed);
    std::vector<uint16_t> levels(n);
    // In the full-range case, a third of the draws pick an edge level and the rest keep the low 16
    // bits of a 32-bit draw.
    for (uint16_t& level : levels)
        level = narrow ? static_cast<uint16_t>(random() % 1024)
                       : random() % 3 == 0 ? kEdgeLevels[random() % std::size(kEdgeLevels)]
                                           : static_cast<uint16_t>(random());
    return levels;
}

// Lengths that end inside, on and past whole 16-, 32- and 64-byte registers.
const int32_t kLengths[] = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200, 1001};

using TPixelModel = std::function<int32_t(int32_t p)>;

// routine(source, target) against model on every length, start and thread count.
template <typename Routine>
void CheckPointRoutine(const std::string& what, Routine routine, const TPixelModel& model, bool maskResult = false)
{
    // The seed goes up for every buffer, so each combination of threads, length, start and range
    // sees different levels.
    uint32_t seed = 3;
    for (int32_t threads : {1, 2, 3, 7}) {
        SetThreadCount(threads, true);
        for (int32_t n : kLengths) {
            // Starts 1 and 5 move the first pixel away from where the vector's storage begins.
            for (int32_t start : {0, 1, 5}) {
                for (bool narrow : {false, true}) {
                    std::vector<uint16_t> memory = Levels(static_cast<size_t>(start + n), seed++, narrow);
                    const TImage<uint16_t> source{memory.data() + start, 1, n};
                    // Both targets start as a fixed pattern rather than zeros; 0xEE (238) differs
                    // from both mask values, 0 and 255.
                    std::vector<uint8_t> bytes(static_cast<size_t>(start + n), 0xEE);
                    std::vector<uint16_t> wide(static_cast<size_t>(start + n), 0xEEEE);
                    // Each routine lambda writes to only one of the two targets and ignores the
                    // other.
                    routine(source, TGrayImage{bytes.data() + start, 1, n}, TImage<uint16_t>{wide.data() + start, 1, n});
                    for (int32_t i = 0; i < n; ++i) {
                        const int32_t p = source.imptr[i];
                        // Mask routines are read from the 8-bit target and all others from the
                        // 16-bit one.
                        const int32_t actual = maskResult ? bytes[static_cast<size_t>(start + i)]
                                                          : wide[static_cast<size_t>(start + i)];
                        ASSERT_EQ(actual, model(p)) << what << ": pixel " << i << " of " << n << " at " << p
                                                    << ", start " << start << ", " << threads << " threads";
                    }
                    // The in-place check runs only for 16-bit results, since a mask cannot share
                    // its buffer with the 16-bit source.
                    if (!maskResult) {
                        // In place gives the same pixels.
                        std::vector<uint16_t> inPlace(memory);
                        const TImage<uint16_t> image{inPlace.data() + start, 1, n};
                        routine(image, TGrayImage{bytes.data() + start, 1, n}, image);
                        // The in-place result must equal, pixel by pixel from start on, what the
                        // separate target received.
                        ASSERT_TRUE(std::equal(inPlace.begin() + start, inPlace.end(), wide.begin() + start)) << what;
                    }
                }
            }
        }
    }
    // Resets the thread count to 0, so the last count used here does not carry over.
    SetThreadCount(0);
}

class WidePixels : public KernelPathTest<TKernelPath> {};

TEST_P(WidePixels, PointRoutinesFollowTheirFormulas)
{
    // The thresholds include values outside the pixel range: -5 marks every pixel 255, and 65536
    // and 70000 mark none.
    for (int32_t t : {-5, 0, 1, 255, 256, 257, 65535, 65536, 70000})
        CheckPointRoutine(
            "threshold " + std::to_string(t),
            [t](TImage<uint16_t> s, TGrayImage mask, TImage<uint16_t>) { ImageThresholdTo(s, mask, t); },
            [t](int32_t p) { return p >= t ? 255 : 0; }, true);
    // When t1 > t2, as in {256, 255}, no pixel passes unchanged: p < 256 gives 0 and every other p
    // gives 65535; {65536, -1} sends every pixel to 0.
    for (auto [t1, t2] : {std::pair{0, 65535}, {256, 255}, {1, 65534}, {1000, 60000}, {65536, -1}, {300, 100}})
        CheckPointRoutine(
            "threshold2 " + std::to_string(t1) + " " + std::to_string(t2),
            [t1 = t1, t2 = t2](TImage<uint16_t> s, TGrayImage, TImage<uint16_t> w) { ImageThreshold2To(s, w, t1, t2); },
            [t1 = t1, t2 = t2](int32_t p) { return p < t1 ? 0 : p > t2 ? 65535 : p; });
    // The offset wraps modulo 65536, so 65535 + 1 gives 0.
    for (uint16_t b : {0, 1, 255, 256, 65535})
        CheckPointRoutine(
            "offset " + std::to_string(b),
            [b](TImage<uint16_t> s, TGrayImage, TImage<uint16_t> w) { ImageOffsetTo<uint16_t>(s, w, b); },
            [b](int32_t p) { return (p + b) % 65536; });
    // The product is taken in 64 bits because 65535 * 65535 exceeds int32; for example, a = 257, b
    // = 65535, p = 1 gives 65792 % 65536 = 256.
    for (auto [a, b] : {std::pair<uint16_t, uint16_t>{3, 1}, {257, 65535}, {65535, 0}})
        CheckPointRoutine(
            "linscale " + std::to_string(a) + " " + std::to_string(b),
            [a = a, b = b](TImage<uint16_t> s, TGrayImage, TImage<uint16_t> w) { ImageLinScaleTo<uint16_t>(s, w, a, b); },
            [a = a, b = b](int32_t p) { return static_cast<int32_t>((int64_t{a} * p + b) % 65536); });
}

// The stretch's level at x, as its doc states it for top = 65535 (slopes in
// single precision, the rest in double, top and above store top).
int32_t StretchModel(int64_t r1, int64_t r2, int64_t s1, int64_t s2, int32_t x)
{
    // An r1 of 0 becomes 1, and r2 is raised to at least r1, so the case {300, 100} has an empty
    // middle segment.
    r1 = r1 == 0 ? 1 : r1;
    r2 = std::max(r1, r2);
    // Each slope is formed in double, rounded to float and widened back; a zero run gives slope 0.
    auto slope = [](int64_t rise, int64_t run) {
        return run == 0 ? 0.0 : static_cast<double>(static_cast<float>(static_cast<double>(rise) / static_cast<double>(run)));
    };
    // Worked example: for {1000, 60000, 300, 65000} and x = 500, float(0.3) is a little above 0.3,
    // so 500 times it is 150.0000059... and truncates to 150. A negative r1 makes the first
    // segment unreachable.
    const double v = x < r1   ? std::trunc(x * slope(s1, r1))
                     : x < r2 ? std::trunc((x - r1) * slope(s2 - s1, r2 - r1) + static_cast<double>(s1))
                              : std::trunc((x - r2) * slope(65535 - s2, 65535 - r2) + static_cast<double>(s2));
    // Values at or above 65535 store 65535; any other value keeps its low 16 bits, so -1 would
    // store 65535.
    return v >= 65535.0 ? 65535 : static_cast<int32_t>(static_cast<int64_t>(v) & 0xFFFF);
}

TEST_P(WidePixels, StretchFollowsItsSegmentsToTheTopLevel)
{
    for (auto [r1, r2, s1, s2] : {std::tuple{1000, 60000, 300, 65000}, {256, 257, 0, 65535}, {0, 255, 0, 255},
                                  {-5000, 65535, 10, 20}, {65534, 65535, 1, 65535}, {300, 100, 7, 9}})
        CheckPointRoutine(
            "stretch " + std::to_string(r1) + " " + std::to_string(r2),
            [=](TImage<uint16_t> s, TGrayImage, TImage<uint16_t> w) { ImageStretchTo(s, w, r1, r2, s1, s2); },
            [=](int32_t p) { return StretchModel(r1, r2, s1, s2, p); });
}

TEST_P(WidePixels, EqualizeMapsEachLevelByItsCumulativeCount)
{
    for (int32_t n : kLengths) {
        for (bool narrow : {false, true}) {
            std::vector<uint16_t> levels = Levels(static_cast<size_t>(n), static_cast<uint32_t>(n) + 7, narrow);
            std::vector<int64_t> counts(65536, 0);
            for (uint16_t level : levels)
                ++counts[level];
            // The scale is 65535 / n rounded to float; for n = 1, a single pixel's cumulative
            // count of 1 maps to 65535.
            const float scale = static_cast<float>(65535.0 / n);
            for (int32_t threads : {1, 3}) {
                SetThreadCount(threads, true);
                std::vector<uint16_t> result(levels.size());
                ImageHistogramEqualizeTo(TImage<uint16_t>{levels.data(), 1, n}, TImage<uint16_t>{result.data(), 1, n});
                for (size_t i = 0; i < levels.size(); ++i) {
                    int64_t atOrBelow = 0;
                    // Sums the counts of every level up to and including this pixel's level.
                    for (int32_t k = 0; k <= levels[i]; ++k)
                        atOrBelow += counts[static_cast<size_t>(k)];
                    const double level = static_cast<double>(atOrBelow) * scale;
                    // The expected level is the product truncated, with anything from 65535 up
                    // clamped to 65535.
                    ASSERT_EQ(result[i], level >= 65535.0 ? 65535 : static_cast<int32_t>(level)) << n << " pixels";
                }
            }
        }
    }
    SetThreadCount(0);
}

TEST_P(WidePixels, LiftAndMaxSeeTheBrightestPixel)
{
    for (int32_t n : kLengths) {
        for (uint16_t brightest : {0, 1, 255, 256, 40000, 65535}) {
            // Capping every level at brightest and then placing brightest in the middle makes it
            // exactly the image maximum.
            std::vector<uint16_t> levels = Levels(static_cast<size_t>(n), static_cast<uint32_t>(n), true);
            for (uint16_t& level : levels)
                level = std::min(level, brightest);
            levels[static_cast<size_t>(n / 2)] = brightest;
            for (int32_t threads : {1, 3}) {
                SetThreadCount(threads, true);
                const TImage<uint16_t> image{levels.data(), 1, n};
                EXPECT_EQ(ImageMax(image), brightest) << n << " pixels";
                std::vector<uint16_t> lifted(levels.size());
                ImageLiftTo(image, TImage<uint16_t>{lifted.data(), 1, n});
                for (size_t i = 0; i < levels.size(); ++i)
                    ASSERT_EQ(lifted[i], levels[i] + 65535 - brightest) << n << " pixels";
            }
        }
    }
    SetThreadCount(0);
}

TEST_P(WidePixels, CombineSaturatesAtBothEnds)
{
    // Each op is paired with its formula; the capture-free lambdas convert to the function
    // pointers.
    const struct {
        TCombineOp op;
        int32_t (*model)(int32_t a, int32_t b);
    } kOps[] = {
        {TCombineOp::Add, [](int32_t a, int32_t b) { return std::min(a + b, 65535); }},
        {TCombineOp::Subtract, [](int32_t a, int32_t b) { return std::max(a - b, 0); }},
        {TCombineOp::AbsDiff, [](int32_t a, int32_t b) { return std::abs(a - b); }},
        {TCombineOp::Or, [](int32_t a, int32_t b) { return a | b; }},
        {TCombineOp::Xor, [](int32_t a, int32_t b) { return a ^ b; }},
        {TCombineOp::And, [](int32_t a, int32_t b) { return a & b; }},
    };
    uint32_t seed = 11;
    for (const auto& op : kOps) {
        for (int32_t threads : {1, 2, 7}) {
            SetThreadCount(threads, true);
            for (int32_t n : kLengths) {
                const std::vector<uint16_t> a = Levels(static_cast<size_t>(n), seed++, false);
                const std::vector<uint16_t> b = Levels(static_cast<size_t>(n), seed++, false);
                // apart gets the result in a separate buffer, inPlace overwrites the first
                // operand, and second is a copy of b.
                std::vector<uint16_t> apart(a.size()), inPlace(a), second(b);
                // The first operand is a copy, so a keeps the values the formula is checked
                // against.
                std::vector<uint16_t> aCopy(a);
                ImageCombineTo(TImage<uint16_t>{aCopy.data(), 1, n}, TImage<uint16_t>{second.data(), 1, n}, op.op,
                               TImage<uint16_t>{apart.data(), 1, n});
                ImageCombineTo(TImage<uint16_t>{inPlace.data(), 1, n}, TImage<uint16_t>{second.data(), 1, n}, op.op,
                               TImage<uint16_t>{inPlace.data(), 1, n});
                for (size_t i = 0; i < a.size(); ++i) {
                    ASSERT_EQ(apart[i], op.model(a[i], b[i])) << static_cast<int>(op.op) << " at " << i << " of " << n;
                    ASSERT_EQ(inPlace[i], apart[i]) << static_cast<int>(op.op) << " in place";
                }
                // b written over itself, shifted by one pixel: read before it is overwritten, as memmove.
                if (n > 1) {
                    // The extra element lets a target that starts one pixel later still hold all n
                    // pixels.
                    std::vector<uint16_t> shifted(b);
                    shifted.push_back(0);
                    // Writing pixel i overwrites source pixel i + 1, so the result is right only
                    // if each source pixel is read before it is overwritten.
                    ImageCombineTo(TImage<uint16_t>{aCopy.data(), 1, n}, TImage<uint16_t>{shifted.data(), 1, n}, op.op,
                                   TImage<uint16_t>{shifted.data() + 1, 1, n});
                    for (size_t i = 0; i < a.size(); ++i)
                        ASSERT_EQ(shifted[i + 1], op.model(a[i], b[i])) << "overlapping, " << n << " pixels";
                }
            }
        }
    }
    SetThreadCount(0);
}

TEST_P(WidePixels, LevelCountsCountEveryLevel)
{
    // 70001 pixels exceed the 65536 levels, so at least one level must be counted more than once.
    for (int32_t n : {0, 1, 2, 3, 1001, 70001}) {
        for (bool narrow : {false, true}) {
            const std::vector<uint16_t> levels = Levels(static_cast<size_t>(n), static_cast<uint32_t>(n) + narrow, narrow);
            std::vector<int64_t> expected(65536, 0);
            for (uint16_t level : levels)
                ++expected[level];
            for (int32_t threads : {1, 2, 3, 7}) {
                SetThreadCount(threads, true);
                // Counts start at -1, so every level, including those with no pixels, must be
                // written, with zero where no pixel has it.
                std::vector<int64_t> counts(65536, -1);
                // The cast only removes const to build the image; the test then expects the level
                // vector to be left alone.
                ImageLevelCounts(TImage<uint16_t>{const_cast<uint16_t*>(levels.data()), 1, n}, counts.data());
                ASSERT_EQ(counts, expected) << n << " pixels, " << threads << " threads";
            }
        }
    }
    SetThreadCount(0);
}

// Runs every WidePixels test once for each kernel path.
INSTANTIATE_TEST_SUITE_P(KernelPaths, WidePixels, AllKernelPaths(), KernelPathTestName);

}  // namespace
