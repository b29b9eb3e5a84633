// The Gaussian blur in 16-bit lanes: the pass down the columns reads the
// driver's padded source rows and leaves levels with 8 fractional bits in one
// row of the kernel's own; the pass along the row reads that. Every product
// is a multiply-high of two 16-bit lanes, whose truncation is part of the
// stated result (gaussian.h).
#include "gaussian.h"

#include "dispatch.h"
#include "lanes.h"
#include "neighbourhood.h"
#include "parallel.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

constexpr int32_t kWeightUnit = 1 << 17;

struct TAxisWeights {
    int32_t radius = 0;           // R': the last nonzero side weight
    int32_t centre = kWeightUnit;  // W_0
    std::vector<uint16_t> sides;  // sides[k - 1] = W_k for k = 1 .. R'
};

TAxisWeights AxisWeights(double sigma, double truncate)
{
    const int32_t radius = GaussianRadius(sigma, truncate);
    TAxisWeights weights;
    if (sigma == 0 || radius == 0)
        return weights;
    std::vector<double> samples(static_cast<size_t>(radius));
    double total = 0;
    for (int32_t k = 1; k <= radius; ++k) {
        samples[static_cast<size_t>(k - 1)] = std::exp(-0.5 * k * k / (sigma * sigma));
        total += samples[static_cast<size_t>(k - 1)];
    }
    total = 1 + 2 * total;
    // Rounded to nearest, unless that leaves the centre negative (wide flat
    // windows), where rounded down.
    for (const double rounding : {0.5, 0.0}) {
        weights.sides.clear();
        weights.radius = 0;
        int32_t sum = 0;
        for (int32_t k = 1; k <= radius; ++k) {
            // Below 2^16: twice a side weight is less than the whole.
            const auto w = static_cast<uint16_t>(
                std::floor(kWeightUnit * samples[static_cast<size_t>(k - 1)] / total + rounding));
            weights.sides.push_back(w);
            sum += w;
            if (w != 0)
                weights.radius = k;
        }
        weights.centre = kWeightUnit - 2 * sum;
        if (weights.centre >= 0)
            break;
    }
    weights.sides.resize(static_cast<size_t>(weights.radius));
    return weights;
}

// ceil((a + b) / 2) and floor((a + b) / 2) of unsigned 16-bit lanes, without
// overflow. GCC on x86-64 gets the average instruction's builtins, as in
// MultiplyHigh (lanes.h); clang finds it in the widened sum.
template <int B>
VESK_INLINE typename TLanes<B>::U16 RoundedUpAverage(const typename TLanes<B>::U16& a, const typename TLanes<B>::U16& b)
{
    using U16 = typename TLanes<B>::U16;
#if defined(__x86_64__) && !defined(__clang__)
    using I16 = typename TLanes<B>::I16;
    if constexpr (B == 16)
        return (U16)__builtin_ia32_pavgw128((I16)a, (I16)b);
    else if constexpr (B == 32)
        return (U16)__builtin_ia32_pavgw256((I16)a, (I16)b);
    else
        return (U16)__builtin_ia32_pavgw512_mask((I16)a, (I16)b, I16{}, ~0u);
#else
    typedef uint32_t Wide __attribute__((vector_size(2 * B)));
    return __builtin_convertvector((__builtin_convertvector(a, Wide) + __builtin_convertvector(b, Wide) + 1) >> 1, U16);
#endif
}

// The B / 2 bytes at p zero-extended into 16-bit lanes. GCC turns the
// widening of half a 16-byte register (WidenBytesTo16) into scalar code, so
// on x86-64 it gets the interleaving instruction's builtin of a whole
// register's load; p may be read B bytes on.
template <int B>
VESK_INLINE typename TLanes<B>::U16 WidenLowBytes(const uint8_t* p)
{
#if defined(__x86_64__) && !defined(__clang__)
    if constexpr (B == 16) {
        typedef char Bytes __attribute__((vector_size(16)));
        return (typename TLanes<B>::U16)__builtin_ia32_punpcklbw128(LoadLanes<Bytes>(p), Bytes{});
    }
#endif
    return WidenBytesTo16<B>(p);
}

template <typename V>
VESK_INLINE V RoundedDownAverage(const V& a, const V& b)
{
    return (a & b) + ((a ^ b) >> 1);
}

struct TGaussianPlan {
    TAxisWeights rows, cols;
};

struct GaussianKernel {
    static constexpr bool kWideRegisterGain = true;

