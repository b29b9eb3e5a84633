// Convolution with an integer kernel (convolve.h). Sums accumulate in 16-bit
// lanes where the kernel's weights bound them below 2^15, else in 32-bit
// lanes, both in wrapping unsigned arithmetic whose bits are the exact signed
// sum; a row of sums is then rounded to bytes. The rounding is integer
// arithmetic for power-of-two divisors; for others, a table of the results of
// every sum where the sums fit 16 bits, else an estimated double quotient
// corrected by its exact remainder (TDivision).
#include "convolve.h"

#include "dispatch.h"
#include "lanes.h"
#include "neighbourhood.h"
#include "parallel.h"

#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// The largest sum of absolute weights whose sums fit signed 16-bit lanes.
constexpr int64_t kMaxNarrowWeight = 0x7FFF / 255;

// A weight of the kernel as correlation reads it: source row r - reach.rows
// + line, column c + col.
struct TTap {
    int32_t line;
    int32_t col;
    int32_t weight;
};

enum class TRounding { None, Shift, Divide, Table };

struct TConvolvePlan {
    bool narrow;      // sums in 16-bit lanes
    bool separable;   // column then row pass, else taps
    std::vector<TTap> taps;
    std::vector<int32_t> column, row;  // the separable passes' weights, in correlation order
    TRounding rounding;
    int32_t shift;    // divisor = 2^shift, for Shift
    int32_t divisor;
    int32_t offset;
    // For Table: the result of every sum from -tableReach to tableReach.
    int32_t tableReach;
    std::vector<uint8_t> table;
};

template <int B, typename T>
struct TSums {
    typedef T V __attribute__((vector_size(B)));
    static constexpr int32_t kLanes = B / static_cast<int32_t>(sizeof(T));

    // kLanes bytes at p zero-extended.
    static VESK_INLINE V Widen(const uint8_t* p)
    {
        if constexpr (sizeof(T) == 2)
            return WidenBytesTo16<B>(p);
        else
            return WidenBytesTo32<B>(p);
    }
};

// The 32-bit lanes of B bytes from the signed sums at p.
template <int B, typename T>
VESK_INLINE typename TLanes<B>::I32 LoadSums32(const T* p)
{
    using I32 = typename TLanes<B>::I32;
    typedef typename std::make_signed<T>::type S;
    if constexpr (sizeof(T) == 4) {
        return LoadLanes<I32>(p);
    } else {
        typedef S Narrow __attribute__((vector_size(B / 2)));
        return __builtin_convertvector(LoadLanes<Narrow>(p), I32);
    }
}

// nearest((s + offset * divisor) / divisor) held in -1 .. 256, for the
// lanes of a half register of 32-bit sums, in a whole register of doubles. With D
// = |divisor| and M = sign(divisor) s + offset D, exact doubles below 2^52,
// the quotient M / D is estimated through the reciprocal, which leaves it
// within one of the nearest integer Q, and corrected by the remainder M - q D
// (exact: q is first held within -1 .. 256): a division costs several times
// as much.
template <int B>
struct TDoubleLanes {
    typedef double F64 __attribute__((vector_size(B)));
    typedef int64_t Mask __attribute__((vector_size(B)));
};

template <int B>
struct TDivision {
    using F64 = typename TDoubleLanes<B>::F64;
    using Mask = typename TDoubleLanes<B>::Mask;

    explicit TDivision(const TConvolvePlan& plan)
    {
        const double magnitude = plan.divisor < 0 ? -static_cast<double>(plan.divisor) : plan.divisor;
        sign = Splat(plan.divisor < 0 ? -1.0 : 1.0);
        scaledOffset = Splat(static_cast<double>(plan.offset) * magnitude);
        divisor = Splat(magnitude);
        negativeDivisor = Splat(-magnitude);
        reciprocal = Splat(1.0 / magnitude);
    }

