// Local thresholds from exact window sums (the mean, Sauvola and Niblack), a
// double-precision Gaussian, and the median filter's levels. Bands of rows
// run on the pool; each band computes its rows alone from the source, so
// the results do not depend on the split.
#include "local_threshold.h"

#include "median.h"
#include "parallel.h"
#include "wide_sum.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

void CheckWindow(TReach reach, TBorder border)
{
    if (reach.rows < 0 || reach.cols < 0 || reach.rows > kMaxLocalThresholdReach ||
        reach.cols > kMaxLocalThresholdReach)
        throw std::invalid_argument("a local threshold's window must have odd sides from 1 to " +
                                    std::to_string(2 * kMaxLocalThresholdReach + 1));
    if (border.mode == TBorderMode::Keep)
        throw std::invalid_argument("a local threshold needs a border mode that extends the image, not keep");
}

// work(first, end) for bands of rows covering the image, on the pool.
template <typename Work>
void ForEachRowBand(int32_t rows, int32_t cols, Work work)
{
    ForEachRangePart(rows, RowBandCount(rows, cols, kSlowPassPixelsPerPart),
                     [&](int32_t, int32_t first, int32_t count) { work(first, first + count); });
}

// Column sums over a window's rows: for 8-bit pixels the sums of squares of
// the tallest windows (8193 rows) stay below 2^31, so 32-bit lanes hold them.
template <typename P>
using TColumnSum = std::conditional_t<sizeof(P) == 1, int32_t, int64_t>;

// along[x - reach] for x in 0 .. cols + 2 reach - 1 into wide: the column sums
// extended as the mode says, `constant` beyond the edges for Constant.
template <typename T>
void ExtendRow(const std::vector<T>& along, int32_t reach, TBorderMode mode, T constant, std::vector<T>& wide)
{
    const auto cols = static_cast<int32_t>(along.size());
    for (int32_t x = -reach; x < cols + reach; ++x) {
        if (x == 0) {
            std::copy(along.begin(), along.end(), wide.begin() + reach);
            x = cols - 1;
            continue;
        }
        const int32_t at = BorderIndex(x, cols, mode);
        wide[static_cast<size_t>(x + reach)] = at < 0 ? constant : along[static_cast<size_t>(at)];
    }
}

// out[c] = wide[c] + ... + wide[c + 2 reach] for c < out.size(), by a running
// sum (as doubles, exact: window sums stay below 2^53).
template <typename T>
void SumAcross(const std::vector<T>& wide, int32_t reach, std::vector<double>& out)
{
    int64_t sum = 0;
    for (size_t x = 0; x < 2 * static_cast<size_t>(reach); ++x)
        sum += wide[x];
    const size_t width = 2 * static_cast<size_t>(reach);
    for (size_t c = 0; c < out.size(); ++c) {
        sum += wide[c + width];
        out[c] = static_cast<double>(sum);
        sum -= wide[c];
    }
}

// The window sums (and, with Squares, sums of squares) of rows first .. end -
// 1, handed to finish(row, sums, squares) one row at a time. Column sums over
// the window's rows are updated by the row that enters and the row that
// leaves; each row's window sums run along the column sums extended as the
// mode says. Exact integers throughout.
template <bool Squares, typename P, typename Finish>
void WindowSums(TPixelPlane<P> source, TReach reach, TBorder border, int32_t first, int32_t end, Finish finish)
{
    using T = TColumnSum<P>;
    const int32_t rows = source.rows, cols = source.cols;
    const std::vector<P> constantRow(static_cast<size_t>(cols), static_cast<P>(border.cval));
    auto rowAt = [&](int64_t index) {
        const int32_t at = BorderIndex(index, rows, border.mode);
        return at < 0 ? constantRow.data() : source.pixels + static_cast<ptrdiff_t>(at) * cols;
    };
    std::vector<T> columns(static_cast<size_t>(cols)), squares(Squares ? static_cast<size_t>(cols) : 0);
    for (int64_t index = int64_t{first} - reach.rows; index <= int64_t{first} + reach.rows; ++index) {
        const P* row = rowAt(index);
        for (int32_t c = 0; c < cols; ++c) {
            columns[static_cast<size_t>(c)] += static_cast<T>(row[c]);
            if constexpr (Squares)
                squares[static_cast<size_t>(c)] += static_cast<T>(row[c]) * static_cast<T>(row[c]);
        }
    }
    const size_t span = static_cast<size_t>(cols) + 2 * static_cast<size_t>(reach.cols);
    std::vector<T> extended(span), extendedSquares(Squares ? span : 0);
    std::vector<double> sums(static_cast<size_t>(cols)), sumSquares(Squares ? static_cast<size_t>(cols) : 0);
    const T windowRows = static_cast<T>(2 * reach.rows + 1);
    const T cval = static_cast<T>(border.cval);
    for (int32_t r = first; r < end; ++r) {
        if (r > first) {
            const P* entering = rowAt(int64_t{r} + reach.rows);
            const P* leaving = rowAt(int64_t{r} - reach.rows - 1);
            T* const column = columns.data();
            for (int32_t c = 0; c < cols; ++c)
                column[c] += static_cast<T>(entering[c]) - static_cast<T>(leaving[c]);
            if constexpr (Squares) {
                T* const square = squares.data();
                for (int32_t c = 0; c < cols; ++c)
                    square[c] += static_cast<T>(entering[c]) * static_cast<T>(entering[c]) -
                                 static_cast<T>(leaving[c]) * static_cast<T>(leaving[c]);
            }
        }
        ExtendRow(columns, reach.cols, border.mode, static_cast<T>(windowRows * cval), extended);
        SumAcross(extended, reach.cols, sums);
        if constexpr (Squares) {
            ExtendRow(squares, reach.cols, border.mode, static_cast<T>(windowRows * cval * cval), extendedSquares);
            SumAcross(extendedSquares, reach.cols, sumSquares);
        }
        finish(r, sums.data(), sumSquares.data());
    }
}

