// Contrast stretching: the three-segment mapping and the automatic limits.
#include "test_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <limits>

namespace {

struct LevelMap {
    int32_t level, expected;
};

std::vector<uint8_t> Stretched(const std::vector<uint8_t>& pixels, int32_t r1, int32_t r2, int32_t s1, int32_t s2)
{
    return RunGuarded(1, static_cast<int32_t>(pixels.size()), pixels,
                      [&](TGrayImage image) { ImageStretch(image, r1, r2, s1, s2); });
}

// 10 x 10: 10 pixels at 50, 40 at 60, 30 at 70 and 20 at 200.
std::vector<uint8_t> PeakAt60()
{
    std::vector<uint8_t> pixels;
    for (auto run : {std::make_pair(50, 10), std::make_pair(60, 40), std::make_pair(70, 30), std::make_pair(200, 20)})
        pixels.insert(pixels.end(), static_cast<size_t>(run.second), static_cast<uint8_t>(run.first));
    return pixels;
}

}  // namespace

TEST(StretchValue, EvaluatesInDoubleAndTruncatesTowardZero)
{
    const float slope200Over6 = static_cast<float>(200.0 / 6.0);
    const struct {
        float slope, r, s, x;
        int32_t expected;
    } cases[] = {
        {0.5f, 10, 3, 20, 8},
        {slope200Over6, 0, 0, 3, 99},  // 99.9999962; in single precision it would be 100
        {0.5f, 0, 0, -3, -1},          // toward zero, not down
        {-0.75f, 0, 0, 2, -1},
        {2.0f, 100, -300, 0, -500},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StretchValue(c.slope, c.r, c.s, c.x), c.expected) << c.slope << " " << c.r << " " << c.s << " " << c.x;
}

TEST(StretchValue, ClampsIntoTheSigned32BitRange)
{
    const struct {
        float slope, r, s, x;
        int32_t expected;
    } cases[] = {
        {0.0f, 0, 2147483648.0f, 0, INT32_MAX},  // INT32_MAX as a float is 2^31
        {1.0f, 0, 0, 3e9f, INT32_MAX},
        {1e30f, 0, 0, 1, INT32_MAX},
        {1.0f, 0, 0, -3e9f, INT32_MIN},
        {-1e30f, 0, 0, 1, INT32_MIN},
        {0.0f, 0, -2147483648.0f, 0, INT32_MIN},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0, 1, 0},  // NaN in, a defined 0 out
        {std::numeric_limits<float>::infinity(), 1, 0, 1, 0},   // inf * 0 is NaN too
    };
    for (const auto& c : cases)
        EXPECT_EQ(StretchValue(c.slope, c.r, c.s, c.x), c.expected) << c.slope << " " << c.r << " " << c.s << " " << c.x;
}

TEST(ImageStretch, MapsLevelsAlongTheThreeSegments)
{
    const struct {
        int32_t r1, r2, s1, s2;
        std::vector<LevelMap> maps;
    } cases[] = {
        {100, 150, 50, 200, {{0, 0}, {1, 0}, {99, 49}, {100, 50}, {101, 53}, {149, 197}, {150, 200}, {200, 226}, {254, 254}, {255, 255}}},
        // r1 = 0 acts as 1.
        {0, 100, 0, 255, {{0, 0}, {1, 0}, {2, 2}, {50, 126}, {99, 252}, {100, 255}, {255, 255}}},
        {0, 0, 50, 200, {{0, 0}, {1, 200}, {2, 200}, {255, 255}}},
        // r1 > r2: r2 is raised to r1.
        {200, 100, 20, 240, {{10, 1}, {199, 19}, {200, 240}, {254, 254}, {255, 255}}},
        {100, 100, 50, 200, {{0, 0}, {99, 49}, {100, 200}, {101, 200}, {255, 254}}},
        // Single-precision slopes: 3 * single(200/6) and 100 + 251 * single(155/251).
        {6, 200, 200, 250, {{3, 99}}},
        {3, 4, 100, 100, {{1, 33}, {2, 66}, {3, 100}, {4, 100}, {255, 254}}},
        // Negative values wrap modulo 256.
        {10, 20, -10, 100, {{5, 251}, {10, 246}, {15, 45}, {20, 100}}},
        {-10, 100, 50, 200, {{0, 63}, {1, 65}, {50, 131}, {99, 198}, {100, 200}, {255, 254}}},
        {-300, -100, -50, -20, {{0, 57}, {1, 58}, {100, 134}, {254, 254}, {255, 255}}},
        // r2 > 255: no high segment.
        {50, 300, 0, 255, {{49, 0}, {100, 50}, {255, 209}}},
        // r2 = 255: level 255 takes s2, then the storing rule.
        {100, 255, 50, 200, {{99, 49}, {100, 50}, {101, 50}, {254, 199}, {255, 200}}},
        {100, 255, 50, -5, {{100, 50}, {254, 252}, {255, 251}}},
        {100, 255, 50, 300, {{254, 255}, {255, 255}}},
        {253, 255, 4, 250, {{100, 1}, {253, 4}, {254, 127}, {255, 250}}},
        // s1 = INT32_MAX is 2^31 in single precision: clamped to INT32_MAX, stored as 255.
        {1, 255, INT32_MAX, INT32_MAX, {{0, 0}, {1, 255}, {100, 255}, {255, 255}}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> levels, expected;
        for (const LevelMap& map : c.maps) {
            levels.push_back(static_cast<uint8_t>(map.level));
            expected.push_back(static_cast<uint8_t>(map.expected));
        }
        EXPECT_EQ(Stretched(levels, c.r1, c.r2, c.s1, c.s2), expected)
            << "breakpoints " << c.r1 << ", " << c.r2 << ", " << c.s1 << ", " << c.s2;
    }
}

TEST(FindStretchLimits, SearchesAroundThePeakWithStrictComparisons)
{
    std::vector<uint8_t> pixels = PeakAt60();
    THistStats stats;
    ImageHistStats(TGrayImage{pixels.data(), 10, 10}, stats);
    ASSERT_EQ(stats.maxCount, 40);
    ASSERT_EQ(stats.peakLevel, 60);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float plevel;
        int32_t mindist, r1, r2;
    } cases[] = {
        {0.2f, 20, 49, 71},  // threshold trunc(40 * single(0.2)) = 8
        {0.249f, 20, 49, 71},  // 9.96 truncates to 9, below the count 10 at level 50
        {0.25f, 20, 59, 71},   // threshold 10: a count of 10 does not exceed it
        {0.2f, 10, 59, 61},    // level 50 and 70 lie at distance 10, not below 10
        {0.2f, INT32_MAX, 49, 201},
        {1.0f, 20, 0, 0},
        {0.2f, 0, 0, 0},
        {0.2f, -5, 0, 0},
        {0.2f, INT32_MIN, 0, 0},
        // A negative threshold lets every count pass, zeros included.
        {-0.5f, 20, 40, 80},
        // Not finite: nothing exceeds NaN or +inf, everything exceeds -inf.
        {nan, 20, 0, 0},
        {inf, 20, 0, 0},
        {3e38f, 20, 0, 0},  // 1.2e40 is +inf in single precision
        {-inf, 20, 40, 80},
    };
    for (const auto& c : cases) {
        const TStretchLimits limits = FindStretchLimits(stats, c.plevel, c.mindist);
        EXPECT_EQ(limits.r1, c.r1) << "plevel " << c.plevel << " mindist " << c.mindist;
        EXPECT_EQ(limits.r2, c.r2) << "plevel " << c.plevel << " mindist " << c.mindist;
    }
}