    template <typename Half>
    VESK_INLINE Half operator()(const Half& s) const
    {
        const F64 numerator = __builtin_convertvector(s, F64) * sign + scaledOffset;
        F64 q = (numerator * reciprocal + rounder) - rounder;
        q = q < lowest ? lowest : q;
        q = q > highest ? highest : q;
        const F64 twice = (numerator - q * divisor) * 2.0;
        const F64 halved = q * 0.5;
        const Mask odd = ((halved + rounder) - rounder) != halved;
        q = (twice > divisor) | ((twice == divisor) & odd) ? q + 1.0 : q;
        q = (twice < negativeDivisor) | ((twice == negativeDivisor) & odd) ? q - 1.0 : q;
        return __builtin_convertvector(q, Half);
    }

private:
    // Made once per row, outside the loops.
    static F64 Splat(double value)
    {
        F64 v;
        for (size_t lane = 0; lane < sizeof(F64) / sizeof(double); ++lane)
            v[lane] = value;
        return v;
    }

    F64 sign, scaledOffset, divisor, negativeDivisor, reciprocal;
    // Added and taken away, it rounds a double below 2^51 to an integer, halves to even.
    const F64 rounder = Splat(0x1.8p52);
    const F64 lowest = Splat(-1.0), highest = Splat(256.0);
};

template <typename V, size_t... Lane>
VESK_INLINE auto LowHalf(const V& v, std::index_sequence<Lane...>)
{
    return __builtin_shufflevector(v, v, Lane...);
}
template <typename V, size_t... Lane>
VESK_INLINE auto HighHalf(const V& v, std::index_sequence<Lane...>)
{
    return __builtin_shufflevector(v, v, (sizeof...(Lane) + Lane)...);
}
template <typename H, size_t... Lane>
VESK_INLINE auto Joined(const H& low, const H& high, std::index_sequence<Lane...>)
{
    return __builtin_shufflevector(low, high, Lane...);
}

// out[c] for c < cols from the sums, rounded as the plan says.
template <int B, TRounding Rounding, typename T>
VESK_INLINE void StoreRounded(const T* sums, int32_t cols, uint8_t* out, const TConvolvePlan& plan)
{
    if constexpr (Rounding == TRounding::Table) {
        typedef typename std::make_signed<T>::type S;
        const uint8_t* const results = plan.table.data() + plan.tableReach;
        for (int32_t c = 0; c < cols; ++c)
            out[c] = results[static_cast<S>(sums[c])];
        return;
    }
    using I32 = typename TLanes<B>::I32;
    constexpr int32_t kGroup = B / 4;
    const I32 offset = SplatLanes<I32>(plan.offset);
    const I32 halfLess = SplatLanes<I32>(plan.shift > 0 ? (1 << (plan.shift - 1)) - 1 : 0);
    const int32_t shift = plan.shift;
    const TDivision<B> divided(plan);
    for (int32_t c = 0; c < cols; c += kGroup) {
        const I32 s = LoadSums32<B>(sums + c);
        I32 q;
        if constexpr (Rounding == TRounding::None) {
            q = s + offset;
        } else if constexpr (Rounding == TRounding::Shift) {
            const I32 odd = ((s >> shift) + offset) & 1;
            q = ((s + halfLess + odd) >> shift) + offset;
        } else {
            // Doubles of the register's width: wider vectors leave the
            // conversions to scalar code.
            constexpr auto half = std::make_index_sequence<kGroup / 2>();
            q = Joined(divided(LowHalf(s, half)), divided(HighHalf(s, half)), std::make_index_sequence<kGroup>());
        }
        q = q < 0 ? 0 : q;
        q = q > 255 ? 255 : q;
        const auto bytes = LowBytesOfLanes(q);
        const int32_t count = cols - c < kGroup ? cols - c : kGroup;
        if (count == kGroup)
            StoreLanes(out + c, bytes);
        else
            std::memcpy(out + c, &bytes, static_cast<size_t>(count));
    }
}

struct ConvolveKernel {
    static constexpr bool kWideRegisterGain = true;

    template <int B>
    static VESK_INLINE void Run(TNeighbourhood* hood, const TConvolvePlan* plan)
    {
        if (plan->narrow)
            RunSums<B, uint16_t>(hood, *plan);
        else
            RunSums<B, uint32_t>(hood, *plan);
    }

private:
    static size_t Aligned(size_t bytes) { return (bytes + 63) / 64 * 64; }

