// Convolution with integer kernels and the 3x3 edge magnitudes: every mode
// against the reference, apart and in place, on every kernel path and at
// several thread counts, for kernels taking each of the kernel's ways (taps
// or two separable passes, 16- or 32-bit sums, each rounding), and the
// conventions that fix the values: the kernel turned as scipy.ndimage.convolve
// turns it, halves rounded to even, the offset before the rounding.
#include "kernel_path_fixture.h"
#include "neighbourhood_check.h"
#include "test_pixels.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A named kernel whose weights hold rows * cols values, row by row (Outer fills them that way).
struct TKernelCase {
    std::string name;
    int32_t rows, cols;
    std::vector<int32_t> weights;
};

// rows x cols weights drawn from low .. high.
TKernelCase RandomKernel(const std::string& name, int32_t rows, int32_t cols, int32_t low, int32_t high, uint32_t seed)
{
    // Each case has a fixed seed, so the random kernels are the same on every run.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> weight(low, high);
    TKernelCase k{name, rows, cols, std::vector<int32_t>(static_cast<size_t>(rows * cols))};
    for (int32_t& w : k.weights)
        w = weight(random);
    return k;
}

// Builds the outer product of column and row, row by row, so the kernel is separable by
// construction: {1, 2, 1} with {1, 2, 1} gives 1 2 1 / 2 4 2 / 1 2 1.
TKernelCase Outer(const std::string& name, const std::vector<int32_t>& column, const std::vector<int32_t>& row)
{
    TKernelCase k{name, static_cast<int32_t>(column.size()), static_cast<int32_t>(row.size()), {}};
    for (int32_t c : column)
        for (int32_t r : row)
            k.weights.push_back(c * r);
    return k;
}

// Built once and kept static, so TIntegerKernel views into the weights stay valid for every test.
// Later tests pick entries by position: 1 is the 5x5 sharpen and 8 the 5x7 separable.
const std::vector<TKernelCase>& Kernels()
{
    static const std::vector<TKernelCase> kernels = {
        RandomKernel("3x3 16-bit taps", 3, 3, -9, 9, 1),
        {"5x5 sharpen", 5, 5, {0, 0, -1, 0, 0, 0, -1, -2, -1, 0, -1, -2, 17, -2, -1, 0, -1, -2, -1, 0, 0, 0, -1, 0, 0}},
        RandomKernel("1x7", 1, 7, -20, 20, 2),
        RandomKernel("7x1", 7, 1, -20, 20, 3),
        {"1x1", 1, 1, {3}},
        RandomKernel("5x3 32-bit taps", 5, 3, -3000, 3000, 4),
        RandomKernel("31x31", 31, 31, -40, 40, 5),
        Outer("3x3 separable 16-bit", {1, 2, 1}, {1, 2, 1}),
        Outer("5x7 separable negative", {-1, 3, 0, 3, -2}, {2, -1, 0, 4, 1, 1, -3}),
        Outer("15x15 separable 32-bit", {1, 3, 6, 10, 15, 21, 28, 36, 28, 21, 15, 10, 6, 3, 1},
              {1, 2, 3, 4, 5, 6, 7, 8, 7, 6, 5, 4, 3, 2, 1}),
        {"zeros", 3, 3, std::vector<int32_t>(9, 0)},
    };
    return kernels;
}

// A plain sum, which can be zero (the zeros kernel). The test then divides by 7 rather than by the
// sum.
int32_t WeightSum(const TKernelCase& k)
{
    int32_t sum = 0;
    for (int32_t w : k.weights)
        sum += w;
    return sum;
}

class ConvolveModes : public KernelPathTest<TKernelPath> {};

