// 128-bit sums for the few totals that can pass 64 bits: the
// compiler's unsigned __int128 where it has one, else TWideHalves (32-bit
// targets and compilers without the type); both are exact, and both convert
// to double with one rounding, to nearest even, so every build gives the same
// bytes.
#ifndef VESK_WIDE_SUM_H
#define VESK_WIDE_SUM_H

#include <cmath>
#include <cstdint>

// The high 64 bits of a * b.
inline uint64_t MultiplyHigh(uint64_t a, uint32_t b)
{
    const uint64_t low = (a & 0xFFFFFFFFu) * b, high = (a >> 32) * b;
    return (high + (low >> 32)) >> 32;
}

// A 128-bit value as two 64-bit halves.
class TWideHalves {
public:
    TWideHalves() = default;
    TWideHalves(uint64_t value) : low_(value) {}

    static TWideHalves Product(uint64_t a, uint64_t b)
    {
        const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
        const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
        TWideHalves product;
        product.low_ = (middle << 32) | (p00 & 0xFFFFFFFFu);
        product.high_ = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
        return product;
    }

    // a * b modulo 2^128: a sum of such products that ends non-negative is
    // exact whatever the signs of its terms.
    static TWideHalves SignedProduct(int64_t a, uint64_t b)
    {
        const uint64_t magnitude = a < 0 ? ~static_cast<uint64_t>(a) + 1 : static_cast<uint64_t>(a);
        const TWideHalves product = Product(magnitude, b);
        return a < 0 ? product.Negated() : product;
    }

    TWideHalves& operator+=(TWideHalves other)
    {
        low_ += other.low_;
        high_ += other.high_ + (low_ < other.low_ ? 1 : 0);
        return *this;
    }
    friend TWideHalves operator+(TWideHalves a, TWideHalves b) { return a += b; }
    friend bool operator<(TWideHalves a, TWideHalves b)
    {
        return a.high_ != b.high_ ? a.high_ < b.high_ : a.low_ < b.low_;
    }

    // Rounded once: the top 64 bits, with a sticky lowest bit standing for any
    // bits shifted out, round to the same double as the whole value.
    explicit operator double() const
    {
        if (high_ == 0)
            return static_cast<double>(low_);
        int shift = 64;
        while ((high_ >> (shift - 1)) == 0 && shift > 1)
            --shift;
        const uint64_t top = shift == 64 ? high_ : (high_ << (64 - shift)) | (low_ >> shift);
        const uint64_t sticky = (shift == 64 ? low_ : low_ << (64 - shift)) != 0 ? 1 : 0;
        return std::ldexp(static_cast<double>(top | sticky), shift);
    }

    // -value modulo 2^128.
    TWideHalves Negated() const
    {
        TWideHalves negated;
        negated.low_ = ~low_ + 1;
        negated.high_ = ~high_ + (low_ == 0 ? 1 : 0);
        return negated;
    }

    uint64_t Low() const { return low_; }
    uint64_t High() const { return high_; }

private:
    uint64_t low_ = 0;
    uint64_t high_ = 0;
};

// min((sum + offset) / divisor, top) for a divisor above 0 and a top of
// 2^k - 1 (255, 65535), where sum is a TWideHalves: the quotient's k bits are
// set from the top down.
inline uint32_t QuotientAtMost(TWideHalves sum, uint64_t offset, uint64_t divisor, uint32_t top)
{
    const TWideHalves dividend = sum + TWideHalves(offset);
    uint32_t quotient = 0;
    if (!(dividend < TWideHalves::Product(divisor, uint64_t{top} + 1)))
        return top;
    for (uint32_t bit = (top + 1) >> 1; bit != 0; bit >>= 1)
        if (!(dividend < TWideHalves::Product(divisor, quotient | bit)))
            quotient |= bit;
    return quotient;
}
inline uint8_t QuotientAtMost255(TWideHalves sum, uint64_t offset, uint64_t divisor)
{
    return static_cast<uint8_t>(QuotientAtMost(sum, offset, divisor, 255));
}

#if defined(__SIZEOF_INT128__)
using TWideSum = unsigned __int128;
inline TWideSum WideProduct(uint64_t a, uint64_t b) { return static_cast<TWideSum>(a) * b; }
inline TWideSum SignedWideProduct(int64_t a, uint64_t b) { return static_cast<TWideSum>(static_cast<__int128>(a) * b); }
inline uint32_t QuotientAtMost(TWideSum sum, uint64_t offset, uint64_t divisor, uint32_t top)
{
    const TWideSum quotient = (sum + offset) / divisor;
    return static_cast<uint32_t>(quotient < top ? quotient : top);
}
inline uint8_t QuotientAtMost255(TWideSum sum, uint64_t offset, uint64_t divisor)
{
    return static_cast<uint8_t>(QuotientAtMost(sum, offset, divisor, 255));
}
#else
using TWideSum = TWideHalves;
inline TWideSum WideProduct(uint64_t a, uint64_t b) { return TWideHalves::Product(a, b); }
inline TWideSum SignedWideProduct(int64_t a, uint64_t b) { return TWideHalves::SignedProduct(a, b); }
#endif

#endif
