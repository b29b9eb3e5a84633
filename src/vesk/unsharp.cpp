// The unsharp mask, fused with the box mean: each row's means meet the
// source row in registers as they are computed.
#include "unsharp.h"

#include "box_mean.h"
#include "box_mean_kernel.h"
#include "parallel.h"

#include <algorithm>

namespace {

// min(255, p + max(0, p - s)): the saturating subtraction and addition.
struct TBrightenOnly {
    static constexpr bool kReadsSource = true;
    struct TParams {};
    template <int B>
    struct TApply {
        using U8 = typename TLanes<B>::U8;
        explicit TApply(const TParams&) {}
        VESK_INLINE U8 operator()(const U8& p, const U8& smoothed) const
        {
            const U8 difference = (p > smoothed ? p : smoothed) - smoothed;
            const U8 room = ~p;
            return p + (difference < room ? difference : room);
        }
    };
};

// p + sign(p - m) * min(255, floor((|p - m| * amount + 2^15) / 2^16)), held
// within 0 .. 255; for 16-bit pixels the same without the 255 on the step,
// held within 0 .. 65535.
struct TSharpen {
    static constexpr bool kReadsSource = true;
    struct TParams {
        int32_t amount;  // 0 .. 255 * 2^16
    };
    template <int B>
    struct TApply {
        using U8 = typename TLanes<B>::U8;
        using U16 = typename TLanes<B>::U16;
        using I16 = typename TLanes<B>::I16;
        U16 whole, fraction;  // the amount's integer part and its 16 fraction bits
        // Differences are held at the least one whose step is 255 or more,
        // which keeps every step below 2 * 255, within the signed
        // comparisons that every instruction set has.
        U8 saturating;
        int64_t amount;
        explicit TApply(const TParams& params)
            : whole(SplatLanes<U16>(static_cast<uint16_t>(params.amount >> 16))),
              fraction(SplatLanes<U16>(static_cast<uint16_t>(params.amount & 0xFFFF))),
              saturating(SplatLanes<U8>(SaturatingDifference(params.amount))), amount(params.amount)
        {
        }
        static uint8_t SaturatingDifference(int32_t amount)
        {
            if (amount == 0)
                return 255;
            const int64_t least = (255 * int64_t{65536} - 32768 + amount - 1) / amount;
            return static_cast<uint8_t>(std::min<int64_t>(least, 255));
        }
        // min(255, floor((d * amount + 2^15) / 2^16)) for d <= 255 in 16-bit
        // lanes: d * whole plus the rounded d * fraction / 2^16, whose high
        // half (d * 2^8 * fraction) / 2^16 drops only bits that cannot carry
        // into the rounding.
        VESK_INLINE U16 Step(const U16& d) const
        {
            const I16 rounded = (I16)(d * whole + ((MultiplyHigh<B>(d << 8, fraction) + 128) >> 8));
            const I16 highest = SplatLanes<I16>(static_cast<int16_t>(255));
            return (U16)(rounded < highest ? rounded : highest);
        }
        VESK_INLINE U8 operator()(const U8& p, const U8& mean) const
        {
            const U8 high = p > mean ? p : mean;
            U8 difference = high - (p < mean ? p : mean);
            difference = difference < saturating ? difference : saturating;
            // The even pixels in the low bytes of 16-bit lanes, the odd ones
            // in the high bytes: no widening shuffles.
            const U16 pairs = (U16)difference;
            const U8 step = (U8)(Step(pairs & 0xFF) | (Step(pairs >> 8) << 8));
            const U8 room = ~p;
            const U8 brighter = p + (step < room ? step : room);
            const U8 darker = p - (step < p ? step : p);
            return high == p ? brighter : darker;
        }
        // 16-bit pixels (U16 is their register), lane by lane in 64 bits:
        // steps reach 65535 * 255 * 2^16.
        VESK_INLINE U16 operator()(const U16& p, const U16& mean) const
        {
            U16 result;
            for (int32_t i = 0; i < B / 2; ++i) {
                const int64_t difference = int64_t{p[i]} - mean[i];
                const int64_t step = ((difference < 0 ? -difference : difference) * amount + (1 << 15)) >> 16;
                const int64_t sharpened = difference < 0 ? p[i] - step : p[i] + step;
                result[i] = static_cast<uint16_t>(std::clamp<int64_t>(sharpened, 0, 65535));
            }
            return result;
        }
    };
};

}  // namespace

void ImageUnsharp(TGrayImage image, int32_t kernelsize)
{
    if (kernelsize <= 0)
        return;
    const int32_t half = KernelReach(kernelsize);
    RunNeighbourhood<TBoxMeanKernel<TBrightenOnly>>(image, image, TReach{half, half}, TBorder{TBorderMode::Keep, 0},
                                                    kSlowPassPixelsPerPart, TBoxDivision{kernelsize, 0},
                                                    TBrightenOnly::TParams{});
}

template <typename Pixel>
void ImageUnsharpTo(TImage<Pixel> source, TImage<Pixel> target, TReach reach, int32_t amount,
                    TBorderOf<Pixel> border)
{
    const int64_t pixels = (2 * static_cast<int64_t>(reach.rows) + 1) * (2 * static_cast<int64_t>(reach.cols) + 1);
    const TSharpen::TParams params{std::clamp(amount, 0, 255 * kUnsharpAmountOne)};
    if (IsWideWindow(source, reach, border)) {
        RunWideBoxMean<TSharpen>(source, target, reach, border, TBoxDivision{pixels, pixels / 2}, params);
        return;
    }
    RunNeighbourhood<TBoxMeanKernel<TSharpen>>(source, target, reach, border, kSlowPassPixelsPerPart,
                                               TBoxDivision{pixels, pixels / 2}, params);
}

template void ImageUnsharpTo(TImage<uint8_t>, TImage<uint8_t>, TReach, int32_t, TBorderOf<uint8_t>);
template void ImageUnsharpTo(TImage<uint16_t>, TImage<uint16_t>, TReach, int32_t, TBorderOf<uint16_t>);