// Only the upper search runs when the peak is level 0, whatever the counts say.
TEST(FindStretchLimits, PeakAtLevel0SkipsTheLowerSearch)
{
    THistStats stats{};
    stats.counts[5] = stats.counts[9] = 10;
    stats.maxCount = 10;
    stats.peakLevel = 0;
    const TStretchLimits limits = FindStretchLimits(stats, 0.5f, 20);
    EXPECT_EQ(limits.r1, 0);
    EXPECT_EQ(limits.r2, 10);
}

TEST(FindStretchLimits, EmptyHistogramFindsNothing)
{
    const THistStats stats{};
    for (float plevel : {0.2f, -1.0f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        const TStretchLimits limits = FindStretchLimits(stats, plevel, 20);
        EXPECT_EQ(limits.r1, 0) << plevel;
        EXPECT_EQ(limits.r2, 0) << plevel;
    }
}

TEST(ImageStretchAuto, StretchesBetweenTheFoundLimits)
{
    std::vector<uint8_t> peakAt0;
    peakAt0.insert(peakAt0.end(), 40, 0);
    peakAt0.insert(peakAt0.end(), 30, 10);
    peakAt0.insert(peakAt0.end(), 10, 20);
    const struct {
        const char* name;
        std::vector<uint8_t> pixels;
        int32_t rows, cols;
        float plevel;
        int32_t mindist;
        std::vector<LevelMap> maps;
    } cases[] = {
        {"peak 60", PeakAt60(), 10, 10, 0.2f, 20, {{50, 15}, {60, 126}, {70, 238}, {200, 253}}},
        {"peak 60, plevel 1", PeakAt60(), 10, 10, 1.0f, 20, {{50, 250}, {60, 251}, {70, 251}, {200, 253}}},
        {"peak 60, mindist 0", PeakAt60(), 10, 10, 0.2f, 0, {{50, 250}, {60, 251}, {70, 251}, {200, 253}}},
        // peakLevel 0: the lower search finds nothing.
        {"peak 0", peakAt0, 8, 10, 0.2f, 30, {{0, 0}, {10, 114}, {20, 237}}},
        // The upper search stops at 254, so r2 = 255.
        {"peak 254", {254, 254, 254, 100, 255}, 1, 5, 0.5f, 10, {{254, 127}, {100, 1}, {255, 250}}},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> stretched =
            RunGuarded(c.rows, c.cols, c.pixels, [&](TGrayImage image) { ImageStretchAuto(image, c.plevel, c.mindist); });
        std::vector<uint8_t> expected;
        for (uint8_t level : c.pixels) {
            const auto map = std::find_if(c.maps.begin(), c.maps.end(), [&](const LevelMap& m) { return m.level == level; });
            ASSERT_NE(map, c.maps.end()) << c.name << ": no expectation for level " << int(level);
            expected.push_back(static_cast<uint8_t>(map->expected));
        }
        EXPECT_EQ(stretched, expected) << c.name;
    }
}