    template <int B>
    static VESK_INLINE void Run(TNeighbourhood* hood, const TGaussianPlan* plan)
    {
        using U16 = typename TLanes<B>::U16;
        constexpr int32_t kLanes = B / 2;
        const int32_t cols = hood->Cols();
        const TAxisWeights& down = plan->rows;
        const TAxisWeights& along = plan->cols;
        const int32_t rowRadius = down.radius, colRadius = along.radius;

        // The first pass's row, columns -colRadius .. cols + colRadius - 1 and
        // whole blocks past them; allocated before any target row is written.
        std::vector<uint16_t> levels(static_cast<size_t>(cols) + 2 * static_cast<size_t>(colRadius) + 2 * kLanes);
        uint16_t* const middle = levels.data() + colRadius;
        std::vector<const uint8_t*> lines(2 * static_cast<size_t>(rowRadius) + 1);

        // floor(p * W_0 / 512) = p * 128 * floor(W_0 / 2^16) + floor(p * 128 * (W_0 mod 2^16) / 2^16).
        const U16 downHighCentre = SplatLanes<U16>(static_cast<uint16_t>(down.centre >> 16));
        const U16 downLowCentre = SplatLanes<U16>(static_cast<uint16_t>(down.centre & 0xFFFF));
        const auto downOffset = static_cast<uint16_t>((rowRadius + 1) / 2);
        const U16 downRounding = SplatLanes<U16>(downOffset);
        const U16 downLimit = SplatLanes<U16>(static_cast<uint16_t>(65280 - downOffset));
        // floor(v * W_0 / 2^17) = floor((v [W_0 >= 2^16] + floor(v * (W_0 mod 2^16) / 2^16)) / 2).
        const U16 alongHighCentre = SplatLanes<U16>(static_cast<uint16_t>(along.centre >= 1 << 16 ? 0xFFFF : 0));
        const U16 alongLowCentre = SplatLanes<U16>(static_cast<uint16_t>(along.centre & 0xFFFF));
        const uint16_t alongRounding = static_cast<uint16_t>((colRadius + 1) / 2);
        const U16 alongLimit = SplatLanes<U16>(static_cast<uint16_t>(65407 - alongRounding));
        const U16 alongOffset = SplatLanes<U16>(static_cast<uint16_t>(alongRounding + 128));

        for (int32_t r = hood->FirstRow(); r < hood->EndRow(); ++r) {
            for (int32_t k = -rowRadius; k <= rowRadius; ++k)
                lines[static_cast<size_t>(k + rowRadius)] = hood->Row(r + k);
            const uint8_t* const* centreLine = lines.data() + rowRadius;
            for (int32_t c = -colRadius; c < cols + colRadius; c += kLanes) {
                const U16 p = WidenLowBytes<B>(centreLine[0] + c);
                U16 sum = (p << 7) * downHighCentre + MultiplyHigh<B>(p << 7, downLowCentre);
                for (int32_t k = 1; k <= rowRadius; ++k) {
                    const U16 pair = WidenLowBytes<B>(centreLine[-k] + c) + WidenLowBytes<B>(centreLine[k] + c);
                    sum += MultiplyHigh<B>(pair << 7, SplatLanes<U16>(down.sides[static_cast<size_t>(k - 1)]));
                }
                sum = (sum < downLimit ? sum : downLimit) + downRounding;
                StoreLanes(middle + c, sum);
            }

            uint8_t* out = hood->Output(r);
            auto result = [&](int32_t c) __attribute__((always_inline)) {
                const U16 v = LoadLanes<U16>(middle + c);
                U16 sum = colRadius == 0 ? v
                                         : RoundedDownAverage(U16(v & alongHighCentre),
                                                              MultiplyHigh<B>(v, alongLowCentre));
                for (int32_t k = 1; k <= colRadius; ++k) {
                    const U16 pair = RoundedUpAverage<B>(LoadLanes<U16>(middle + c - k), LoadLanes<U16>(middle + c + k));
                    sum += MultiplyHigh<B>(pair, SplatLanes<U16>(along.sides[static_cast<size_t>(k - 1)]));
                }
                return U16(((sum < alongLimit ? sum : alongLimit) + alongOffset) >> 8);
            };
            ForEachBlock<B>(cols, AlignedHead<B>(out, cols), [&](int32_t c, int32_t count) __attribute__((always_inline)) {
                StoreBlock<B>(out + c, PackLowBytes(result(c), result(c + kLanes)), count);
            });
            hood->Finish(r);
        }
    }
};

}  // namespace

int32_t GaussianRadius(double sigma, double truncate)
{
    if (!(sigma >= 0 && truncate >= 0 && std::isfinite(sigma) && std::isfinite(truncate)))
        throw std::invalid_argument("sigma and truncate must be finite and non-negative");
    const double radius = truncate * sigma + 0.5;
    if (!(radius < kMaxGaussianRadius + 1))
        throw std::invalid_argument("the Gaussian's radius int(truncate * sigma + 0.5) must be at most 4096");
    return static_cast<int32_t>(radius);
}

void ImageGaussianTo(TGrayImage source, TGrayImage target, double sigmaRows, double sigmaCols, double truncate,
                     TBorder border)
{
    const TReach reach{GaussianRadius(sigmaRows, truncate), GaussianRadius(sigmaCols, truncate)};
    const TGaussianPlan plan{AxisWeights(sigmaRows, truncate), AxisWeights(sigmaCols, truncate)};
    RunNeighbourhood<GaussianKernel>(source, target, reach, border, kSlowPassPixelsPerPart, &plan);
}
