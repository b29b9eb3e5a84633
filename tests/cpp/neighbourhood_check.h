// A check shared by the tests of neighbourhood routines: the routine against
// its reference on a set of shapes, in every border mode, written apart from
// its source and in place over it, at several thread counts (small images
// split down to the row, so that bands are narrower than a window), with
// guard bytes around every image.
#ifndef NEIGHBOURHOOD_CHECK_H
#define NEIGHBOURHOOD_CHECK_H

#include "test_pixels.h"
#include "vesk.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// routine(source, target, border): target is source itself or lies apart.
template <typename Pixel>
using TNeighbourhoodRoutineOf =
    std::function<void(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border)>;
using TNeighbourhoodRoutine = TNeighbourhoodRoutineOf<uint8_t>;

struct TShape {
    int32_t rows;
    int32_t cols;
};

inline const std::vector<TBorder>& AllBorders()
{
    static const std::vector<TBorder> borders = {
        {TBorderMode::Keep, 0},    {TBorderMode::Reflect, 0}, {TBorderMode::Mirror, 0},
        {TBorderMode::Nearest, 0}, {TBorderMode::Wrap, 0},    {TBorderMode::Constant, 77},
    };
    return borders;
}

inline const char* BorderName(TBorderMode mode)
{
    static const char* const names[] = {"keep", "reflect", "mirror", "nearest", "wrap", "constant"};
    return names[static_cast<int>(mode)];
}

// Small shapes around the edge cases: single pixels, rows and columns, images
// smaller than most windows, and a few larger ones.
inline const std::vector<TShape>& SmallShapes()
{
    static const std::vector<TShape> shapes = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 3},   {4, 7},
                                               {7, 4}, {5, 17}, {17, 5}, {33, 70}, {67, 131}};
    return shapes;
}

// Where two results first differ, for a short failure message; empty when equal.
template <typename Pixel>
std::string FirstDifference(const std::vector<Pixel>& actual, const std::vector<Pixel>& expected, int32_t cols)
{
    for (size_t i = 0; i < expected.size(); ++i)
        if (actual[i] != expected[i])
            return "first difference at row " + std::to_string(i / static_cast<size_t>(cols)) + " col " +
                   std::to_string(i % static_cast<size_t>(cols)) + ": " + std::to_string(actual[i]) + " instead of " +
                   std::to_string(expected[i]);
    return "";
}

// The border of a pixel type for an 8-bit one of AllBorders: 16-bit constant
// levels lie above 8 bits.
template <typename Pixel>
TBorderOf<Pixel> BorderOf(TBorder border)
{
    return TBorderOf<Pixel>{border.mode, static_cast<Pixel>(sizeof(Pixel) == 1 ? border.cval : 300 * border.cval)};
}

// Pixel as a context that template deduction skips: the caller names it.
template <typename Pixel>
struct TNamedPixel {
    typedef Pixel Type;
};

// For 16-bit pixels the levels are RandomLevels', edge levels among them.
// Pixel is named by the caller (8 bits when not), not deduced from lambdas.
template <typename Pixel = uint8_t>
void CheckNeighbourhoodRoutine(const TNeighbourhoodRoutineOf<typename TNamedPixel<Pixel>::Type>& routine,
                               const TNeighbourhoodRoutineOf<typename TNamedPixel<Pixel>::Type>& reference,
                               const std::vector<TShape>& shapes,
                               const std::string& what, const std::vector<int32_t>& threadCounts = {1, 2, 3, 7})
{
    uint32_t seed = 1;
    for (const TShape& shape : shapes) {
        const size_t n = static_cast<size_t>(shape.rows) * static_cast<size_t>(shape.cols);
        const std::vector<Pixel> pixels = RandomLevels<Pixel>(n, seed++);
        for (const TBorder& border8 : AllBorders()) {
            const TBorderOf<Pixel> border = BorderOf<Pixel>(border8);
            std::vector<Pixel> expected(n);
            std::vector<Pixel> source = pixels;
            reference(TImage<Pixel>{source.data(), shape.rows, shape.cols},
                      TImage<Pixel>{expected.data(), shape.rows, shape.cols}, border);
            for (int32_t threads : threadCounts) {
                SetThreadCount(threads, true);
                const std::string where = what + " " + std::to_string(shape.rows) + " x " +
                                          std::to_string(shape.cols) + " " + BorderName(border.mode) + ", " +
                                          std::to_string(threads) + " threads";
                GuardedImageOf<Pixel> input(shape.rows, shape.cols, pixels);
                GuardedImageOf<Pixel> output(shape.rows, shape.cols, std::vector<Pixel>(n, 0xEE));
                routine(input.View(), output.View(), border);
                EXPECT_EQ(FirstDifference(output.Pixels(), expected, shape.cols), "") << where << ", apart";
                EXPECT_EQ(input.Pixels(), pixels) << where << ": the source changed";
                EXPECT_TRUE(input.GuardsIntact() && output.GuardsIntact()) << where;
                const std::vector<Pixel> inPlace = RunGuarded(
                    shape.rows, shape.cols, pixels, [&](TImage<Pixel> image) { routine(image, image, border); });
                EXPECT_EQ(FirstDifference(inPlace, expected, shape.cols), "") << where << ", in place";
            }
            SetThreadCount(0);
        }
    }
}

#endif
