// Histogram statistics and equalisation.
#include "test_pixels.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Takes the pixels by value so the image points at a buffer owned for the call.
THistStats StatsOf(std::vector<uint8_t> pixels, int32_t rows, int32_t cols)
{
    THistStats stats;
    std::memset(&stats, 0x7F, sizeof stats);  // every word must be overwritten
    ImageHistStats(TGrayImage{pixels.data(), rows, cols}, stats);
    return stats;
}

// Each level k repeated repeats[k] times, in level order.
std::vector<uint8_t> LevelRuns(const std::vector<int32_t>& repeats)
{
    std::vector<uint8_t> pixels;
    // A zero entry adds no pixels, and that level's count stays 0.
    for (size_t k = 0; k < repeats.size(); ++k)
        pixels.insert(pixels.end(), static_cast<size_t>(repeats[k]), static_cast<uint8_t>(k));
    return pixels;
}

struct Summary {
    int32_t minCount, maxCount, meanCount, minLevel, peakLevel;
    bool operator==(const Summary& other) const
    {
        // memcmp compares the five int32_t fields only while the struct has no padding or other
        // members.
        return std::memcmp(this, &other, sizeof *this) == 0;
    }
};

// Lets gtest print both summaries when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Summary& s)
{
    return out << "{min " << s.minCount << " max " << s.maxCount << " mean " << s.meanCount << " minLevel "
               << s.minLevel << " peak " << s.peakLevel << "}";
}

Summary SummaryOf(const THistStats& stats)
{
    return Summary{stats.minCount, stats.maxCount, stats.meanCount, stats.minLevel, stats.peakLevel};
}

}  // namespace

TEST(ImageHistStats, CountsEveryLevel)
{
    const THistStats stats = StatsOf({0, 0, 255, 7, 7, 7}, 2, 3);
    for (int k = 0; k < 256; ++k)
        EXPECT_EQ(stats.counts[k], k == 0 ? 2 : k == 7 ? 3 : k == 255 ? 1 : 0) << "level " << k;
}

TEST(ImageHistStats, TiesGoToTheLowerLevel)
{
    // Traced: twice holds 512 pixels, so the mean is 512 / 256 = 2, with the minimum 1 at level 5
    // and the maximum 3 at level 9. In the first case 10 and 20 tie at 5 and the peak is 10, while
    // level 0 is the lowest empty level. 511 pixels truncate to a mean of 1.
    std::vector<int32_t> twice(256, 2);
    twice[5] = 1;
    twice[9] = 3;
    std::vector<int32_t> allButTwo(256, 1);
    allButTwo[10] = allButTwo[20] = 0;
    const struct {
        const char* name;
        std::vector<uint8_t> pixels;
        int32_t rows, cols;
        Summary expected;
    } cases[] = {
        {"five 20s then five 10s", {20, 20, 20, 20, 20, 10, 10, 10, 10, 10}, 1, 10, {0, 5, 0, 0, 10}},
        {"each level once", LevelRuns(std::vector<int32_t>(256, 1)), 16, 16, {1, 1, 1, 0, 0}},
        {"twice, 5 once, 9 three times", LevelRuns(twice), 16, 32, {1, 3, 2, 5, 9}},
        {"all levels but 10 and 20", LevelRuns(allButTwo), 2, 127, {0, 1, 0, 10, 0}},
        {"one pixel", {200}, 1, 1, {0, 1, 0, 0, 200}},
        {"511 pixels", std::vector<uint8_t>(511, 3), 7, 73, {0, 511, 1, 0, 3}},
        {"512 pixels", std::vector<uint8_t>(512, 3), 8, 64, {0, 512, 2, 0, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SummaryOf(StatsOf(c.pixels, c.rows, c.cols)), c.expected) << c.name;
}

// Above 2^24 pixels the single-precision running total drops units: each
// count of 3 added to 2^24 rounds to a step of 4.
TEST(ImageHistStats, MeanCountFollowsTheSinglePrecisionTotal)
{
    std::vector<int32_t> repeats(256, 3);
    repeats[0] = 1 << 24;
    const std::vector<uint8_t> pixels = LevelRuns(repeats);  // 2^24 + 765 pixels
    const THistStats stats = StatsOf(pixels, 1, static_cast<int32_t>(pixels.size()));
    EXPECT_EQ(stats.meanCount, ((1 << 24) + 4 * 255) / 256);  // not ((1 << 24) + 765) / 256
    EXPECT_EQ(stats.maxCount, 1 << 24);
    EXPECT_EQ(stats.minCount, 3);
    // Levels 1 to 255 all tie at the minimum 3, and the lowest of them wins.
    EXPECT_EQ(stats.minLevel, 1);
}

TEST(ImageHistogramEqualize, MapsEachLevelByItsCumulativeShare)
{
    // Each level maps to its cumulative count times 255 / total, truncated. In the 2 x 5 case the
    // counts up to 0, 50, 100 and 200 are 2, 5, 7 and 8 of 10, giving 51, 127 (from 127.5), 178
    // (from 178.5) and 204. With 10 pixels the scale 25.5 gives exactly 255.
    const struct {
        const char* name;
        std::vector<uint8_t> pixels, expected;
        int32_t rows, cols;
    } cases[] = {
        {"2 x 5", {0, 0, 50, 50, 50, 100, 100, 200, 255, 255}, {51, 51, 127, 127, 127, 178, 178, 204, 255, 255}, 2, 5},
        // The single-precision scale 255/7 times 7 falls just below 255.
        {"1 x 7 of one level", std::vector<uint8_t>(7, 90), std::vector<uint8_t>(7, 254), 1, 7},
        {"1 x 7 of black", std::vector<uint8_t>(7, 0), std::vector<uint8_t>(7, 254), 1, 7},
        {"1 x 10 of one level", std::vector<uint8_t>(10, 90), std::vector<uint8_t>(10, 255), 1, 10},
        {"one pixel", {0}, {255}, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunGuarded(c.rows, c.cols, c.pixels, ImageHistogramEqualize), c.expected) << c.name;
}
