// The optimised routines against the plain reference versions, byte for byte,
// on randomised images and the parameter values of interest, once through
// every kernel path (the paths this processor lacks are skipped). The routine
// table says how each routine is called.
//
// Every case runs both versions on two copies of one buffer that holds the
// image(s) between guard bytes, and compares the whole buffers and the values
// the routines give back: a write outside the images shows up as a difference too.
#include "kernel_path_fixture.h"
#include "routine_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

const int32_t kGuard = 64;

// Edge sizes (negative ones too: two negative sides make a positive pixel
// count) and sizes around the vector widths (16 and 32 bytes, and the 4- and
// 8-lane steps of the window sums).
const int32_t kSides[] = {-3, -1, 0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 35, 47, 64, 67};

enum class TContent { Uniform, FewLevels, Constant, BlackAndWhite, Extremes };
const TContent kContents[] = {TContent::Uniform, TContent::FewLevels, TContent::Constant, TContent::BlackAndWhite,
                              TContent::Extremes};

// Where an image lies in a buffer: its offset after the leading guard, and its shape.
struct TPlace {
    int32_t offset;
    int32_t rows, cols;
};

class EquivalenceBase {
protected:
    std::mt19937 random{20240611};

    int32_t Pick(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); }

    uint8_t Pixel(TContent content)
    {
        switch (content) {
        case TContent::Uniform: return static_cast<uint8_t>(Pick(0, 255));
        case TContent::FewLevels: return static_cast<uint8_t>(Pick(0, 3) * 60 + 10);
        case TContent::Constant: return 77;
        case TContent::BlackAndWhite: {
            // Mostly 0 and 255, with the marker value 2 and other levels now and then.
            const int32_t k = Pick(0, 40);
            return k == 0 ? 2 : (k == 1 ? static_cast<uint8_t>(Pick(0, 255)) : (k % 2 ? 255 : 0));
        }
        case TContent::Extremes: return Pick(0, 1) ? 255 : 0;
        }
        return 0;
    }

    // A buffer of size bytes (plus guards) filled with content, the guards random.
    std::vector<uint8_t> Buffer(int32_t size, TContent content)
    {
        std::vector<uint8_t> buffer(static_cast<size_t>(size) + 2 * kGuard);
        for (auto& byte : buffer)
            byte = static_cast<uint8_t>(Pick(0, 255));
        for (int32_t i = 0; i < size; ++i)
            buffer[kGuard + i] = Pixel(content);
        return buffer;
    }

    // Runs both versions of routine on copies of original, with images at a
    // and b, and compares the buffers and the values given back.
    static ::testing::AssertionResult SameBytesAndResults(const TRoutine& routine, const TArguments& arguments,
                                                          const std::vector<uint8_t>& original, TPlace a, TPlace b)
    {
        std::vector<uint8_t> actual = original, expected = original;
        auto image = [](std::vector<uint8_t>& memory, TPlace place) {
            return TGrayImage{memory.data() + kGuard + place.offset, place.rows, place.cols};
        };
        TResults actualResults, expectedResults;
        routine.optimised(image(actual, a), image(actual, b), arguments, actualResults);
        routine.reference(image(expected, a), image(expected, b), arguments, expectedResults);
        if (actual != expected)
            return ::testing::AssertionFailure() << "memory differs";
        if (actualResults != expectedResults)
            return ::testing::AssertionFailure() << "results differ";
        return ::testing::AssertionSuccess();
    }
};

std::string Describe(const TArguments& x)
{
    return "arguments " + std::to_string(x.ints[0]) + " " + std::to_string(x.ints[1]) + " " +
           std::to_string(x.ints[2]) + " " + std::to_string(x.ints[3]) + " " + std::to_string(x.real) + " op " +
           std::to_string(static_cast<int>(x.op)) + " name \"" + x.name + "\"";
}

// Every routine of the table on every shape and content, with every draw of its parameters.
class RoutineEquivalence : public EquivalenceBase, public KernelPathTest<std::tuple<TKernelPath, const TRoutine*>> {
};

