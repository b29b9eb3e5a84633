// The box mean, on the neighbourhood driver.
#include "box_mean.h"

#include "box_mean_kernel.h"
#include "parallel.h"

#include <cmath>

int32_t KernelSide(int32_t kernelsize)
{
    if (kernelsize < 9)
        return 3;
    int64_t side = static_cast<int64_t>(std::sqrt(static_cast<double>(kernelsize)));
    while (side * side > kernelsize)
        --side;
    while ((side + 1) * (side + 1) <= kernelsize)
        ++side;
    return static_cast<int32_t>(side);
}

int32_t KernelReach(int32_t kernelsize)
{
    return KernelSide(kernelsize) / 2;
}

TNarrowDivision FindNarrowDivision(int64_t divisor, int64_t maxSum)
{
    // Shifts stay below the lanes' 16 bits: larger divisors take wider sums.
    int32_t shift = 0;
    while ((int64_t{2} << shift) <= divisor && shift < 15)
        ++shift;
    for (; shift >= 0; --shift) {
        const int64_t power = int64_t{1} << (16 + shift);
        const int64_t multiplier = (power + divisor - 1) / divisor;
        if (multiplier <= 0xFFFF && maxSum * (multiplier * divisor - power) < power)
            return TNarrowDivision{static_cast<uint16_t>(multiplier), shift};
    }
    return TNarrowDivision{0, 0};
}

namespace {

// The means themselves.
struct TMeans {
    static constexpr bool kReadsSource = false;
    struct TParams {};
    template <int B>
    struct TApply {
        explicit TApply(const TParams&) {}
    };
};

}  // namespace

void ImageBoxMeanTo(TGrayImage source, TGrayImage target, TReach reach, int32_t divisor, TQuotient quotient,
                    TBorder border)
{
    const TBoxDivision division{divisor, quotient == TQuotient::Rounded ? divisor / 2 : 0};
    RunNeighbourhood<TBoxMeanKernel<TMeans>>(source, target, reach, border, kSlowPassPixelsPerPart, division,
                                             TMeans::TParams{});
}

void ImageSmooth(TGrayImage image, int32_t kernelsize)
{
    if (kernelsize <= 0)
        return;
    const int32_t half = KernelReach(kernelsize);
    ImageBoxMeanTo(image, image, TReach{half, half}, kernelsize, TQuotient::Truncated, TBorder{TBorderMode::Keep, 0});
}
