// Gaussian references: the integer weights and both passes per pixel.
#include "reference_support.h"

#include <algorithm>
#include <cmath>

namespace reference {

namespace {

// Rounds toward negative infinity, but only for a positive denominator, as at every call here: -3
// / 2 first gives -1, and -1 * 2 > -3 moves it to -2.
int64_t FloorDivide(int64_t numerator, int64_t denominator)
{
    const int64_t quotient = numerator / denominator;
    return quotient * denominator > numerator ? quotient - 1 : quotient;
}

}  // namespace

// Returns fixed-point weights for the centre and for one side, 0 to radius, scaled so that the
// centre plus twice the sides equals 131072 exactly. The radius is truncate * sigma rounded. A
// zero sigma or a zero radius gives the single weight {131072}, which leaves levels unchanged.
// With sigma 1 and truncate 1, the radius is 1, the side is about 35923, and the centre takes the
// rest.
std::vector<int64_t> GaussianWeights(double sigma, double truncate)
{
    const auto radius = static_cast<int64_t>(truncate * sigma + 0.5);
    if (sigma == 0 || radius == 0)
        return {131072};
    double total = 0;
    for (int64_t k = 1; k <= radius; ++k)
        total += std::exp(-0.5 * k * k / (sigma * sigma));
    total = 1 + 2 * total;
    auto sides = [&](double rounding) {
        std::vector<int64_t> formed{131072};
        for (int64_t k = 1; k <= radius; ++k)
            formed.push_back(
                static_cast<int64_t>(std::floor(131072 * std::exp(-0.5 * k * k / (sigma * sigma)) / total + rounding)));
        // Trailing zero sides are dropped, so the weights' length gives the reach in use, which
        // can be less than the radius.
        while (formed.size() > 1 && formed.back() == 0)
            formed.pop_back();
        // The centre absorbs all rounding, so the weights sum to 131072 exactly, but the centre
        // can end up negative.
        for (size_t k = 1; k < formed.size(); ++k)
            formed[0] -= 2 * formed[k];
        return formed;
    };
    // A negative centre takes the sides rounded down instead.
    const std::vector<int64_t> rounded = sides(0.5);
    return rounded[0] >= 0 ? rounded : sides(0.0);
}

// A separable blur. The first pass runs down each column and gives levels in 1/256 units: a pixel
// times w / 512 equals 256 times w / 131072. The second pass runs along the row over those values
// and rounds back to levels.
void ImageGaussianTo(TGrayImage source, TGrayImage target, double sigmaRows, double sigmaCols, double truncate,
                     TBorder border)
{
    const std::vector<int64_t> down = GaussianWeights(sigmaRows, truncate), along = GaussianWeights(sigmaCols, truncate);
    const auto downReach = static_cast<int64_t>(down.size()) - 1, alongReach = static_cast<int64_t>(along.size()) - 1;
    // Each bias is half the reach, rounded up: a reach of 3 gives 2.
    const int64_t downRounding = downReach / 2 + downReach % 2, alongRounding = alongReach / 2 + alongReach % 2;
    // The Keep frame uses the untrimmed radius, so it can be wider than the reach of the trimmed
    // weights.
    const auto keepRows = static_cast<int64_t>(truncate * sigmaRows + 0.5);
    const auto keepCols = static_cast<int64_t>(truncate * sigmaCols + 0.5);
    // The first pass at (row, col): levels in units of 1/256.
    auto firstPass = [&](int64_t row, int64_t col) {
        auto p = [&](int64_t k) -> int64_t { return BorderedPixel(source, row + k, col, border); };
        int64_t sum = FloorDivide(p(0) * down[0], 512);
        for (int64_t k = 1; k <= downReach; ++k)
            sum += FloorDivide((p(-k) + p(k)) * down[static_cast<size_t>(k)], 512);
        // The cap keeps the result at most 65280, which is 255 * 256, after the bias is added.
        return std::min(sum, 65280 - downRounding) + downRounding;
    };
    for (int64_t r = 0; r < source.rows; ++r) {
        for (int64_t c = 0; c < source.cols; ++c) {
            const int64_t at = r * source.cols + c;
            if (border.mode == TBorderMode::Keep && NearEdge(source, r, c, keepRows, keepCols)) {
                target.imptr[at] = source.imptr[at];
                continue;
            }
            int64_t sum = FloorDivide(firstPass(r, c) * along[0], 131072);
            for (int64_t k = 1; k <= alongReach; ++k) {
                const int64_t pair = firstPass(r, c - k) + firstPass(r, c + k);
                // Each pair is halved, rounding up, before it is weighted by w / 65536. This
                // matches twice the half times w / 131072.
                sum += FloorDivide((pair / 2 + pair % 2) * along[static_cast<size_t>(k)], 65536);
            }
            // The added 128 rounds the 1/256 units to the nearest level, and the cap keeps the top
            // at (65407 + 128) / 256, which truncates to 255.
            target.imptr[at] = static_cast<uint8_t>((std::min(sum, 65407 - alongRounding) + alongRounding + 128) / 256);
        }
    }
}

}  // namespace reference
