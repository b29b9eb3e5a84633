// The box mean, on the neighbourhood driver, or from prefix sums for windows
// wider than the image.
#include "box_mean.h"

#include "box_mean_kernel.h"
#include "parallel.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Takes the integer square root of kernelsize, with sizes below 9 giving 3. The two loops correct
// any rounding in the floating-point square root. For example, 10 gives 3 and 25 gives 5.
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

// The side is halved and rounded down, so an even side still gives an odd window. Side 4 and side
// 5 both give reach 2, which is a window 5 pixels wide.
int32_t KernelReach(int32_t kernelsize)
{
    return KernelSide(kernelsize) / 2;
}

// Starting from floor(log2 divisor), each shift is tried downward until one gives a 16-bit
// multiplier with a small enough excess. For divisor 9 the shift is 3 and the multiplier is
// ceil(2^19 / 9) = 58255, with excess 7. That is exact for sums below 74898.
TNarrowDivision FindNarrowDivision(int64_t divisor, int64_t maxSum)
{
    // Shifts stay below the lanes' 16 bits: larger divisors take wider sums.
    int32_t shift = 0;
    // At this starting shift, 2^(16 + shift) / divisor is at most 2^16. For a power of two such as
    // 8, the multiplier is exactly 65536 and is refused, so shift 2 with multiplier 32768 is used
    // instead.
    while ((int64_t{2} << shift) <= divisor && shift < 15)
        ++shift;
    for (; shift >= 0; --shift) {
        const int64_t power = int64_t{1} << (16 + shift);
        const int64_t multiplier = (power + divisor - 1) / divisor;
        if (multiplier <= 0xFFFF && maxSum * (multiplier * divisor - power) < power)
            return TNarrowDivision{static_cast<uint16_t>(multiplier), shift};
    }
    // A zero multiplier tells the caller to use the correction on the remainder instead.
    return TNarrowDivision{0, 0};
}

namespace {

bool IsPeriodic(TBorderMode mode)
{
    // These are the modes whose extended axis repeats, so the extended axis can be summed one
    // period at a time.
    return mode == TBorderMode::Reflect || mode == TBorderMode::Mirror || mode == TBorderMode::Wrap;
}

// The period of a periodic mode along an axis of n pixels.
int64_t BorderPeriod(int32_t n, TBorderMode mode)
{
    if (mode == TBorderMode::Wrap)
        return n;
    if (mode == TBorderMode::Reflect)
        return 2 * static_cast<int64_t>(n);
    // Mirror on a single pixel would give period 0, which FloorDivide would divide by, so it gives
    // 1.
    return n == 1 ? 1 : 2 * static_cast<int64_t>(n) - 2;
}

// Rounds toward negative infinity for a positive divisor, where C++ truncates toward zero. For
// example, -3 divided by 4 gives -1, not 0.
int64_t FloorDivide(int64_t value, int64_t divisor)
{
    const int64_t quotient = value / divisor;
    return quotient * divisor > value ? quotient - 1 : quotient;
}

}  // namespace

// prefix_ has room for the longest period, Reflect's 2 * cols, plus its leading zero.
template <typename Pixel>
TWideBoxSums<Pixel>::TWideBoxSums(TImage<Pixel> source, TReach reach, TBorderOf<Pixel> border)
    : source_(source), reach_(reach), border_(border), sums_(static_cast<size_t>(source.cols)),
      prefix_(2 * static_cast<size_t>(source.cols) + 1)
{
}

template <typename Pixel>
void TWideBoxSums<Pixel>::AddRowSums(int32_t sourceRow, int64_t times)
{
    if (times == 0)
        return;
    const int32_t cols = source_.cols;
    const int64_t width = 2 * static_cast<int64_t>(reach_.cols) + 1;
    // A negative sourceRow stands for a row of the constant level. Every window along that row
    // sums to width * cval.
    if (sourceRow < 0) {
        for (TWideSum& sum : sums_)
            sum += SignedWideProduct(times, static_cast<uint64_t>(width * border_.cval));
        return;
    }
    const Pixel* row = source_.imptr + static_cast<ptrdiff_t>(sourceRow) * cols;
    const TBorderMode mode = border_.mode;
    // prefix_[x]: the sum of the extended row's columns 0 .. x - 1, over one
    // period (or the image's columns for the modes that hold one value).
    const int64_t period = IsPeriodic(mode) ? BorderPeriod(cols, mode) : cols;
    prefix_[0] = 0;
    for (int64_t x = 0; x < period; ++x)
        prefix_[static_cast<size_t>(x + 1)] = prefix_[static_cast<size_t>(x)] + row[BorderIndex(x, cols, mode)];
    const int64_t outside = mode == TBorderMode::Constant ? border_.cval : 0;
    const int64_t first = mode == TBorderMode::Constant ? outside : row[0];
    const int64_t last = mode == TBorderMode::Constant ? outside : row[cols - 1];
    // The sum of columns 0 .. x - 1 of the extended row, negated for x < 0.
    auto prefixTo = [&](int64_t x) {
        if (IsPeriodic(mode)) {
            const int64_t periods = FloorDivide(x, period);
            return periods * prefix_[static_cast<size_t>(period)] + prefix_[static_cast<size_t>(x - periods * period)];
        }
        if (x < 0)
            return x * first;
        if (x > cols)
            return prefix_[static_cast<size_t>(cols)] + (x - cols) * last;
        return prefix_[static_cast<size_t>(x)];
    };
    // The window of column c covers columns c - reach .. c + reach, which is the difference of
    // these two prefixes.
    for (int32_t c = 0; c < cols; ++c)
        sums_[static_cast<size_t>(c)] += SignedWideProduct(times,
                                                     static_cast<uint64_t>(prefixTo(c + static_cast<int64_t>(reach_.cols) + 1) -
                                                                           prefixTo(c - static_cast<int64_t>(reach_.cols))));
}

