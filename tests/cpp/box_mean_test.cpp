// The box mean into a target: every border mode against the reference, apart
// and in place, on every kernel path and at several thread counts, for
// windows and divisors on both sides of each way the sums are taken, on 8-
// and 16-bit pixels.
#include "kernel_path_fixture.h"
#include "neighbourhood_check.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

struct TBoxMeanCase {
    TReach reach;
    int64_t divisor;
    TQuotient quotient;
};

std::string Describe(const TBoxMeanCase& c)
{
    return "box mean " + std::to_string(2 * c.reach.rows + 1) + " x " + std::to_string(2 * c.reach.cols + 1) +
           " / " + std::to_string(c.divisor) + (c.quotient == TQuotient::Rounded ? " rounded" : " truncated");
}

template <typename Pixel>
void CheckBoxMeansOf(const std::vector<TBoxMeanCase>& cases, const std::vector<TShape>& shapes,
                     const std::vector<int32_t>& threadCounts)
{
    for (const TBoxMeanCase& c : cases) {
        CheckNeighbourhoodRoutine<Pixel>(
            [&](TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border) {
                ImageBoxMeanTo(source, target, c.reach, c.divisor, c.quotient, border);
            },
            [&](TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border) {
                reference::ImageBoxMeanTo(source, target, c.reach, c.divisor, c.quotient, border);
            },
            shapes, Describe(c) + (sizeof(Pixel) == 1 ? ", uint8" : ", uint16"), threadCounts);
    }
}

void CheckBoxMeans(const std::vector<TBoxMeanCase>& cases, const std::vector<TShape>& shapes,
                   const std::vector<int32_t>& threadCounts = {1, 2, 3, 7})
{
    CheckBoxMeansOf<uint8_t>(cases, shapes, threadCounts);
    CheckBoxMeansOf<uint16_t>(cases, shapes, threadCounts);
}

class BoxMeanModes : public KernelPathTest<TKernelPath> {};

// Square and rectangular windows, by their pixel count and by other divisors
// (smaller ones saturate at 255). 16-bit sums: windows up to 15 columns wide
// whose sums fit; 32-bit sums: wider windows, sums past 2^16, quotients that
// could pass 2^15 (divisor 1) and divisors whose 16-bit remainders could;
// 64-bit sums: a divisor near 2^31.
TEST_P(BoxMeanModes, EveryModeMatchesTheReference)
{
    const TQuotient rounded = TQuotient::Rounded, truncated = TQuotient::Truncated;
    CheckBoxMeans(
        {
            {{1, 1}, 9, rounded},   {{1, 1}, 9, truncated},     {{0, 0}, 1, rounded},   {{0, 2}, 5, rounded},
            {{3, 1}, 21, rounded},  {{2, 3}, 35, truncated},    {{2, 2}, 16, truncated}, {{1, 2}, 100, rounded},
            {{2, 1}, 1, truncated}, {{7, 7}, 225, rounded},     {{6, 4}, 117, rounded}, {{7, 7}, 1, rounded},
            {{0, 8}, 17, rounded},  {{9, 9}, 361, truncated},   {{5, 12}, 275, rounded}, {{3, 3}, 20000, rounded},
            {{2, 2}, 1 << 24, rounded}, {{1, 1}, INT32_MAX, rounded}, {{1, 1}, INT32_MAX - 9, truncated},
        },
        SmallShapes());
}

// 16-bit pixels take 32-bit sums while the window's largest sum, with the
// offset and the divisor added, stays below 2^31 (up to 32767 pixels), and
// 64-bit ones beyond; windows as wide as the image, so that the kernel takes
// them, not the prefix sums (a minute of reference sums: full tier).
TEST_P(BoxMeanModes, FullSixteenBitSumsWidenPast32767Pixels)
{
    CheckBoxMeansOf<uint16_t>({{{90, 90}, 32761, TQuotient::Rounded}, {{90, 90}, 7, TQuotient::Truncated},
                               {{91, 91}, 33489, TQuotient::Truncated}, {{91, 91}, 33489, TQuotient::Rounded}},
                              {{92, 92}}, {1, 2});
}

TEST_P(BoxMeanModes, LongRowsRunInStripsWithTheSameBytes)
{
    // Rows longer than the strip length, with the last strip holding one
    // result, in place through strips whose results are written late.
    CheckBoxMeans({{{1, 1}, 9, TQuotient::Rounded}}, {{3, (1 << 18) + 1}}, {1, 2});
    // A window reaching into the strip before the last one from both sides.
    CheckBoxMeans({{{0, 9}, 19, TQuotient::Truncated}}, {{2, (1 << 18) + 5}}, {2});
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, BoxMeanModes, AllKernelPaths(), KernelPathTestName);

}  // namespace
