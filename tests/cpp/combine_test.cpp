// Two-image operations: the scratch form, the in-place form, the target form
// and the choice of bitwise operation by name.
#include "test_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using CombineRoutine = void (*)(TGrayImage, TGrayImage, TGrayImage&);

// Binds an operation's name, its enum value, its scratch-result routine and a per-pixel rule on
// ints, which serves as the expected value.
struct Operation {
    const char* name;
    TCombineOp op;
    CombineRoutine routine;
    int (*rule)(int x, int y);
};

// The rules give the expected saturation: add is capped at 255, subtract is floored at 0, and
// absdiff and the bitwise rules stay within 0..255 on byte inputs.
const Operation kOperations[] = {
    {"add", TCombineOp::Add, ImageAdd, [](int x, int y) { return std::min(x + y, 255); }},
    {"subtract", TCombineOp::Subtract, ImageSubtract, [](int x, int y) { return std::max(x - y, 0); }},
    {"absdiff", TCombineOp::AbsDiff, ImageAbsDiff, [](int x, int y) { return std::abs(x - y); }},
    {"or", TCombineOp::Or, ImageOr, [](int x, int y) { return x | y; }},
    {"xor", TCombineOp::Xor, ImageXor, [](int x, int y) { return x ^ y; }},
    {"and", TCombineOp::And, ImageAnd, [](int x, int y) { return x & y; }},
};

// The scratch form followed by the copy back, as the methods use it.
void CombineThroughScratch(const Operation& operation, TGrayImage a, TGrayImage b)
{
    // The result starts empty; the routine fills it, its pixels are copied back over a, and the
    // result is then released with ImageFree.
    TGrayImage result{nullptr, 0, 0};
    operation.routine(a, b, result);
    ImageCopyBack(result, a);
    ImageFree(result);
}

void CombineInPlace(const Operation& operation, TGrayImage a, TGrayImage b)
{
    ImageCombineInPlace(a, b, operation.op);
}

// Every test that loops over kForms checks the scratch form and the in-place form on the same
// inputs.
const struct {
    const char* name;
    void (*combine)(const Operation&, TGrayImage, TGrayImage);
} kForms[] = {{"scratch", CombineThroughScratch}, {"in place", CombineInPlace}};

// Both forms of every operation on a and b laid out in one block, against the
// per-pixel rule applied to a snapshot of the block.
void ExpectCombinedFromSnapshot(const std::vector<uint8_t>& memory, size_t aOffset, size_t bOffset, int32_t rows,
                                int32_t cols)
{
    // expected starts as the whole block, with only a's n bytes replaced by the rule applied to
    // the snapshot. Comparing the whole block therefore also checks that b and every byte around
    // the two images stay untouched.
    const size_t n = static_cast<size_t>(rows * cols);
    for (const auto& form : kForms) {
        for (const Operation& operation : kOperations) {
            std::vector<uint8_t> expected(memory), block(memory);
            for (size_t i = 0; i < n; ++i)
                expected[aOffset + i] = static_cast<uint8_t>(operation.rule(memory[aOffset + i], memory[bOffset + i]));
            form.combine(operation, TGrayImage{block.data() + aOffset, rows, cols},
                         TGrayImage{block.data() + bOffset, rows, cols});
            EXPECT_EQ(block, expected) << form.name << " " << operation.name << ", a at " << aOffset << ", b at "
                                       << bOffset << ", " << rows << " x " << cols;
        }
    }
}

}  // namespace

// Sums such as 128 + 127 = 255, 128 + 128 and 1 + 254 sit at the saturation boundary. Subtract and
// absdiff differ only where x < y.
TEST(ImageCombine, PerPixelValues)
{
    const struct {
        TCombineOp op;
        std::vector<uint8_t> x, y, expected;
    } cases[] = {
        {TCombineOp::Add, {200, 100, 255, 0, 128, 128, 1}, {100, 100, 0, 0, 127, 128, 254}, {255, 200, 255, 0, 255, 255, 255}},
        {TCombineOp::Subtract, {50, 80, 0, 255, 7}, {80, 50, 255, 0, 7}, {0, 30, 0, 255, 0}},
        {TCombineOp::AbsDiff, {50, 80, 0, 255, 7}, {80, 50, 255, 0, 7}, {30, 30, 255, 255, 0}},
        {TCombineOp::Or, {0x0F, 0x00, 0x81}, {0xF0, 0x00, 0x18}, {0xFF, 0x00, 0x99}},
        {TCombineOp::Xor, {0xFF, 0x0F, 0x55}, {0x0F, 0x0F, 0xAA}, {0xF0, 0x00, 0xFF}},
        {TCombineOp::And, {0xF0, 0xFF, 0x55}, {0x3C, 0x81, 0xAA}, {0x30, 0x81, 0x00}},
    };
    for (const auto& c : cases) {
        // Dereferenced without a check: each op listed in the cases must appear in kOperations.
        const Operation& operation = *std::find_if(std::begin(kOperations), std::end(kOperations),
                                                   [&](const Operation& o) { return o.op == c.op; });
        for (const auto& form : kForms) {
            const int32_t n = static_cast<int32_t>(c.x.size());
            GuardedImage a(1, n, c.x), b(1, n, c.y);
            form.combine(operation, a.View(), b.View());
            EXPECT_EQ(a.Pixels(), c.expected) << form.name << " " << operation.name;
            // Only a is written; b, the second operand, must come out as it went in.
            EXPECT_EQ(b.Pixels(), c.y) << form.name << " " << operation.name;
            EXPECT_TRUE(a.GuardsIntact() && b.GuardsIntact()) << form.name << " " << operation.name;
        }
    }
}