    template <int B, typename T>
    static VESK_INLINE void RunSums(TNeighbourhood* hood, const TConvolvePlan& plan)
    {
        using Sums = TSums<B, T>;
        using V = typename Sums::V;
        constexpr int32_t kLanes = Sums::kLanes;
        const TReach reach = hood->Reach();
        const int32_t cols = hood->Cols();
        // A row of sums and, for separable kernels, the column pass's row
        // (columns -reach.cols .. cols + reach.cols - 1), each with whole
        // blocks past its end.
        const size_t sumsBytes = Aligned((static_cast<size_t>(cols) + 2 * kLanes) * sizeof(T));
        const size_t middleBytes =
            Aligned((static_cast<size_t>(cols) + 2 * static_cast<size_t>(reach.cols) + 2 * kLanes) * sizeof(T));
        auto* scratch = static_cast<uint8_t*>(hood->Scratch(sumsBytes + middleBytes));
        T* const sums = reinterpret_cast<T*>(scratch);
        T* const middle = reinterpret_cast<T*>(scratch + sumsBytes) + reach.cols;

        const uint8_t* lines[kMaxKernelSide];
        for (int32_t r = hood->FirstRow(); r < hood->EndRow(); ++r) {
            for (int32_t i = 0; i <= 2 * reach.rows; ++i)
                lines[i] = hood->Row(r - reach.rows + i);
            if (plan.separable) {
                const int32_t rows = 2 * reach.rows + 1, width = 2 * reach.cols + 1;
                for (int32_t c = -reach.cols; c < cols + reach.cols; c += kLanes) {
                    V sum{};
                    for (int32_t i = 0; i < rows; ++i)
                        sum += Sums::Widen(lines[i] + c) * SplatLanes<V>(static_cast<T>(plan.column[static_cast<size_t>(i)]));
                    StoreLanes(middle + c, sum);
                }
                for (int32_t c = 0; c < cols; c += kLanes) {
                    V sum{};
                    for (int32_t j = 0; j < width; ++j)
                        sum += LoadLanes<V>(middle + c + j - reach.cols) *
                               SplatLanes<V>(static_cast<T>(plan.row[static_cast<size_t>(j)]));
                    StoreLanes(sums + c, sum);
                }
            } else {
                for (int32_t c = 0; c < cols; c += kLanes) {
                    V sum{};
                    for (const TTap& tap : plan.taps)
                        sum += Sums::Widen(lines[tap.line] + c + tap.col) * SplatLanes<V>(static_cast<T>(tap.weight));
                    StoreLanes(sums + c, sum);
                }
            }
            uint8_t* out = hood->Output(r);
            switch (plan.rounding) {
            case TRounding::None:
                StoreRounded<B, TRounding::None>(sums, cols, out, plan);
                break;
            case TRounding::Shift:
                StoreRounded<B, TRounding::Shift>(sums, cols, out, plan);
                break;
            case TRounding::Divide:
                StoreRounded<B, TRounding::Divide>(sums, cols, out, plan);
                break;
            case TRounding::Table:
                StoreRounded<B, TRounding::Table>(sums, cols, out, plan);
                break;
            }
            hood->Finish(r);
        }
    }
};

// numerator / divisor rounded to nearest, halves to even, held in 0 .. 255.
uint8_t NearestQuotient(int64_t numerator, int64_t divisor)
{
    if (divisor < 0) {
        numerator = -numerator;
        divisor = -divisor;
    }
    int64_t quotient = numerator / divisor, remainder = numerator % divisor;
    if (remainder < 0) {
        quotient -= 1;
        remainder += divisor;
    }
    if (2 * remainder > divisor || (2 * remainder == divisor && quotient % 2 != 0))
        quotient += 1;
    return static_cast<uint8_t>(quotient < 0 ? 0 : quotient > 255 ? 255 : quotient);
}

int32_t WeightAt(TIntegerKernel kernel, int32_t i, int32_t j)
{
    return kernel.weights[static_cast<ptrdiff_t>(i) * kernel.cols + j];
}

}  // namespace