TEST_P(ConvolveModes, EveryKernelAndRoundingMatchesTheReference)
{
    for (const TKernelCase& k : Kernels()) {
        // The kernel only points at k.weights. It holds the rows and cols from the case.
        const TIntegerKernel kernel{k.weights.data(), k.rows, k.cols};
        // Without a division, by powers of two, and by others of both signs.
        const int32_t sum = WeightSum(k);
        // Divisor 0 means the kernel's sum, as DividesByTheKernelsSumByDefault shows. Divisors -6
        // and 256 go with offsets that push the rounding both ways.
        for (auto [divisor, offset] : {std::pair{1, 0}, {4, 3}, {256, -1}, {sum == 0 ? 7 : sum, 0}, {-6, 100}, {0, 2}}) {
            // Only the 15x15 and 31x31 kernels have more than 100 taps. They run on four shapes
            // rather than all the small ones.
            const auto shapes = k.rows * k.cols > 100 ? std::vector<TShape>{{1, 1}, {9, 1}, {4, 7}, {33, 40}}
                                                      : SmallShapes();
            CheckNeighbourhoodRoutine(
                [&](TGrayImage source, TGrayImage target, TBorder border) {
                    ImageConvolveTo(source, target, kernel, divisor, offset, border);
                },
                [&](TGrayImage source, TGrayImage target, TBorder border) {
                    reference::ImageConvolveTo(source, target, kernel, divisor, offset, border);
                },
                shapes, k.name + " / " + std::to_string(divisor) + " + " + std::to_string(offset), {1, 3});
        }
    }
}

// One tap kernel (5x5 sharpen) and one separable one (5x7), on rows of 2^18 + 5 pixels. The 5
// leaves a tail that no power-of-two strip width covers exactly.
TEST_P(ConvolveModes, LongRowsRunInStripsWithTheSameBytes)
{
    // k is a copy from the initializer list, and the kernel view below points into that copy,
    // which lives for the loop body.
    for (const TKernelCase& k : {Kernels()[1], Kernels()[8]}) {
        const TIntegerKernel kernel{k.weights.data(), k.rows, k.cols};
        CheckNeighbourhoodRoutine(
            [&](TGrayImage source, TGrayImage target, TBorder border) {
                ImageConvolveTo(source, target, kernel, 3, 0, border);
            },
            [&](TGrayImage source, TGrayImage target, TBorder border) {
                reference::ImageConvolveTo(source, target, kernel, 3, 0, border);
            },
            {{2, (1 << 18) + 5}}, k.name + " strips", {1, 2});
    }
}

// On 8- and 16-bit pixels (magnitudes held at 255 and 65535).
template <typename Pixel>
void CheckEdgeMagnitudes()
{
    // Pairs each optimised edge routine with its reference through function pointers typed for
    // this pixel width.
    struct TEdge {
        const char* name;
        void (*optimised)(TImage<Pixel>, TImage<Pixel>, TBorderOf<Pixel>);
        void (*reference)(TImage<Pixel>, TImage<Pixel>, TBorderOf<Pixel>);
    };
    const TEdge edges[] = {{"sobel", ImageSobelTo, reference::ImageSobelTo},
                           {"scharr", ImageScharrTo, reference::ImageScharrTo},
                           {"prewitt", ImagePrewittTo, reference::ImagePrewittTo},
                           {"laplace", ImageLaplaceTo, reference::ImageLaplaceTo}};
    for (const TEdge& edge : edges)
        CheckNeighbourhoodRoutine<Pixel>(edge.optimised, edge.reference, SmallShapes(),
                                         std::string(edge.name) + (sizeof(Pixel) == 1 ? " uint8" : " uint16"));
}

TEST_P(ConvolveModes, EdgeMagnitudesMatchTheReference)
{
    CheckEdgeMagnitudes<uint8_t>();
    CheckEdgeMagnitudes<uint16_t>();
}

// Each TEST_P above runs once per kernel path that AllKernelPaths yields.
INSTANTIATE_TEST_SUITE_P(KernelPaths, ConvolveModes, AllKernelPaths(), KernelPathTestName);

// Takes the pixels by value and convolves them in place, with source and target the same image and
// a constant border of 0. It returns the changed copy.
std::vector<uint8_t> Convolved(std::vector<uint8_t> pixels, int32_t rows, int32_t cols, const TKernelCase& k,
                               int32_t divisor, int32_t offset)
{
    const TGrayImage image{pixels.data(), rows, cols};
    ImageConvolveTo(image, image, TIntegerKernel{k.weights.data(), k.rows, k.cols}, divisor, offset,
                    TBorder{TBorderMode::Constant, 0});
    return pixels;
}