// The sampled Gaussian's weights w_0 .. w_R over their sum, as
// scipy.ndimage's _gaussian_kernel1d makes them.
std::vector<double> GaussianWeights(double sigma)
{
    const auto radius = static_cast<int32_t>(4.0 * sigma + 0.5);
    std::vector<double> weights(static_cast<size_t>(radius) + 1);
    const double exponent = -0.5 / (sigma * sigma);
    double total = 0;
    for (int32_t x = -radius; x <= radius; ++x)
        total += std::exp(exponent * static_cast<double>(x) * static_cast<double>(x));
    for (int32_t x = 0; x <= radius; ++x)
        weights[static_cast<size_t>(x)] =
            std::exp(exponent * static_cast<double>(x) * static_cast<double>(x)) / total;
    return weights;
}

// Along an axis: out[i] = line[i] * w_0 + sum over j = R .. 1 of (line[i - j]
// + line[i + j]) * w_j for count outputs, line read from index R on.
void CorrelateSymmetric(const double* line, const std::vector<double>& weights, int32_t count, double* out)
{
    const auto radius = static_cast<int32_t>(weights.size()) - 1;
    for (int32_t i = 0; i < count; ++i) {
        const double* at = line + radius + i;
        double sum = at[0] * weights[0];
        for (int32_t j = radius; j >= 1; --j)
            sum += (at[-j] + at[j]) * weights[static_cast<size_t>(j)];
        out[i] = sum;
    }
}

template <typename P>
void GaussianThresholdTo(TPixelPlane<P> source, double* thresholds, TReach reach, double offset, TBorder border)
{
    const int32_t rows = source.rows, cols = source.cols;
    // An axis of one pixel's window (sigma 0) is left as it is.
    const std::vector<double> down = reach.rows > 0 ? GaussianWeights(reach.rows / 3.0) : std::vector<double>{1.0};
    const std::vector<double> along = reach.cols > 0 ? GaussianWeights(reach.cols / 3.0) : std::vector<double>{1.0};
    const auto radiusDown = static_cast<int32_t>(down.size()) - 1, radiusAlong = static_cast<int32_t>(along.size()) - 1;
    const double cval = border.cval;
    ForEachRowBand(rows, cols, [&](int32_t first, int32_t end) {
        std::vector<double> blurred(static_cast<size_t>(cols) + 2 * static_cast<size_t>(radiusAlong));
        double* const middle = blurred.data() + radiusAlong;
        // Row by row of the window, so that the sums run across the columns
        // while each keeps scipy's order of terms.
        auto pixel = [&](int64_t row, int32_t c) {
            const int32_t at = BorderIndex(row, rows, border.mode);
            return at < 0 ? cval : static_cast<double>(source.pixels[static_cast<ptrdiff_t>(at) * cols + c]);
        };
        for (int32_t r = first; r < end; ++r) {
            const P* centre = source.pixels + static_cast<ptrdiff_t>(r) * cols;
            for (int32_t c = 0; c < cols; ++c)
                middle[c] = static_cast<double>(centre[c]) * down[0];
            for (int32_t j = radiusDown; j >= 1; --j) {
                const double weight = down[static_cast<size_t>(j)];
                const int32_t above = BorderIndex(int64_t{r} - j, rows, border.mode);
                const int32_t below = BorderIndex(int64_t{r} + j, rows, border.mode);
                if (above >= 0 && below >= 0) {
                    const P* up = source.pixels + static_cast<ptrdiff_t>(above) * cols;
                    const P* low = source.pixels + static_cast<ptrdiff_t>(below) * cols;
                    for (int32_t c = 0; c < cols; ++c)
                        middle[c] += (static_cast<double>(up[c]) + static_cast<double>(low[c])) * weight;
                } else {
                    for (int32_t c = 0; c < cols; ++c)
                        middle[c] += (pixel(int64_t{r} - j, c) + pixel(int64_t{r} + j, c)) * weight;
                }
            }
            for (int32_t x = -radiusAlong; x < cols + radiusAlong; ++x) {
                if (x >= 0 && x < cols)
                    continue;
                const int32_t at = BorderIndex(x, cols, border.mode);
                middle[x] = at < 0 ? cval : middle[at];
            }
            double* const out = thresholds + static_cast<ptrdiff_t>(r) * cols;
            CorrelateSymmetric(blurred.data(), along, cols, out);
            for (int32_t c = 0; c < cols; ++c)
                out[c] -= offset;
        }
    });
}

}  // namespace

