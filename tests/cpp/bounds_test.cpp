// Every routine of the table, through both kernel paths, on images without
// pixels (nothing may be touched) and on images right against an
// inaccessible page (nothing outside the image may be read), with every draw
// of its parameters; results must match the reference versions.
#include "kernel_path_fixture.h"
#include "routine_table.h"
#include "test_memory.h"
#include "test_pixels.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>

namespace {

// Shapes whose signed 32-bit pixel count is 0 or less; for the routines that
// use the pixel count alone, also shapes whose true product only wraps to 0
// or less (the binding rejects those before other routines could see them).
std::vector<std::pair<int32_t, int32_t>> ShapesWithoutPixels(bool countOnly)
{
    std::vector<std::pair<int32_t, int32_t>> shapes = {{0, 5}, {5, 0}, {-1, 5}, {3, -2}, {0, 0}};
    if (countOnly)
        shapes.insert(shapes.end(), {{65536, 65536}, {65536, 32768}});
    return shapes;
}

class Bounds : public KernelPathTest<std::tuple<TKernelPath, const TRoutine*>> {
protected:

    const TRoutine& routine = *std::get<1>(GetParam());
    TDrawnValues values{3};
    std::mt19937 random{99};
};

TEST_P(Bounds, NoPixelsTouchesNothing)
{
    const int draws = values.Draws(routine);
    for (const auto& shape : ShapesWithoutPixels(routine.countOnly)) {
        for (int draw = 0; draw < draws; ++draw) {
            const TArguments arguments = values.Draw(routine, draw);
            GuardedImage a(shape.first, shape.second, {}), b(shape.first, shape.second, {});
            TResults actual, expected;
            routine.optimised(a.View(), b.View(), arguments, actual);
            routine.reference(a.View(), b.View(), arguments, expected);
            EXPECT_TRUE(a.GuardsIntact() && b.GuardsIntact()) << shape.first << " x " << shape.second;
            EXPECT_EQ(actual, expected) << shape.first << " x " << shape.second;
        }
    }
}

// Whole-block reads must stay inside the image: each image starts right
// after, or ends right before, an inaccessible page, where a read outside
// it faults. A two-image routine gets the image as both operands.
TEST_P(Bounds, NothingOutsideTheImageIsRead)
{
    const TGuardedPages pages(2);
    uint8_t* const start = pages.Start();
    ASSERT_NE(start, nullptr);
    const size_t page = pages.Page();
    const int32_t kShapeSides[] = {1, 2, 3, 4, 5, 7, 9, 15, 17, 19, 31, 33, 45};
    const int draws = values.Draws(routine);
    for (int32_t rows : kShapeSides) {
        for (int32_t cols : kShapeSides) {
            const size_t n = static_cast<size_t>(rows) * cols;
            for (uint8_t* pixels : {start, start + 2 * page - n}) {
                for (int draw = 0; draw < draws; ++draw) {
                    const TArguments arguments = values.Draw(routine, draw);
                    for (size_t i = 0; i < n; ++i)
                        pixels[i] = static_cast<uint8_t>(random());
                    std::vector<uint8_t> expected(pixels, pixels + n);
                    const TGrayImage image{pixels, rows, cols}, plain{expected.data(), rows, cols};
                    TResults actualResults, expectedResults;
                    routine.optimised(image, image, arguments, actualResults);
                    routine.reference(plain, plain, arguments, expectedResults);
                    ASSERT_EQ(std::vector<uint8_t>(pixels, pixels + n), expected) << rows << " x " << cols;
                    ASSERT_EQ(actualResults, expectedResults) << rows << " x " << cols;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Bounds,
    ::testing::Combine(AllKernelPaths(), ::testing::ValuesIn(RoutineList(true))),
    KernelPathEntryTestName<TRoutine>);

}  // namespace
