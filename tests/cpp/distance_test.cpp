// The distance transform against the brute-force reference on every kernel
// path and with the image split into 1 to 7 stripes and bands, and strips of
// a taller mask against the taller mask's own transform.
#include "kernel_path_fixture.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

const int32_t kThreadCounts[] = {1, 2, 3, 4, 5, 6, 7};
const double kUnwritten = -7.0;
const size_t kGuard = 8;

struct TShape {
    int32_t rows, cols;
    double zeros;  // the share of zero pixels
};

// Shapes with one row or column, with no zero pixel or only zeros, and
// zeros so sparse that whole columns and rows have none.
const TShape kShapes[] = {
    {1, 1, 0.0},    {1, 1, 1.0},    {1, 37, 0.1},   {41, 1, 0.1},   {1, 20, 0.0},   {9, 1, 0.0},  {7, 9, 0.0},
    {17, 23, 1.0},  {30, 45, 0.02}, {45, 30, 0.3},  {64, 70, 0.005}, {3, 90, 0.05}, {90, 3, 0.05}, {33, 33, 0.7},
};

std::vector<uint8_t> RandomMask(int32_t rows, int32_t cols, double zeros, uint32_t seed)
{
    std::mt19937 random(seed);
    std::bernoulli_distribution zero(zeros);
    std::uniform_int_distribution<int> level(1, 255);
    std::vector<uint8_t> mask(static_cast<size_t>(rows) * static_cast<size_t>(cols));
    for (uint8_t& pixel : mask)
        pixel = zero(random) ? 0 : static_cast<uint8_t>(level(random));
    return mask;
}

// ImageDistanceTransform (or the strip form, with seeds) into a block with
// guard values on both sides, which must survive; the mask must too.
std::vector<double> Transform(std::vector<uint8_t> mask, int32_t rows, int32_t cols, const int32_t* above = nullptr,
                              const int32_t* below = nullptr, int64_t firstRow = 0)
{
    const std::vector<uint8_t> original = mask;
    std::vector<double> block(mask.size() + 2 * kGuard, kUnwritten);
    const TGrayImage image{mask.data(), rows, cols};
    if (above == nullptr)
        ImageDistanceTransform(image, block.data() + kGuard);
    else
        ImageDistanceTransformStrip(image, above, below, firstRow, block.data() + kGuard);
    EXPECT_EQ(mask, original) << "the mask changed";
    for (size_t i = 0; i < kGuard; ++i)
        EXPECT_TRUE(block[i] == kUnwritten && block[block.size() - 1 - i] == kUnwritten) << "written outside";
    return std::vector<double>(block.begin() + kGuard, block.end() - kGuard);
}

std::vector<double> Reference(std::vector<uint8_t> mask, int32_t rows, int32_t cols)
{
    std::vector<double> distances(mask.size(), kUnwritten);
    reference::ImageDistanceTransform(TGrayImage{mask.data(), rows, cols}, distances.data());
    return distances;
}

// Bit for bit, as scipy's values are.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

class DistanceTransform : public KernelPathTest<TKernelPath> {
protected:
    void TearDown() override
    {
        SetThreadCount(0);
        KernelPathTest<TKernelPath>::TearDown();
    }
};

TEST_P(DistanceTransform, MatchesReferenceOnEveryThreadCount)
{
    uint32_t seed = 1;
    for (const TShape& shape : kShapes) {
        const std::vector<uint8_t> mask = RandomMask(shape.rows, shape.cols, shape.zeros, seed++);
        const std::vector<double> expected = Reference(mask, shape.rows, shape.cols);
        for (int32_t threads : kThreadCounts) {
            SetThreadCount(threads, true);
            EXPECT_TRUE(SameBits(Transform(mask, shape.rows, shape.cols), expected))
                << shape.rows << "x" << shape.cols << " zeros " << shape.zeros << " threads " << threads;
        }
    }
}

TEST_P(DistanceTransform, AnImageWithoutPixelsIsLeftAlone)
{
    std::vector<uint8_t> mask(4, 1);
    std::vector<double> distances(4, kUnwritten);
    ImageDistanceTransform(TGrayImage{mask.data(), 0, 4}, distances.data());
    ImageDistanceTransform(TGrayImage{mask.data(), 4, 0}, distances.data());
    EXPECT_EQ(distances, std::vector<double>(4, kUnwritten));
}

// Strips of every height, each with the rows above and below summed up by
// plain loops, give the taller mask's rows.
TEST_P(DistanceTransform, StripsGiveTheWholeMasksRows)
{
    uint32_t seed = 100;
    for (const TShape& shape : {TShape{40, 31, 0.01}, TShape{25, 12, 0.0}, TShape{30, 9, 0.2}, TShape{16, 1, 0.1}}) {
        const int32_t rows = shape.rows, cols = shape.cols;
        const std::vector<uint8_t> mask = RandomMask(rows, cols, shape.zeros, seed++);
        const std::vector<double> whole = Reference(mask, rows, cols);
        auto isZero = [&](int32_t r, int32_t c) { return mask[static_cast<size_t>(r) * cols + c] == 0; };
        for (int32_t height : {1, 2, 3, 7, rows}) {
            for (int32_t first = 0; first < rows; first += height) {
                const int32_t count = std::min(height, rows - first);
                std::vector<int32_t> above(static_cast<size_t>(cols), -1), below(static_cast<size_t>(cols), -1);
                for (int32_t c = 0; c < cols; ++c) {
                    for (int32_t r = first - 1; r >= 0 && above[c] < 0; --r)
                        if (isZero(r, c))
                            above[c] = first - r;
                    for (int32_t r = first + count; r < rows && below[c] < 0; ++r)
                        if (isZero(r, c))
                            below[c] = r - (first + count - 1);
                }
                const std::vector<uint8_t> strip(mask.begin() + static_cast<ptrdiff_t>(first) * cols,
                                                 mask.begin() + static_cast<ptrdiff_t>(first + count) * cols);
                const std::vector<double> expected(whole.begin() + static_cast<ptrdiff_t>(first) * cols,
                                                   whole.begin() + static_cast<ptrdiff_t>(first + count) * cols);
                for (int32_t threads : {1, 3}) {
                    SetThreadCount(threads, true);
                    EXPECT_TRUE(SameBits(Transform(strip, count, cols, above.data(), below.data(), first), expected))
                        << rows << "x" << cols << " strip of " << count << " from row " << first;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DistanceTransform, AllKernelPaths(), KernelPathTestName);

}  // namespace