// The impulse 10 sits at index 2, and the output repeats the weights 1, 2, 3 in order around it. A
// kernel applied unturned, as a correlation, would give 30, 20, 10 instead.
TEST(Convolve, TurnsTheKernelAsScipyConvolveDoes)
{
    // A 1x3 kernel on a 1x5 row: out[1] takes weight 0 times in[2] = 10 and out[3] takes weight 2
    // times in[2] = 30.
    EXPECT_EQ(Convolved({0, 0, 10, 0, 0}, 1, 5, {"", 1, 3, {1, 2, 3}}, 1, 0), (std::vector<uint8_t>{0, 10, 20, 30, 0}));
    // The same check down a 5x1 column with a 3x1 kernel.
    EXPECT_EQ(Convolved({0, 0, 10, 0, 0}, 5, 1, {"", 3, 1, {1, 2, 3}}, 1, 0), (std::vector<uint8_t>{0, 10, 20, 30, 0}));
}

TEST(Convolve, RoundsHalvesToEvenAfterTheOffset)
{
    // Quotients 0.5, 1.5, 2.5, 3.25 and 2.75 through each way of dividing.
    const TKernelCase identity{"", 1, 1, {1}};
    // Divisor 4 gives 0.5, 1.5, 2.5, 3.25 and 2.75, which round to 0, 2, 2, 3 and 3.
    EXPECT_EQ(Convolved({2, 6, 10, 13, 11}, 1, 5, identity, 4, 0), (std::vector<uint8_t>{0, 2, 2, 3, 3}));
    // Weight 2 over divisor 12: 78 / 12 = 6.5 rounds to 6, and 66 / 12 = 5.5 rounds to 6.
    EXPECT_EQ(Convolved({3, 9, 15, 39, 33}, 1, 5, {"", 1, 1, {2}}, 12, 0), (std::vector<uint8_t>{0, 2, 2, 6, 6}));
    // Identity over 6 gives the same quotients as the line above without the weight: 39 / 6 = 6.5
    // and 33 / 6 = 5.5.
    EXPECT_EQ(Convolved({3, 9, 15, 39, 33}, 1, 5, identity, 6, 0), (std::vector<uint8_t>{0, 2, 2, 6, 6}));
    // The offset counts before the rounding: 0.5 + 1 = 1.5 rounds to 2.
    EXPECT_EQ(Convolved({2, 6, 10}, 1, 3, identity, 4, 1), (std::vector<uint8_t>{2, 2, 4}));
    // With divisor 6 and offset 1: 0.5 + 1 rounds to 2, 1.5 + 1 = 2.5 rounds to 2, and 2.5 + 1 =
    // 3.5 rounds to 4.
    EXPECT_EQ(Convolved({3, 9, 15}, 1, 3, identity, 6, 1), (std::vector<uint8_t>{2, 2, 4}));
    // Negative divisors and sums, held at 0 and 255.
    EXPECT_EQ(Convolved({3, 9, 200}, 1, 3, identity, -6, 0), (std::vector<uint8_t>{0, 0, 0}));
    // Weight -1 over divisor -1 gives back 3, 9 and 200. Adding 100 makes 300 for the last, which
    // is held at 255.
    EXPECT_EQ(Convolved({3, 9, 200}, 1, 3, {"", 1, 1, {-1}}, -1, 100), (std::vector<uint8_t>{103, 109, 255}));
}

TEST(Convolve, DividesByTheKernelsSumByDefault)
{
    const TKernelCase triple{"", 1, 3, {1, 1, 1}}, zeroSum{"", 1, 3, {-1, 0, 1}};
    // With a zero divisor the sums 3, 7, 7, 4 (border 0) are divided by 3 and rounded to 1, 2, 2,
    // 1.
    EXPECT_EQ(Convolved({0, 3, 4, 0}, 1, 4, triple, 0, 0), (std::vector<uint8_t>{1, 2, 2, 1}));
    // With a zero sum the divisor becomes 1. Turned, out[i] = in[i-1] - in[i+1], so -3, -4, 3, 4
    // plus 10 give 7, 6, 13, 14.
    EXPECT_EQ(Convolved({0, 3, 4, 0}, 1, 4, zeroSum, 0, 10), (std::vector<uint8_t>{7, 6, 13, 14}));
}