bool FactorKernel(TIntegerKernel kernel, int32_t* column, int32_t* row)
{
    int32_t first = -1;
    for (int32_t k = 0; k < kernel.rows * kernel.cols && first < 0; ++k)
        if (kernel.weights[k] != 0)
            first = k;
    if (first < 0)
        return false;
    const int32_t i0 = first / kernel.cols, j0 = first % kernel.cols;
    int64_t common = 0;
    for (int32_t j = 0; j < kernel.cols; ++j)
        common = std::gcd(common, std::llabs(static_cast<int64_t>(WeightAt(kernel, i0, j))));
    if (WeightAt(kernel, i0, j0) < 0)
        common = -common;
    for (int32_t j = 0; j < kernel.cols; ++j)
        row[j] = static_cast<int32_t>(WeightAt(kernel, i0, j) / common);
    for (int32_t i = 0; i < kernel.rows; ++i) {
        if (WeightAt(kernel, i, j0) % row[j0] != 0)
            return false;
        column[i] = WeightAt(kernel, i, j0) / row[j0];
        for (int32_t j = 0; j < kernel.cols; ++j)
            if (static_cast<int64_t>(column[i]) * row[j] != WeightAt(kernel, i, j))
                return false;
    }
    return true;
}

void ImageConvolveTo(TGrayImage source, TGrayImage target, TIntegerKernel kernel, int32_t divisor, int32_t offset,
                     TBorder border)
{
    if (kernel.rows < 1 || kernel.cols < 1 || kernel.rows > kMaxKernelSide || kernel.cols > kMaxKernelSide ||
        kernel.rows % 2 == 0 || kernel.cols % 2 == 0)
        throw std::invalid_argument("the kernel's sides must be odd, from 1 to 31");
    int64_t weight = 0, sum = 0;
    int32_t nonZero = 0;
    for (int32_t k = 0; k < kernel.rows * kernel.cols; ++k) {
        weight += std::llabs(static_cast<int64_t>(kernel.weights[k]));
        sum += kernel.weights[k];
        nonZero += kernel.weights[k] != 0;
    }
    if (weight > kMaxKernelWeight)
        throw std::invalid_argument("the kernel's absolute weights must sum to at most 4210752");
    if (divisor == 0)
        divisor = sum != 0 ? static_cast<int32_t>(sum) : 1;
    if (offset < -kMaxConvolveOffset || offset > kMaxConvolveOffset)
        throw std::invalid_argument("the offset must lie within -65536 .. 65536");

    TConvolvePlan plan{};
    plan.narrow = weight <= kMaxNarrowWeight;
    plan.divisor = divisor;
    plan.offset = offset;
    if (divisor == 1) {
        plan.rounding = TRounding::None;
    } else if (divisor > 0 && (divisor & (divisor - 1)) == 0) {
        plan.rounding = TRounding::Shift;
        plan.shift = __builtin_ctz(static_cast<uint32_t>(divisor));
    } else if (plan.narrow) {
        // Fewer sums than pixels, each divided once.
        plan.rounding = TRounding::Table;
        plan.tableReach = static_cast<int32_t>(255 * weight);
        for (int64_t sum = -plan.tableReach; sum <= plan.tableReach; ++sum)
            plan.table.push_back(NearestQuotient(sum + static_cast<int64_t>(offset) * divisor, divisor));
    } else {
        plan.rounding = TRounding::Divide;
    }
    // Convolution is correlation with the kernel turned half a circle.
    const int32_t rows = kernel.rows, cols = kernel.cols;
    std::vector<int32_t> column(static_cast<size_t>(rows)), row(static_cast<size_t>(cols));
    plan.separable = rows > 1 && cols > 1 && rows + cols < nonZero && FactorKernel(kernel, column.data(), row.data());
    if (plan.separable) {
        plan.column.assign(column.rbegin(), column.rend());
        plan.row.assign(row.rbegin(), row.rend());
    } else {
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j)
                if (const int32_t w = WeightAt(kernel, rows - 1 - i, cols - 1 - j); w != 0)
                    plan.taps.push_back(TTap{i, j - cols / 2, w});
    }
    RunNeighbourhood<ConvolveKernel>(source, target, TReach{rows / 2, cols / 2}, border, kSlowPassPixelsPerPart,
                                     static_cast<const TConvolvePlan*>(&plan));
}