TEST_P(RoutineEquivalence, OnEveryShapeAndContent)
{
    const TRoutine& routine = *std::get<1>(GetParam());
    TDrawnValues values(7);
    const int draws = values.Draws(routine);
    for (int draw = 0; draw < draws; ++draw) {
        const TArguments arguments = values.Draw(routine, draw);
        if (routine.images == 0) {
            ASSERT_TRUE(SameBytesAndResults(routine, arguments, {}, {0, 0, 0}, {0, 0, 0})) << Describe(arguments);
            continue;
        }
        for (int32_t rows : kSides) {
            for (int32_t cols : kSides) {
                for (TContent content : kContents) {
                    // A second image of the same shape right after the first.
                    const int32_t n = std::max(rows * cols, 0);
                    const std::vector<uint8_t> original = Buffer(routine.images * n, content);
                    ASSERT_TRUE(SameBytesAndResults(routine, arguments, original, {0, rows, cols}, {n, rows, cols}))
                        << rows << "x" << cols << " content " << static_cast<int>(content) << " "
                        << Describe(arguments);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RoutineEquivalence,
    ::testing::Combine(AllKernelPaths(), ::testing::ValuesIn(RoutineList(false))),
    KernelPathEntryTestName<TRoutine>);

// Cases beyond the shapes above, for single routines.
class Equivalence : public EquivalenceBase, public KernelPathTest<TKernelPath> {
};

TEST_P(Equivalence, HistogramOfLargeImages)
{
    const TRoutine& histStats = FindRoutine("ImageHistStats");
    const TRoutine& equalize = FindRoutine("ImageHistogramEqualize");
    // Images from 2^17 pixels on are counted in pairs, the last n % 8 pixels singly.
    const int32_t kLargeShapes[][2] = {{1, 1 << 17}, {1, (1 << 17) - 1}, {363, 363}, {512, 517}, {-7, -18731}};
    for (const auto& shape : kLargeShapes) {
        for (TContent content : kContents) {
            const std::vector<uint8_t> original = Buffer(shape[0] * shape[1], content);
            const TPlace place{0, shape[0], shape[1]};
            for (const TRoutine* routine : {&histStats, &equalize})
                ASSERT_TRUE(SameBytesAndResults(*routine, TArguments(), original, place, place))
                    << routine->name << " " << shape[0] << "x" << shape[1];
        }
    }
    // Pairs are counted in 16 bits: one pair that occurs 2^17 + 3 times, in
    // words that are never uniform, wraps its entry twice.
    std::vector<uint8_t> alternating(2 * ((1 << 17) + 3) + 5 + 2 * kGuard);
    for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = static_cast<uint8_t>(i % 2 ? 200 : 7);
    alternating[alternating.size() - kGuard - 1] = 9;
    const TPlace place{0, 1, static_cast<int32_t>(alternating.size()) - 2 * kGuard};
    EXPECT_TRUE(SameBytesAndResults(histStats, TArguments(), alternating, place, place));
}

TEST_P(Equivalence, SmoothWithAWindowOfMillionsOfPixels)
{
    // Window sums of up to side^2 * 255 need more than 32 bits.
    const int32_t side = 2897;
    TArguments arguments;
    arguments.ints[0] = side * side;
    for (int32_t extra : {0, 3}) {
        const std::vector<uint8_t> original = Buffer(side * (side + extra), TContent::Uniform);
        const TPlace place{0, side, side + extra};
        ASSERT_TRUE(SameBytesAndResults(FindRoutine("ImageSmooth"), arguments, original, place, place));
        std::vector<uint8_t> smoothed = original;
        ImageSmooth(TGrayImage{smoothed.data() + kGuard, side, side + extra}, side * side);
        ASSERT_NE(smoothed, original);
    }
}

TEST_P(Equivalence, TwoImagesInEveryOverlap)
{
    const int32_t kShapes[][2] = {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {3, 3}, {1, 31}, {5, 7}, {1, 33},
                                  {4, 16}, {3, 17}, {9, 11}, {2, 64}, {17, 19}, {-2, 5}};
    TDrawnValues values(11);
    for (const TRoutine& routine : Routines()) {
        if (routine.images != 2)
            continue;
        const int draws = values.Draws(routine);
        for (int draw = 0; draw < draws; ++draw) {
            const TArguments arguments = values.Draw(routine, draw);
            for (const auto& shape : kShapes) {
                const int32_t n = std::max(shape[0] * shape[1], 0);
                // b starts anywhere from n + 3 bytes before a to n + 3 bytes after it.
                for (int32_t shift = -n - 3; shift <= n + 3; ++shift) {
                    for (bool sameShape : {true, false}) {
                        const int32_t base = n + 3;
                        const std::vector<uint8_t> original = Buffer(3 * n + 6, TContent::Uniform);
                        const TPlace a{base, shape[0], shape[1]};
                        const TPlace b{base + shift, sameShape ? shape[0] : shape[0] + 1, shape[1]};
                        ASSERT_TRUE(SameBytesAndResults(routine, arguments, original, a, b))
                            << routine.name << " " << Describe(arguments) << " shape " << shape[0] << "x"
                            << shape[1] << " shift " << shift << " same shape " << sameShape;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, Equivalence, AllKernelPaths(), KernelPathTestName);

}  // namespace