template <typename Pixel>
const TWideSum* TWideBoxSums<Pixel>::Row(int32_t row)
{
    const int32_t rows = source_.rows;
    const TBorderMode mode = border_.mode;
    auto sourceRow = [&](int64_t index) { return BorderIndex(index, rows, mode); };
    // Row 0 sums every window row afresh. Each later row only adds the entering row and subtracts
    // the leaving one, so rows must come in order.
    if (row == 0) {
        // How many of the window's rows each source row stands for: whole
        // periods at once, the rest one by one (fewer than a period, or than
        // the image's rows for the modes that hold one value).
        std::fill(sums_.begin(), sums_.end(), 0);
        std::vector<int64_t> counts(static_cast<size_t>(rows) + 1);  // the last: the constant level
        auto count = [&](int64_t index, int64_t times) {
            const int32_t at = sourceRow(index);
            counts[at < 0 ? static_cast<size_t>(rows) : static_cast<size_t>(at)] += times;
        };
        int64_t from = -static_cast<int64_t>(reach_.rows);
        const int64_t end = static_cast<int64_t>(reach_.rows) + 1;
        if (IsPeriodic(mode)) {
            const int64_t period = BorderPeriod(rows, mode);
            // With Wrap, 3 rows and reach 4, the 9 window rows make 3 whole periods. Each source
            // row is then counted 3 times and none are left over.
            const int64_t periods = (end - from) / period;
            for (int64_t k = 0; k < period && periods > 0; ++k)
                count(k, periods);
            from += periods * period;
        } else {
            // Rows before the image count as index -1 and rows past it as index rows. For 3 rows
            // and reach 4, that is 4 and 2 rows, plus rows 0 .. 2 once each.
            if (from < 0)
                count(-1, -from);
            count(rows, std::max<int64_t>(end - rows, 0));
            from = std::max<int64_t>(from, 0);
        }
        const int64_t stop = IsPeriodic(mode) ? end : std::min<int64_t>(end, rows);
        for (int64_t index = from; index < stop; ++index)
            count(index, 1);
        for (int32_t k = 0; k < rows; ++k)
            AddRowSums(k, counts[static_cast<size_t>(k)]);
        AddRowSums(-1, counts[static_cast<size_t>(rows)]);
    } else {
        // The entering row is r + reach, and the leaving row is r - reach - 1, the one the
        // previous window held last.
        AddRowSums(sourceRow(static_cast<int64_t>(row) + reach_.rows), 1);
        AddRowSums(sourceRow(static_cast<int64_t>(row) - reach_.rows - 1), -1);
    }
    return sums_.data();
}

template class TWideBoxSums<uint8_t>;
template class TWideBoxSums<uint16_t>;

namespace {

// The means themselves.
struct TMeans {
    // No source is read, so the means are copied out unchanged and TApply is never called.
    static constexpr bool kReadsSource = false;
    struct TParams {};
    template <int B>
    struct TApply {
        explicit TApply(const TParams&) {}
    };
};

}  // namespace

template <typename Pixel>
void ImageBoxMeanTo(TImage<Pixel> source, TImage<Pixel> target, TReach reach, int64_t divisor, TQuotient quotient,
                    TBorderOf<Pixel> border)
{
    // Adding half the divisor rounds. With divisor 9 the offset is 4, so sum 40 gives 44 / 9 = 4
    // and sum 41 gives 45 / 9 = 5.
    const TBoxDivision division{divisor, quotient == TQuotient::Rounded ? divisor / 2 : 0};
    // Windows longer than the image take prefix sums, so memory does not grow with the reach.
    if (IsWideWindow(source, reach, border)) {
        RunWideBoxMean<TMeans>(source, target, reach, border, division, TMeans::TParams{});
        return;
    }
    RunNeighbourhood<TBoxMeanKernel<TMeans>>(source, target, reach, border, kSlowPassPixelsPerPart, division,
                                             TMeans::TParams{});
}

template void ImageBoxMeanTo(TImage<uint8_t>, TImage<uint8_t>, TReach, int64_t, TQuotient, TBorderOf<uint8_t>);
template void ImageBoxMeanTo(TImage<uint16_t>, TImage<uint16_t>, TReach, int64_t, TQuotient, TBorderOf<uint16_t>);

void ImageSmooth(TGrayImage image, int32_t kernelsize)
{
    if (kernelsize <= 0)
        return;
    // The window is summed with Keep, which leaves the border band of width half unchanged.
    const int32_t half = KernelReach(kernelsize);
    ImageBoxMeanTo(image, image, TReach{half, half}, kernelsize, TQuotient::Truncated, TBorder{TBorderMode::Keep, 0});
}