template <typename P>
void LocalThresholdTo(TPixelPlane<P> source, double* thresholds, TLocalMethod method, TReach reach, double offset,
                      TBorder border)
{
    CheckWindow(reach, border);
    const int32_t rows = source.rows, cols = source.cols;
    if (rows <= 0 || cols <= 0)
        return;
    switch (method) {
    case TLocalMethod::Mean: {
        const double pixels = static_cast<double>((2 * int64_t{reach.rows} + 1) * (2 * int64_t{reach.cols} + 1));
        ForEachRowBand(rows, cols, [&](int32_t first, int32_t end) {
            WindowSums<false>(source, reach, border, first, end, [&](int32_t r, const double* sums, const double*) {
                double* const out = thresholds + static_cast<ptrdiff_t>(r) * cols;
                for (int32_t c = 0; c < cols; ++c)
                    out[c] = sums[c] / pixels - offset;
            });
        });
        return;
    }
    case TLocalMethod::Gaussian:
        GaussianThresholdTo(source, thresholds, reach, offset, border);
        return;
    case TLocalMethod::Median:
        // The median filter takes 8-bit levels.
        if constexpr (std::is_same_v<P, uint8_t>) {
            std::vector<uint8_t> levels(static_cast<size_t>(rows) * static_cast<size_t>(cols));
            ImageMedianTo(TGrayImage{const_cast<uint8_t*>(source.pixels), rows, cols},
                          TGrayImage{levels.data(), rows, cols}, reach, border);
            ForEachPixelRange(rows * cols, kMemoryPassPixelsPerPart, [&](int32_t first, int32_t count) {
                for (int32_t i = first; i < first + count; ++i)
                    thresholds[i] = static_cast<double>(levels[static_cast<size_t>(i)]) - offset;
            });
            return;
        }
        break;
    }
    throw std::invalid_argument("no such local threshold method for this pixel type");
}

template <typename P>
void WindowDeviationThresholdTo(TPixelPlane<P> source, double* thresholds, TDeviationRule rule, TReach reach,
                                double k, double r, TBorder border)
{
    CheckWindow(reach, border);
    const int32_t rows = source.rows, cols = source.cols;
    if (rows <= 0 || cols <= 0)
        return;
    const int64_t count = (2 * int64_t{reach.rows} + 1) * (2 * int64_t{reach.cols} + 1);
    const auto pixels = static_cast<double>(count);
    ForEachRowBand(rows, cols, [&](int32_t first, int32_t end) {
        WindowSums<true>(source, reach, border, first, end,
                         [&](int32_t row, const double* sums, const double* squares) {
                             double* const out = thresholds + static_cast<ptrdiff_t>(row) * cols;
                             for (int32_t c = 0; c < cols; ++c) {
                                 const auto sum = static_cast<int64_t>(sums[c]);
                                 // n Q - S^2 >= 0, exact: the sum of the two products modulo 2^128.
                                 const TWideSum spread =
                                     WideProduct(static_cast<uint64_t>(count), static_cast<uint64_t>(squares[c])) +
                                     SignedWideProduct(-sum, static_cast<uint64_t>(sum));
                                 const double m = sums[c] / pixels;
                                 const double s = std::sqrt(static_cast<double>(spread)) / pixels;
                                 out[c] = rule == TDeviationRule::Sauvola ? m * (1 + k * (s / r - 1)) : m - k * s;
                             }
                         });
    });
}

template void LocalThresholdTo<uint8_t>(TPixelPlane<uint8_t>, double*, TLocalMethod, TReach, double, TBorder);
template void WindowDeviationThresholdTo<uint8_t>(TPixelPlane<uint8_t>, double*, TDeviationRule, TReach, double,
                                                  double, TBorder);
