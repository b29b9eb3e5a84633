// The two-halves 128-bit sum that builds without unsigned __int128 use: exact
// products and sums, one rounding to double, and the clamped box-mean
// quotient. Checked against the compiler's 128-bit type where it has one, and
// on cases worked out by hand everywhere.
#include "wide_sum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

const uint64_t kMax = ~uint64_t{0};

TWideHalves Wide(uint64_t high, uint64_t low)
{
    return TWideHalves::Product(high, uint64_t{1} << 63) + TWideHalves::Product(high, uint64_t{1} << 63) +
           TWideHalves(low);
}

}  // namespace

TEST(WideHalves, HandWorkedCases)
{
    // (2^64 - 1)^2 = 2^128 - 2^65 + 1.
    const TWideHalves square = TWideHalves::Product(kMax, kMax);
    EXPECT_EQ(square.High(), kMax - 1);
    EXPECT_EQ(square.Low(), 1u);
    // The carry out of the low half.
    const TWideHalves carried = TWideHalves(kMax) + TWideHalves(1);
    EXPECT_EQ(carried.High(), 1u);
    EXPECT_EQ(carried.Low(), 0u);
    EXPECT_TRUE(TWideHalves(kMax) < carried);
    EXPECT_FALSE(carried < TWideHalves(kMax));

    // Doubles: exact values, a tie to even either way, and one just past a tie.
    const struct {
        uint64_t high, low;
        double expected;
    } conversions[] = {
        {0, kMax, 18446744073709551616.0},
        {1, 0, std::ldexp(1.0, 64)},
        {1, uint64_t{1} << 11, std::ldexp(1.0, 64)},                               // tie, down to even
        {1, (uint64_t{1} << 11) + 1, std::ldexp(1.0, 64) + std::ldexp(1.0, 12)},   // past the tie
        {1, uint64_t{3} << 11, std::ldexp(1.0, 64) + std::ldexp(2.0, 12)},         // tie, up to even
        {kMax, kMax, std::ldexp(1.0, 128)},
        {uint64_t{1} << 63, 1, std::ldexp(1.0, 127)},
    };
    for (const auto& c : conversions)
        EXPECT_EQ(static_cast<double>(Wide(c.high, c.low)), c.expected) << c.high << " " << c.low;

    // min((sum + offset) / divisor, 255).
    EXPECT_EQ(QuotientAtMost255(TWideHalves(254 * 7 + 6), 0, 7), 254);
    EXPECT_EQ(QuotientAtMost255(TWideHalves(254 * 7 + 6), 1, 7), 255);
    EXPECT_EQ(QuotientAtMost255(TWideHalves::Product(kMax, 200), kMax / 2, kMax), 200);
    EXPECT_EQ(QuotientAtMost255(Wide(kMax, kMax), 0, 3), 255);
    EXPECT_EQ(QuotientAtMost255(TWideHalves(0), 0, kMax), 0);
    // Negative terms wrap, and a total that ends non-negative is exact.
    const TWideHalves total = TWideHalves::Product(kMax, 3) + TWideHalves::SignedProduct(-5, kMax);
    // -2 (2^64 - 1) = -(2^65 - 2), and with 4 (2^64 - 1) added 2^65 - 2.
    EXPECT_EQ(total.Negated().High(), 1u);
    EXPECT_EQ(total.Negated().Low(), kMax - 1);
    EXPECT_EQ((total + TWideHalves::Product(kMax, 4)).High(), 1u);
    EXPECT_EQ((total + TWideHalves::Product(kMax, 4)).Low(), kMax - 1);
    EXPECT_EQ(TWideHalves::SignedProduct(INT64_MIN, 1).High(), kMax);
    EXPECT_EQ(TWideHalves::SignedProduct(INT64_MIN, 1).Low(), uint64_t{1} << 63);
    EXPECT_EQ(MultiplyHigh(kMax, 0xFFFFFFFFu), 0xFFFFFFFEu);
    EXPECT_EQ(MultiplyHigh(uint64_t{1} << 63, 4), 2u);
}

#if defined(__SIZEOF_INT128__)
TEST(WideHalves, AgreesWithTheCompilersType)
{
    using U128 = unsigned __int128;
    std::mt19937_64 random(30);
    for (int i = 0; i < 100000; ++i) {
        // Values of every magnitude, not only full-width ones.
        const uint64_t a = random() >> (random() % 64), b = random() >> (random() % 64);
        const uint64_t c = random() >> (random() % 64), d = random() >> (random() % 64);
        // A negative term, as when rows leave a sliding window.
        const int64_t leaving = -static_cast<int64_t>(random() >> 33);
        const uint64_t left = random() >> 40;
        const TWideHalves sum = TWideHalves::Product(a, b) + TWideHalves::Product(c, d) +
                                TWideHalves::SignedProduct(leaving, left);
        const U128 expected = static_cast<U128>(a) * b + static_cast<U128>(c) * d +
                              static_cast<U128>(static_cast<__int128>(leaving) * left);
        ASSERT_EQ(sum.Low(), static_cast<uint64_t>(expected));
        ASSERT_EQ(sum.High(), static_cast<uint64_t>(expected >> 64));
        ASSERT_EQ(static_cast<double>(sum), static_cast<double>(expected));
        const uint64_t divisor = (random() >> (random() % 64)) | 1, offset = random() >> 1;
        ASSERT_EQ(QuotientAtMost255(sum, offset, divisor), QuotientAtMost255(expected, offset, divisor));
        const uint32_t small = static_cast<uint32_t>(random());
        ASSERT_EQ(MultiplyHigh(a, small), static_cast<uint64_t>((static_cast<U128>(a) * small) >> 64));
    }
}
#endif