// ImageCombine must hand back a freshly allocated 3 x 4 result holding the rule's values. Each
// result is freed before the next operation.
TEST(ImageCombine, ScratchResultIsNewAndLeavesBothInputsAlone)
{
    std::vector<uint8_t> x = RandomPixels(12, 1), y = RandomPixels(12, 2);
    const std::vector<uint8_t> xBefore(x), yBefore(y);
    for (const Operation& operation : kOperations) {
        TGrayImage result{nullptr, 0, 0};
        ImageCombine(TGrayImage{x.data(), 3, 4}, TGrayImage{y.data(), 3, 4}, operation.op, result);
        ASSERT_NE(result.imptr, nullptr) << operation.name;
        EXPECT_EQ(result.rows, 3);
        EXPECT_EQ(result.cols, 4);
        for (size_t i = 0; i < 12; ++i)
            EXPECT_EQ(result.imptr[i], operation.rule(x[i], y[i])) << operation.name << " pixel " << i;
        EXPECT_EQ(x, xBefore) << operation.name;
        EXPECT_EQ(y, yBefore) << operation.name;
        ImageFree(result);
    }
}

// The target form as the unsharp mask uses it: into a separate image, and
// into the second operand itself; a target of another shape stays as it is.
TEST(ImageCombine, TargetFormWritesOnlyTheTarget)
{
    // Three different seeds, so the target's old contents z cannot match a computed result by
    // accident.
    const std::vector<uint8_t> x = RandomPixels(35, 5), y = RandomPixels(35, 6), z = RandomPixels(35, 7);
    for (const Operation& operation : kOperations) {
        std::vector<uint8_t> expected(35);
        for (size_t i = 0; i < 35; ++i)
            expected[i] = static_cast<uint8_t>(operation.rule(x[i], y[i]));

        GuardedImage a(5, 7, x), b(5, 7, y);
        std::vector<uint8_t> target(z), other(z);
        ImageCombineTo(a.View(), b.View(), operation.op, TGrayImage{target.data(), 5, 7});
        // other has the same 35 pixels, but its shape is 7 x 5. The shape, and not just the pixel
        // count, decides whether anything is written.
        ImageCombineTo(a.View(), b.View(), operation.op, TGrayImage{other.data(), 7, 5});
        EXPECT_EQ(target, expected) << operation.name;
        EXPECT_EQ(other, z) << operation.name;
        EXPECT_EQ(a.Pixels(), x) << operation.name;
        EXPECT_EQ(b.Pixels(), y) << operation.name;

        // b serves as both the second operand and the target, so each pixel of b is read before it
        // is overwritten.
        ImageCombineTo(a.View(), b.View(), operation.op, b.View());
        EXPECT_EQ(b.Pixels(), expected) << operation.name;
        EXPECT_EQ(a.Pixels(), x) << operation.name;
        EXPECT_TRUE(a.GuardsIntact() && b.GuardsIntact());
    }
}

// Long runs of every length around the vector widths, both forms.
TEST(ImageCombine, MatchesThePerPixelRulesForEveryLength)
{
    // Lengths on both sides of 16, 32 and 64, plus long runs with remainders. b starts n + 8 bytes
    // in, which leaves an 8-byte gap after a that must stay unchanged.
    for (int32_t n : {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1000, 4099}) {
        std::vector<uint8_t> memory = RandomPixels(static_cast<size_t>(2 * n + 8), static_cast<uint32_t>(n));
        ExpectCombinedFromSnapshot(memory, 0, static_cast<size_t>(n + 8), 1, n);
    }
}

