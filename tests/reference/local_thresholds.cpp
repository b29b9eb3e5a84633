// Local threshold references: every window summed, sorted or weighted afresh
// from the bordered source, in double precision where the routines are.
#include "reference_support.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace reference {

namespace {

// The weights w_0 .. w_R of the sampled Gaussian over their sum.
std::vector<double> SampledGaussian(double sigma)
{
    // The radius is 4 * sigma rounded: the callers' sigma of reach / 3 gives reach 3, sigma 1 and
    // radius 4, beyond the window's reach. The sum runs over -radius to radius, so w0 plus twice
    // the other weights is 1.
    const auto radius = static_cast<int64_t>(4.0 * sigma + 0.5);
    const double exponent = -0.5 / (sigma * sigma);
    double total = 0;
    for (int64_t x = -radius; x <= radius; ++x)
        total += std::exp(exponent * static_cast<double>(x) * static_cast<double>(x));
    std::vector<double> weights;
    for (int64_t x = 0; x <= radius; ++x)
        weights.push_back(std::exp(exponent * static_cast<double>(x) * static_cast<double>(x)) / total);
    return weights;
}

// The centre's term, then the pairs from the outermost in.
double WeightedSum(const std::vector<double>& weights, const std::function<double(int64_t)>& at)
{
    double sum = at(0) * weights[0];
    // The order of additions fixes the floating-point rounding.
    for (auto j = static_cast<int64_t>(weights.size()) - 1; j >= 1; --j)
        sum += (at(-j) + at(j)) * weights[static_cast<size_t>(j)];
    return sum;
}

// Sums the levels and their squares over the bordered window of 2 * reach + 1 rows by 2 * reach +
// 1 columns.
void WindowMoments(TGrayImage source, int64_t row, int64_t col, TReach reach, TBorder border, int64_t& sum,
                   int64_t& squares)
{
    sum = squares = 0;
    for (int64_t r = row - reach.rows; r <= row + reach.rows; ++r)
        for (int64_t c = col - reach.cols; c <= col + reach.cols; ++c) {
            const int64_t p = BorderedPixel(source, r, c, border);
            sum += p;
            squares += p * p;
        }
}

}  // namespace

// Writes one threshold per pixel: the local statistic minus offset. Gaussian is a separable
// weighted mean, Mean is the window average, and any other method takes the window median.
void LocalThresholdTo(TGrayImage source, double* thresholds, TLocalMethod method, TReach reach, double offset,
                      TBorder border)
{
    const int64_t rows = source.rows, cols = source.cols;
    const int64_t n = (2 * int64_t{reach.rows} + 1) * (2 * int64_t{reach.cols} + 1);
    if (method == TLocalMethod::Gaussian) {
        // A reach of 0 gives the single weight 1, so that pass leaves the values unchanged.
        const std::vector<double> down = reach.rows > 0 ? SampledGaussian(reach.rows / 3.0) : std::vector<double>{1};
        const std::vector<double> along = reach.cols > 0 ? SampledGaussian(reach.cols / 3.0) : std::vector<double>{1};
        // The first pass over every column, then the second along each row
        // of it, extended as the mode says (the constant level beyond).
        std::vector<double> first(static_cast<size_t>(rows * cols));
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < cols; ++c)
                first[static_cast<size_t>(r * cols + c)] =
                    WeightedSum(down, [&](int64_t j) { return static_cast<double>(BorderedPixel(source, r + j, c, border)); });
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < cols; ++c) {
                auto at = [&](int64_t j) {
                    // The second pass reads first-pass values, not pixels, so it extends the
                    // column index itself; a negative folded index takes the constant level.
                    const int64_t x = FoldIndex(c + j, cols, border.mode);
                    return x < 0 ? static_cast<double>(border.cval) : first[static_cast<size_t>(r * cols + x)];
                };
                thresholds[r * cols + c] = WeightedSum(along, at) - offset;
            }
        return;
    }
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            double statistic;
            if (method == TLocalMethod::Mean) {
                int64_t sum, squares;
                WindowMoments(source, r, c, reach, border, sum, squares);
                statistic = static_cast<double>(sum) / static_cast<double>(n);
            } else {
                std::vector<uint8_t> levels;
                for (int64_t y = r - reach.rows; y <= r + reach.rows; ++y)
                    for (int64_t x = c - reach.cols; x <= c + reach.cols; ++x)
                        levels.push_back(BorderedPixel(source, y, x, border));
                std::sort(levels.begin(), levels.end());
                // The window holds an odd count of levels, so the element at size / 2 is the
                // median: for 1 to 9, it is 5.
                statistic = levels[levels.size() / 2];
            }
            thresholds[r * cols + c] = statistic - offset;
        }
}

// Uses the window mean m and the population deviation s, computed as sqrt(n * squares - sum * sum)
// / n in 128-bit so the products cannot overflow. Sauvola gives m * (1 + k * (s / r - 1)), and any
// other rule gives m - k * s. A reach of 0 makes n 1 and s 0, so Sauvola gives m * (1 - k).
void WindowDeviationThresholdTo(TGrayImage source, double* thresholds, TDeviationRule rule, TReach reach, double k,
                                double r, TBorder border)
{
    const int64_t rows = source.rows, cols = source.cols;
    const int64_t n = (2 * int64_t{reach.rows} + 1) * (2 * int64_t{reach.cols} + 1);
    for (int64_t y = 0; y < rows; ++y)
        for (int64_t x = 0; x < cols; ++x) {
            int64_t sum, squares;
            WindowMoments(source, y, x, reach, border, sum, squares);
            const __int128 spread = static_cast<__int128>(n) * squares - static_cast<__int128>(sum) * sum;
            const double m = static_cast<double>(sum) / static_cast<double>(n);
            const double s = std::sqrt(static_cast<double>(spread)) / static_cast<double>(n);
            thresholds[y * cols + x] = rule == TDeviationRule::Sauvola ? m * (1 + k * (s / r - 1)) : m - k * s;
        }
}

}  // namespace reference