TEST(Convolve, RefusesWhatItCannotTakeExactly)
{
    uint8_t pixel = 9;
    const TGrayImage image{&pixel, 1, 1};
    // 1024 ones: enough for every view below, the largest being 31x31.
    const std::vector<int32_t> ones(32 * 32, 1);
    const int32_t heavy[] = {static_cast<int32_t>(kMaxKernelWeight) + 1};
    const int32_t limit[] = {static_cast<int32_t>(kMaxKernelWeight)};
    // The refused views are 2x3 and 3x4 (an even side), 33x1 (longer than the 31 accepted below),
    // 0x1 (empty), and one weight above kMaxKernelWeight.
    for (TIntegerKernel bad : {TIntegerKernel{ones.data(), 2, 3}, {ones.data(), 3, 4}, {ones.data(), 33, 1},
                               {ones.data(), 0, 1}, {heavy, 1, 1}})
        EXPECT_THROW(ImageConvolveTo(image, image, bad, 1, 0, TBorder{}), std::invalid_argument)
            << bad.rows << " x " << bad.cols;
    EXPECT_THROW(ImageConvolveTo(image, image, TIntegerKernel{ones.data(), 3, 3}, 1, kMaxConvolveOffset + 1, TBorder{}),
                 std::invalid_argument);
    // A 31x31 kernel on a 1x1 image is accepted.
    EXPECT_NO_THROW(ImageConvolveTo(image, image, TIntegerKernel{ones.data(), 31, 31}, 1, 0, TBorder{}));
    // The heaviest kernel, at its largest sum and rounded by every way.
    for (int32_t divisor : {1, 1 << 30, static_cast<int32_t>(kMaxKernelWeight * 255 / 3), -(1 << 30)}) {
        // Every pixel is 255 with a nearest border, so each sum is kMaxKernelWeight * 255.
        std::vector<uint8_t> pixels(9, 255), expected(9);
        const TGrayImage full{pixels.data(), 3, 3};
        ImageConvolveTo(full, full, TIntegerKernel{limit, 1, 1}, divisor, 0, TBorder{TBorderMode::Nearest, 0});
        // The reference reads a separate all-255 temporary, which lives until the call returns,
        // and writes expected. The optimised call runs in place.
        reference::ImageConvolveTo(TGrayImage{std::vector<uint8_t>(9, 255).data(), 3, 3},
                                   TGrayImage{expected.data(), 3, 3}, TIntegerKernel{limit, 1, 1}, divisor, 0,
                                   TBorder{TBorderMode::Nearest, 0});
        EXPECT_EQ(pixels, expected) << divisor;
    }
}

// FactorKernel returns whether the kernel is the outer product of an integer column and row, and
// writes them out. The expected factors fix which scaling it must choose, such as {1, 2} rather
// than {2, 4}.
TEST(FactorKernel, FindsIntegerColumnAndRow)
{
    struct TCase {
        TKernelCase kernel;
        bool separable;
        std::vector<int32_t> column, row;
    };
    // {0, -2, 4, 0, 3, -6} is {-2, 3} times {0, 1, -2}. A diagonal kernel, a non-product 2x2 and
    // all zeros must come back as not separable.
    const TCase cases[] = {
        {{"", 2, 2, {2, 4, 3, 6}}, true, {2, 3}, {1, 2}},
        {{"", 2, 2, {4, 6, 6, 9}}, true, {2, 3}, {2, 3}},
        {{"", 2, 3, {0, -2, 4, 0, 3, -6}}, true, {-2, 3}, {0, 1, -2}},
        {{"", 3, 1, {0, 5, -5}}, true, {0, 5, -5}, {1}},
        {{"", 2, 2, {2, 3, 4, 5}}, false, {}, {}},
        {{"", 2, 2, {1, 0, 0, 1}}, false, {}, {}},
        {{"", 2, 2, {0, 0, 0, 0}}, false, {}, {}},
    };
    for (const TCase& c : cases) {
        std::vector<int32_t> column(static_cast<size_t>(c.kernel.rows)), row(static_cast<size_t>(c.kernel.cols));
        const bool separable =
            FactorKernel(TIntegerKernel{c.kernel.weights.data(), c.kernel.rows, c.kernel.cols}, column.data(), row.data());
        EXPECT_EQ(separable, c.separable) << ::testing::PrintToString(c.kernel.weights);
        // The factors are compared only when both sides agree on separable, so a wrong verdict
        // fails once, at the line above.
        if (separable && c.separable) {
            EXPECT_EQ(column, c.column);
            EXPECT_EQ(row, c.row);
        }
    }
}

}  // namespace