TEST(ImageCombine, DifferentShapesLeaveBothImagesUnchanged)
{
    // The mismatches include equal pixel counts in different shapes (2x6 against 3x4) and negative
    // dimensions.
    const std::pair<int32_t, int32_t> shapePairs[][2] = {
        {{2, 6}, {3, 4}}, {{3, 4}, {2, 6}}, {{3, 4}, {3, 5}}, {{3, 4}, {4, 4}}, {{2, 3}, {-2, -3}}, {{-2, -3}, {-3, -2}},
    };
    const std::vector<uint8_t> x = RandomPixels(20, 3), y = RandomPixels(20, 4);
    for (const auto& shapes : shapePairs) {
        for (const Operation& operation : kOperations) {
            GuardedImage a(shapes[0].first, shapes[0].second, x), b(shapes[1].first, shapes[1].second, y);
            uint8_t stale = 0;
            // The stale pointer and the 7 x 7 shape must be replaced by a null 0 x 0 result, so
            // nothing that remains afterwards can be mistaken for output.
            TGrayImage result{&stale, 7, 7};  // must be overwritten
            operation.routine(a.View(), b.View(), result);
            EXPECT_EQ(result.imptr, nullptr) << operation.name;
            EXPECT_EQ(result.rows, 0) << operation.name;
            EXPECT_EQ(result.cols, 0) << operation.name;
            // The in-place form, given mismatched shapes, must leave both images exactly as they
            // were.
            ImageCombineInPlace(a.View(), b.View(), operation.op);
            EXPECT_EQ(a.Pixels(), x) << operation.name;
            EXPECT_EQ(b.Pixels(), y) << operation.name;
        }
    }
}

// With both operands the same image, add doubles each value up to the cap of 255. Subtract,
// absdiff and xor give 0, and or and and return the pixels unchanged.
TEST(ImageCombine, SameImageAsBothOperands)
{
    const std::vector<uint8_t> pixels = {0, 1, 100, 127, 128, 200, 255};
    const struct {
        TCombineOp op;
        std::vector<uint8_t> expected;
    } cases[] = {
        {TCombineOp::Add, {0, 2, 200, 254, 255, 255, 255}},
        {TCombineOp::Subtract, std::vector<uint8_t>(7, 0)},
        {TCombineOp::AbsDiff, std::vector<uint8_t>(7, 0)},
        {TCombineOp::Xor, std::vector<uint8_t>(7, 0)},
        {TCombineOp::Or, pixels},
        {TCombineOp::And, pixels},
    };
    for (const auto& c : cases) {
        const Operation& operation = *std::find_if(std::begin(kOperations), std::end(kOperations),
                                                   [&](const Operation& o) { return o.op == c.op; });
        for (const auto& form : kForms) {
            GuardedImage image(1, 7, pixels);
            form.combine(operation, image.View(), image.View());
            EXPECT_EQ(image.Pixels(), c.expected) << form.name << " " << operation.name;
        }
    }
}

// b one row after a, one row before, and starting anywhere inside a: every
// result byte comes from the block as it stood before the call.
TEST(ImageCombine, OverlappingImagesUseTheValuesFromBeforeTheCall)
{
    const int32_t rows = 5, cols = 7, n = rows * cols;
    // b's offset, n + shift, runs from 0 to 2n. b therefore always stays inside the 3n-byte block,
    // and shift 0 makes b the same image as a.
    const std::vector<uint8_t> memory = RandomPixels(static_cast<size_t>(3 * n), 9);
    const size_t aOffset = static_cast<size_t>(n);
    for (int32_t shift = -n; shift <= n; ++shift)
        ExpectCombinedFromSnapshot(memory, aOffset, static_cast<size_t>(n + shift), rows, cols);
}

// Before each call, op is preset to a value other than the one expected, so a match has to write
// op for the check to pass.
TEST(FindBitwiseOp, FoldsAsciiCapitalsAndMatchesExactly)
{
    const struct {
        const char* name;
        TCombineOp op;
    } matches[] = {
        {"or", TCombineOp::Or},   {"OR", TCombineOp::Or},   {"oR", TCombineOp::Or},   {"xor", TCombineOp::Xor},
        {"Xor", TCombineOp::Xor}, {"XOR", TCombineOp::Xor}, {"and", TCombineOp::And}, {"aNd", TCombineOp::And},
    };
    for (const auto& m : matches) {
        TCombineOp op = m.op == TCombineOp::Or ? TCombineOp::Add : TCombineOp::Or;
        EXPECT_TRUE(FindBitwiseOp(m.name, op)) << m.name;
        EXPECT_EQ(op, m.op) << m.name;
    }
    // Bytes that only lose their top bit, or fold outside ASCII, must not
    // turn into "o", "r" or "a": 0xEF & 0x7F is 'o', 0xCF & 0x7F is 'O'.
    for (const char* name : {"or ", " or", "", "nand", "orx", "o", "xo", "andand", "add", "sub", "\xEFr", "\xCFR",
                             "x\xCFR", "\xE1nd", "\xC3\x93R", "\xD3r", "o\xD2", "\tor"}) {
        // Only the return value is checked for these; op is not compared afterwards.
        TCombineOp op = TCombineOp::Add;
        EXPECT_FALSE(FindBitwiseOp(name, op)) << '"' << name << '"';
    }
}
