/*
 * Reference implementations of grayscale operations on TGrayImage views, which are row-major bytes
 * addressed as imptr[row * cols + col]. They cover point maps, histogram statistics with contrast
 * stretch, smoothing, Sobel, bordered filters, binary dilate and erode, pixelwise combination,
 * labelling, distance transform, watershed, region boxes and automatic thresholds. In-place
 * operations that read neighbours compute into a scratch vector from Clone and write it back with
 * CopyBack, while the To forms read source and write target. Some operations chain others:
 * ImageStretchAuto runs ImageHistStats, then FindStretchLimits, then ImageStretch, and
 * ImageUnsharp runs ImageSmooth and then ImageCombine twice.
 */
#include "vesk_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

namespace reference {

namespace {

// Copies a scratch image's pixels over the image they were computed for.
void CopyBack(const std::vector<uint8_t>& scratch, TGrayImage image)
{
    // Writes scratch.size() pixels, so image must hold at least that many.
    for (size_t i = 0; i < scratch.size(); ++i)
        image.imptr[i] = scratch[i];
}

// The image's pixels as a new scratch block (none when it has no pixels).
std::vector<uint8_t> Clone(TGrayImage image)
{
    // Callers treat an empty result as "nothing to do".
    const int32_t n = reference::PixelCount(image);
    return n > 0 ? std::vector<uint8_t>(image.imptr, image.imptr + n) : std::vector<uint8_t>();
}

// No bounds check; the index is formed in 64 bits.
uint8_t At(TGrayImage image, int64_t row, int64_t col)
{
    return image.imptr[row * image.cols + col];
}

}  // namespace

// Multiplies in unsigned 32 bits, then reads the result as signed. A 3 by 4 image gives 12. A
// product of 2^31 or more comes out negative, and loops bounded by it then do nothing.
int32_t PixelCount(TGrayImage image)
{
    return static_cast<int32_t>(static_cast<uint32_t>(image.rows) * static_cast<uint32_t>(image.cols));
}

// Levels below thresh become 0 and the rest become 255. thresh <= 0 turns every pixel to 255, and
// thresh > 255 turns every pixel to 0.
void ImageThreshold(TGrayImage image, int32_t thresh)
{
    const int32_t n = reference::PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        image.imptr[i] = static_cast<int32_t>(image.imptr[i]) < thresh ? 0 : 255;
}

// Levels in [thresh1, thresh2] are left as they are.
void ImageThreshold2(TGrayImage image, int32_t thresh1, int32_t thresh2)
{
    const int32_t n = reference::PixelCount(image);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = image.imptr[i];
        if (p < thresh1)
            image.imptr[i] = 0;
        else if (p > thresh2)
            image.imptr[i] = 255;
    }
}

// Wraps rather than saturating: 200 + 100 stores 44.
void ImageOffset(TGrayImage image, uint8_t b)
{
    const int32_t n = reference::PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        image.imptr[i] = static_cast<uint8_t>((image.imptr[i] + b) % 256);
}

// The product is reduced modulo 256. For example, a = 2, pixel 200 and b = 10 give 410, which
// stores 154.
void ImageLinScale(TGrayImage image, uint8_t a, uint8_t b)
{
    const int32_t n = reference::PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        image.imptr[i] = static_cast<uint8_t>((a * image.imptr[i] + b) % 256);
}

// Returns 0 for an image with no pixels.
int32_t ImageMax(TGrayImage image)
{
    const int32_t n = reference::PixelCount(image);
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i)
        if (image.imptr[i] > m)
            m = image.imptr[i];
    return m;
}

int64_t ImageSum(TGrayImage image)
{
    int64_t sum = 0;
    for (int32_t i = 0; i < reference::PixelCount(image); ++i)
        sum += image.imptr[i];
    return sum;
}

// Shifts every level up by 255 - max, so the brightest pixel becomes 255. For example, max 200
// adds 55 to all.
void ImageLift(TGrayImage image)
{
    const int32_t s = 255 - reference::ImageMax(image);
    const int32_t n = reference::PixelCount(image);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t v = image.imptr[i] + s;
        image.imptr[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
}

// Each pixel is replaced by the table entry at its own level.
void ImageMapLevels(TGrayImage image, const uint8_t table[256])
{
    const int32_t n = reference::PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        image.imptr[i] = table[image.imptr[i]];
}

// Peak and minimum keep the first level reaching them because of the strict comparisons. minCount
// starts from counts[0]. The running total is rounded to float after every addition, and meanCount
// is that total over 256, truncated: a 100 by 100 image gives 10000 / 256, which is 39.
void ImageHistStats(TGrayImage image, THistStats& stats)
{
    for (int k = 0; k < 256; ++k)
        stats.counts[k] = 0;
    const int32_t n = reference::PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        ++stats.counts[image.imptr[i]];
    stats.maxCount = 0;
    stats.peakLevel = 0;
    stats.minCount = stats.counts[0];
    stats.minLevel = 0;
    float total = 0.0f;
    for (int k = 0; k < 256; ++k) {
        if (stats.counts[k] > stats.maxCount) {
            stats.maxCount = stats.counts[k];
            stats.peakLevel = k;
        }
        if (stats.counts[k] < stats.minCount) {
            stats.minCount = stats.counts[k];
            stats.minLevel = k;
        }
        total = static_cast<float>(static_cast<double>(total) + stats.counts[k]);
    }
    stats.meanCount = static_cast<int32_t>(total / 256.0);
}

// Maps level k to trunc(cumulative[k] * 255 / n), with the scale held in float. For example, four
// pixels at levels 10, 20, 30 and 40 have cumulatives 1, 2, 3 and 4 with scale 63.75, giving 63,
// 127, 191 and 255.
void ImageHistogramEqualize(TGrayImage image)
{
    THistStats stats;
    reference::ImageHistStats(image, stats);
    const int32_t n = reference::PixelCount(image);
    if (n <= 0)
        return;
    const float scale = static_cast<float>(255.0 / n);
    int32_t cumulative[256];
    cumulative[0] = stats.counts[0];
    for (int k = 1; k < 256; ++k)
        cumulative[k] = cumulative[k - 1] + stats.counts[k];
    for (int32_t i = 0; i < n; ++i) {
        int32_t v = static_cast<int32_t>(static_cast<double>(cumulative[image.imptr[i]]) * scale);
        // Float rounding of the scale can push the top level just past 255.
        if (v > 255)
            v = 255;
        image.imptr[i] = static_cast<uint8_t>(v);
    }
}

// Computes trunc((x - r) * slope + s) in double from float operands. NaN returns 0, and values
// beyond the int32 range saturate to its limits.
int32_t StretchValue(float slope, float r, float s, float x)
{
    const double v = std::trunc((static_cast<double>(x) - static_cast<double>(r)) * static_cast<double>(slope) +
                                static_cast<double>(s));
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Evaluates the polyline through (0, 0), (r1, s1), (r2, s2) and (255, 255). For example, r1 = 50,
// s1 = 50, r2 = 150 and s2 = 250 give a middle slope of 2, so level 100 maps to (100 - 50) * 2 +
// 50 = 150.
void ImageStretch(TGrayImage image, int32_t r1, int32_t r2, int32_t s1, int32_t s2)
{
    const int32_t n = reference::PixelCount(image);
    if (n <= 0)
        return;
    std::vector<uint8_t> scratch(static_cast<size_t>(n));
    // r1 = 0 is taken as 1, and r2 is raised to r1, so the pieces keep the order 0 <= r1 <= r2.
    if (r1 == 0)
        r1 = 1;
    if (r1 > r2)
        r2 = r1;
    // A zero divisor leaves a segment with no level (r1 == r2), or only level
    // 255 at distance 0 from r2 == 255, which then takes s2: slope 0 there.
    auto slope = [](int64_t rise, int64_t run) {
        return run == 0 ? 0.0f : static_cast<float>(static_cast<double>(rise) / static_cast<double>(run));
    };
    const float low = slope(s1, r1);
    const float middle = slope(static_cast<int64_t>(s2) - s1, static_cast<int64_t>(r2) - r1);
    const float high = slope(255 - static_cast<int64_t>(s2), 255 - static_cast<int64_t>(r2));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = image.imptr[i];
        int32_t v;
        // Levels below r1 use the first piece, levels in [r1, r2) the middle piece, and the rest
        // the last piece.
        if (x < r1)
            v = reference::StretchValue(low, 0, 0, static_cast<float>(x));
        else if (x < r2)
            v = reference::StretchValue(middle, static_cast<float>(r1), static_cast<float>(s1), static_cast<float>(x));
        else
            v = reference::StretchValue(high, static_cast<float>(r2), static_cast<float>(s2), static_cast<float>(x));
        // Values of 255 or more store 255. Lower values keep their low byte, so -2 stores 254.
        scratch[static_cast<size_t>(i)] = v >= 255 ? 255 : static_cast<uint8_t>(v & 0xFF);
    }
    CopyBack(scratch, image);
}

// The bar is trunc(maxCount * plevel), held in float. A level qualifies when its count exceeds the
// bar and it lies closer than mindist to the peak. r1 is one below the lowest qualifying level,
// but only when the peak is above 0. r2 is one above the highest qualifying level and reaches 256
// when level 255 qualifies. Both stay 0 when no level qualifies. Example: qualifying levels 90 to
// 110 give r1 = 89 and r2 = 111.
void FindStretchLimits(const THistStats& stats, float plevel, int32_t mindist, int32_t& r1, int32_t& r2)
{
    const float threshold = static_cast<float>(std::trunc(static_cast<double>(stats.maxCount) * plevel));
    const int32_t peak = stats.peakLevel;
    // Each count is compared exactly with the threshold.
    auto exceeds = [&](int32_t k) { return static_cast<double>(stats.counts[k]) > threshold; };
    r1 = 0;
    for (int32_t k = 0; k < 256; ++k) {
        // peak > 0 is tested inside the loop, so a peak at level 0 leaves r1 at 0.
        if (exceeds(k) && std::abs(peak - k) < mindist && peak > 0) {
            r1 = k == 0 ? 0 : k - 1;
            break;
        }
    }
    r2 = 0;
    for (int32_t k = 255; k >= 0; --k) {
        if (exceeds(k) && std::abs(peak - k) < mindist) {
            r2 = k + 1;
            break;
        }
    }
}

// Stretches the found limits onto output levels 4 to 250.
void ImageStretchAuto(TGrayImage image, float plevel, int32_t mindist)
{
    THistStats stats;
    reference::ImageHistStats(image, stats);
    int32_t r1, r2;
    reference::FindStretchLimits(stats, plevel, mindist, r1, r2);
    reference::ImageStretch(image, r1, r2, 4, 250);
}

// Floor of the square root of kernelsize, but never below 3. For example, 9 gives 3, 24 gives 4,
// 25 gives 5, and 1 gives 3.
int32_t KernelSide(int32_t kernelsize)
{
    int64_t root = 0;
    while ((root + 1) * (root + 1) <= kernelsize)
        ++root;
    return root < 3 ? 3 : static_cast<int32_t>(root);
}

// Sums 2 * half + 1 pixels of one row without bounds checks, so the caller must keep the window
// inside the image.
int64_t WindowRowSum(TGrayImage image, int32_t row, int32_t col, int32_t half)
{
    int64_t sum = 0;
    for (int64_t c = static_cast<int64_t>(col) - half; c <= static_cast<int64_t>(col) + half; ++c)
        sum += At(image, row, c);
    return sum;
}

// An even side reaches past side / 2: side 4 gives half 2, which sums a 5 by 5 window.
int64_t WindowSum(TGrayImage image, int32_t row, int32_t col, int32_t side)
{
    const int32_t half = side / 2;
    int64_t sum = 0;
    for (int64_t r = static_cast<int64_t>(row) - half; r <= static_cast<int64_t>(row) + half; ++r)
        sum += reference::WindowRowSum(image, static_cast<int32_t>(r), col, half);
    return sum;
}

// Sums a side by side window, where side comes from KernelSide, but divides by kernelsize itself.
// kernelsize 9 gives a true 3 by 3 mean. kernelsize 2 sums 9 pixels and divides by 2, so the
// result can pass 255 and is capped. Pixels closer than half to an edge keep their cloned values.
void ImageSmooth(TGrayImage image, int32_t kernelsize)
{
    // kernelsize <= 0 leaves the image unchanged.
    if (kernelsize <= 0)
        return;
    std::vector<uint8_t> result = Clone(image);
    if (result.empty())
        return;
    const int32_t side = reference::KernelSide(kernelsize);
    const int64_t half = side / 2;
    // When the image is smaller than the window, no centre fits and the image is left unchanged.
    for (int64_t r = half; r <= static_cast<int64_t>(image.rows) - half - 1; ++r) {
        for (int64_t c = half; c <= static_cast<int64_t>(image.cols) - half - 1; ++c) {
            const int64_t quotient =
                reference::WindowSum(image, static_cast<int32_t>(r), static_cast<int32_t>(c), side) / kernelsize;
            // Quotients above 255 are stored as 255.
            result[static_cast<size_t>(r * image.cols + c)] = static_cast<uint8_t>(quotient > 255 ? 255 : quotient);
        }
    }
    CopyBack(result, image);
}

// Same interior-only Sobel magnitude: the one-pixel frame becomes 0, and images under 3 by 3
// become all 0. The scratch copy keeps neighbour reads on the unchanged input.
void ImageSobel(TGrayImage image)
{
    const int32_t n = reference::PixelCount(image);
    if (n <= 0)
        return;
    std::vector<uint8_t> result(static_cast<size_t>(n), 0);
    for (int64_t r = 1; r <= static_cast<int64_t>(image.rows) - 2; ++r) {
        for (int64_t c = 1; c <= static_cast<int64_t>(image.cols) - 2; ++c) {
            auto p = [&](int64_t row, int64_t col) -> int32_t { return At(image, row, col); };
            const int32_t rowDifference = (p(r - 1, c - 1) + 2 * p(r - 1, c) + p(r - 1, c + 1)) -
                                          (p(r + 1, c - 1) + 2 * p(r + 1, c) + p(r + 1, c + 1));
            const int32_t columnDifference = (p(r - 1, c + 1) + 2 * p(r, c + 1) + p(r + 1, c + 1)) -
                                             (p(r - 1, c - 1) + 2 * p(r, c - 1) + p(r + 1, c - 1));
            int32_t m = std::abs(rowDifference) + std::abs(columnDifference);
            if (m > 255)
                m = 255;
            result[static_cast<size_t>(r * image.cols + c)] = static_cast<uint8_t>(m);
        }
    }
    CopyBack(result, image);
}

namespace {

// Maps an out-of-range index back into [0, size), here for size 4. Reflect repeats the edge pixel
// (-2 to 1, 5 to 2). Mirror skips it (-2 to 2, 5 to 1). Wrap is periodic (-2 to 2). Constant
// returns -1, which BorderedPixel reads as "use cval". Every other mode, Keep included, clamps to
// the nearest edge.
int64_t FoldIndex(int64_t index, int64_t size, TBorderMode mode)
{
    switch (mode) {
    case TBorderMode::Reflect:
        while (index < 0 || index >= size)
            index = index < 0 ? -index - 1 : 2 * size - 1 - index;
        return index;
    case TBorderMode::Mirror:
        // For size 1, Mirror's fold has no position to land on, so every index maps to 0.
        if (size == 1)
            return 0;
        while (index < 0 || index >= size)
            index = index < 0 ? -index : 2 * size - 2 - index;
        return index;
    case TBorderMode::Wrap:
        while (index < 0)
            index += size;
        while (index >= size)
            index -= size;
        return index;
    case TBorderMode::Constant:
        return index < 0 || index >= size ? -1 : index;
    default:
        return index < 0 ? 0 : index >= size ? size - 1 : index;
    }
}

}  // namespace

// Returns border.cval when either axis hit Constant's sentinel.
uint8_t BorderedPixel(TGrayImage image, int64_t row, int64_t col, TBorder border)
{
    const int64_t r = FoldIndex(row, image.rows, border.mode), c = FoldIndex(col, image.cols, border.mode);
    return r < 0 || c < 0 ? border.cval : image.imptr[r * image.cols + c];
}

// Reads only source and writes target. Keep copies the one-pixel frame, and every other mode
// computes all pixels from bordered neighbours, with the sum capped at 255.
void ImageSobelTo(TGrayImage source, TGrayImage target, TBorder border)
{
    for (int64_t r = 0; r < source.rows; ++r) {
        for (int64_t c = 0; c < source.cols; ++c) {
            const int64_t at = r * source.cols + c;
            if (border.mode == TBorderMode::Keep &&
                (r < 1 || c < 1 || r >= source.rows - 1 || c >= source.cols - 1)) {
                target.imptr[at] = source.imptr[at];
                continue;
            }
            auto p = [&](int64_t row, int64_t col) -> int32_t { return BorderedPixel(source, row, col, border); };
            const int32_t rowDifference = (p(r - 1, c - 1) + 2 * p(r - 1, c) + p(r - 1, c + 1)) -
                                          (p(r + 1, c - 1) + 2 * p(r + 1, c) + p(r + 1, c + 1));
            const int32_t columnDifference = (p(r - 1, c + 1) + 2 * p(r, c + 1) + p(r + 1, c + 1)) -
                                             (p(r - 1, c - 1) + 2 * p(r, c - 1) + p(r + 1, c - 1));
            target.imptr[at] = static_cast<uint8_t>(std::min(255, std::abs(rowDifference) + std::abs(columnDifference)));
        }
    }
}

namespace {

// Whether (row, col) lies within (reachRows, reachCols) of an edge: the
// pixels that Keep leaves as they were.
bool NearEdge(TGrayImage image, int64_t row, int64_t col, int64_t reachRows, int64_t reachCols)
{
    // The extent of the Keep frame depends on the caller's reach.
    return row < reachRows || col < reachCols || row >= image.rows - reachRows || col >= image.cols - reachCols;
}

// Rounds toward negative infinity for a positive denominator. For example, -3 / 2 gives quotient
// -1, and -1 * 2 = -2 > -3, so it returns -2.
int64_t FloorDivide(int64_t numerator, int64_t denominator)
{
    const int64_t quotient = numerator / denominator;
    return quotient * denominator > numerator ? quotient - 1 : quotient;
}

}  // namespace

// Builds the centre and one side of a fixed-point kernel, where the centre plus twice the side
// weights equals 131072 = 2^17. The radius is round(truncate * sigma), and sigma 0 or radius 0
// returns the centre alone.
std::vector<int64_t> GaussianWeights(double sigma, double truncate)
{
    const auto radius = static_cast<int64_t>(truncate * sigma + 0.5);
    std::vector<int64_t> weights{131072};
    if (sigma == 0 || radius == 0)
        return weights;
    double total = 0;
    for (int64_t k = 1; k <= radius; ++k)
        total += std::exp(-0.5 * k * k / (sigma * sigma));
    total = 1 + 2 * total;
    for (int64_t k = 1; k <= radius; ++k)
        weights.push_back(static_cast<int64_t>(std::floor(131072 * std::exp(-0.5 * k * k / (sigma * sigma)) / total + 0.5)));
    // Trailing zero weights are trimmed, which shortens the reach used by ImageGaussianTo.
    while (weights.size() > 1 && weights.back() == 0)
        weights.pop_back();
    // The centre takes whatever the rounded side weights leave, so the total stays exactly 131072.
    for (size_t k = 1; k < weights.size(); ++k)
        weights[0] -= 2 * weights[k];
    return weights;
}

// Runs a separable two-pass Gaussian. The first pass runs down the column in 1/256 level units,
// capped at 255 * 256 = 65280. The second pass runs along the row over first-pass values and
// rounds back to a level. The first pass is recomputed for each column neighbour, and target
// receives every pixel.
void ImageGaussianTo(TGrayImage source, TGrayImage target, double sigmaRows, double sigmaCols, double truncate,
                     TBorder border)
{
    const std::vector<int64_t> down = GaussianWeights(sigmaRows, truncate), along = GaussianWeights(sigmaCols, truncate);
    const auto downReach = static_cast<int64_t>(down.size()) - 1, alongReach = static_cast<int64_t>(along.size()) - 1;
    // Each rounding term is reach / 2 rounded up; for example, reach 4 gives 2.
    const int64_t downRounding = downReach / 2 + downReach % 2, alongRounding = alongReach / 2 + alongReach % 2;
    // The Keep frame uses the untrimmed radius, not the trimmed reach.
    const auto keepRows = static_cast<int64_t>(truncate * sigmaRows + 0.5);
    const auto keepCols = static_cast<int64_t>(truncate * sigmaCols + 0.5);
    // The first pass at (row, col): levels in units of 1/256.
    auto firstPass = [&](int64_t row, int64_t col) {
        auto p = [&](int64_t k) -> int64_t { return BorderedPixel(source, row + k, col, border); };
        // Weights total 2^17, so dividing by 512 leaves a pixel scaled by 256.
        int64_t sum = FloorDivide(p(0) * down[0], 512);
        for (int64_t k = 1; k <= downReach; ++k)
            sum += FloorDivide((p(-k) + p(k)) * down[static_cast<size_t>(k)], 512);
        // The cap is lowered by the rounding term, so the result never exceeds 65280.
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
                // The pair is averaged with halves rounded up, which is why the divisor is 65536
                // rather than 131072.
                sum += FloorDivide((pair / 2 + pair % 2) * along[static_cast<size_t>(k)], 65536);
            }
            // Adding 128 and dividing by 256 rounds to the nearest level. The cap keeps the
            // numerator at or below 65535, so the level stays at or below 255.
            target.imptr[at] = static_cast<uint8_t>((std::min(sum, 65407 - alongRounding) + alongRounding + 128) / 256);
        }
    }
}

// Builds the (2 * rows + 1) by (2 * cols + 1) window through BorderedPixel and sorts it. Element
// size / 2 is the exact middle of the odd-sized window; a reach of 1 by 1 gives 9 values and takes
// index 4.
void ImageMedianTo(TGrayImage source, TGrayImage target, TReach reach, TBorder border)
{
    std::vector<uint8_t> window;
    for (int64_t r = 0; r < source.rows; ++r) {
        for (int64_t c = 0; c < source.cols; ++c) {
            const int64_t at = r * source.cols + c;
            if (border.mode == TBorderMode::Keep && NearEdge(source, r, c, reach.rows, reach.cols)) {
                target.imptr[at] = source.imptr[at];
                continue;
            }
            window.clear();
            for (int64_t i = r - reach.rows; i <= r + reach.rows; ++i)
                for (int64_t j = c - reach.cols; j <= c + reach.cols; ++j)
                    window.push_back(BorderedPixel(source, i, j, border));
            std::sort(window.begin(), window.end());
            target.imptr[at] = window[window.size() / 2];
        }
    }
}

namespace {

// One dilation (the maximum over the members mirrored through the origin)
// or erosion (the minimum over the members) of image.
std::vector<uint8_t> MorphologyStep(const std::vector<uint8_t>& pixels, int32_t rows, int32_t cols,
                                    const TFootprint& footprint, bool dilation, TBorder border)
{
    // Offsets are measured from the footprint centre (rows / 2, cols / 2); dilation mirrors them.
    // A 2 by 2 footprint has offsets -1 to 0, mirrored to 0 to 1 for dilation. The reach is the
    // largest offset of any set member on each axis, and Keep leaves pixels within that reach of
    // an edge unchanged.
    std::vector<uint8_t> image = pixels;
    const TGrayImage view{image.data(), rows, cols};
    struct Member {
        int64_t row, col;
    };
    std::vector<Member> members;
    int64_t reachRows = 0, reachCols = 0;
    for (int32_t i = 0; i < footprint.rows; ++i) {
        for (int32_t j = 0; j < footprint.cols; ++j) {
            if (footprint.mask[i * footprint.cols + j] == 0)
                continue;
            const int64_t dy = i - footprint.rows / 2, dx = j - footprint.cols / 2;
            members.push_back(dilation ? Member{-dy, -dx} : Member{dy, dx});
            reachRows = std::max<int64_t>(reachRows, std::abs(dy));
            reachCols = std::max<int64_t>(reachCols, std::abs(dx));
        }
    }
    std::vector<uint8_t> result(pixels.size());
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < cols; ++c) {
            const bool kept = border.mode == TBorderMode::Keep &&
                              (r < reachRows || r >= rows - reachRows || c < reachCols || c >= cols - reachCols);
            // Dilation starts at 0 and erosion at 255, so an empty footprint gives all 0 or all
            // 255.
            int32_t value = dilation ? 0 : 255;
            for (const Member& m : members) {
                const int32_t pixel = BorderedPixel(view, r + m.row, c + m.col, border);
                value = dilation ? std::max(value, pixel) : std::min(value, pixel);
            }
            result[r * cols + c] = kept ? At(view, r, c) : static_cast<uint8_t>(value);
        }
    }
    return result;
}

// times <= 0 returns the pixels unchanged.
std::vector<uint8_t> Repeated(std::vector<uint8_t> pixels, int32_t rows, int32_t cols, const TFootprint& footprint,
                              bool dilation, int32_t times, TBorder border)
{
    for (int32_t i = 0; i < times; ++i)
        pixels = MorphologyStep(pixels, rows, cols, footprint, dilation, border);
    return pixels;
}

// Wraps modulo 256 rather than saturating: 10 - 20 gives 246. b must be at least as long as a.
std::vector<uint8_t> Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    std::vector<uint8_t> result(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        result[i] = static_cast<uint8_t>((a[i] - b[i] + 256) % 256);
    return result;
}

}  // namespace

// Each dilation or erosion stage runs k times, where k is iterations floored at 0. The white
// tophat is original minus opening, the black tophat is closing minus original, and the gradient
// is dilation minus erosion; all three wrap modulo 256. Source is cloned first, so writing into
// target does not change the pixels being read. An empty source, or an op outside the switch,
// writes nothing.
void ImageMorphologyTo(TGrayImage source, TGrayImage target, TMorphologyOp op, const TFootprint& footprint,
                       int32_t iterations, TBorder border)
{
    const std::vector<uint8_t> original = Clone(source);
    if (original.empty())
        return;
    const int32_t rows = source.rows, cols = source.cols, k = std::max(iterations, 0);
    auto dilated = [&](const std::vector<uint8_t>& p) { return Repeated(p, rows, cols, footprint, true, k, border); };
    auto eroded = [&](const std::vector<uint8_t>& p) { return Repeated(p, rows, cols, footprint, false, k, border); };
    std::vector<uint8_t> result;
    switch (op) {
    case TMorphologyOp::Dilate: result = dilated(original); break;
    case TMorphologyOp::Erode: result = eroded(original); break;
    case TMorphologyOp::Opening: result = dilated(eroded(original)); break;
    case TMorphologyOp::Closing: result = eroded(dilated(original)); break;
    case TMorphologyOp::WhiteTophat: result = Difference(original, dilated(eroded(original))); break;
    case TMorphologyOp::BlackTophat: result = Difference(eroded(dilated(original)), original); break;
    case TMorphologyOp::Gradient: result = Difference(dilated(original), eroded(original)); break;
    }
    CopyBack(result, target);
}

// Both combines saturate. A pixel at 100 over a smoothed 80 gives difference 20 and becomes 120,
// while a pixel at 80 over a smoothed 100 gives 0 and stays 80. Only pixels above their smoothed
// value change.
void ImageUnsharp(TGrayImage image, int32_t kernelsize)
{
    // Through scratch images only: smoothed copy, image - smoothed, then
    // image + difference, copied back.
    std::vector<uint8_t> smoothed = Clone(image);
    if (smoothed.empty())
        return;
    const TGrayImage smoothedImage{smoothed.data(), image.rows, image.cols};
    reference::ImageSmooth(smoothedImage, kernelsize);
    std::vector<uint8_t> difference, sharpened;
    reference::ImageCombine(image, smoothedImage, TCombineOp::Subtract, difference);
    reference::ImageCombine(image, TGrayImage{difference.data(), image.rows, image.cols}, TCombineOp::Add, sharpened);
    CopyBack(sharpened, image);
}

namespace {

// True when the whole reach window lies inside the image.
bool WindowInside(TGrayImage image, int64_t r, int64_t c, TReach reach)
{
    return r >= reach.rows && r < image.rows - reach.rows && c >= reach.cols && c < image.cols - reach.cols;
}

int64_t BorderedWindowSum(TGrayImage image, int64_t row, int64_t col, TReach reach, TBorder border)
{
    int64_t sum = 0;
    for (int64_t r = row - reach.rows; r <= row + reach.rows; ++r)
        for (int64_t c = col - reach.cols; c <= col + reach.cols; ++c)
            sum += BorderedPixel(image, r, c, border);
    return sum;
}

// sum / divisor truncated, or rounded to nearest with halves up.
int64_t Quotient(int64_t sum, int64_t divisor, TQuotient quotient)
{
    int64_t q = sum / divisor;
    if (quotient == TQuotient::Rounded && 2 * (sum - q * divisor) >= divisor)
        ++q;
    return q;
}

int64_t WindowPixels(TReach reach)
{
    // A reach of 1 by 2 gives 3 * 5 = 15 pixels.
    return (2 * static_cast<int64_t>(reach.rows) + 1) * (2 * static_cast<int64_t>(reach.cols) + 1);
}

}  // namespace

// Divides the bordered window sum by the given divisor, which may differ from the window size, and
// caps the result at 255. Under Keep, pixels whose window leaves the image are copied.
void ImageBoxMeanTo(TGrayImage source, TGrayImage target, TReach reach, int32_t divisor, TQuotient quotient,
                    TBorder border)
{
    for (int64_t r = 0; r < source.rows; ++r) {
        for (int64_t c = 0; c < source.cols; ++c) {
            const int64_t at = r * source.cols + c;
            if (border.mode == TBorderMode::Keep && !WindowInside(source, r, c, reach)) {
                target.imptr[at] = source.imptr[at];
                continue;
            }
            const int64_t mean = Quotient(BorderedWindowSum(source, r, c, reach, border), divisor, quotient);
            target.imptr[at] = static_cast<uint8_t>(std::min<int64_t>(mean, 255));
        }
    }
}

void ImageUnsharpTo(TGrayImage source, TGrayImage target, TReach reach, int32_t amount, TBorder border)
{
    // amount is a 16.16 fixed-point factor, clamped to [0, 255 << 16], so 65536 means 1.0.
    const int64_t factor = std::min<int64_t>(std::max(amount, 0), 255 << 16);
    for (int64_t r = 0; r < source.rows; ++r) {
        for (int64_t c = 0; c < source.cols; ++c) {
            const int64_t at = r * source.cols + c;
            const int64_t p = source.imptr[at];
            if (border.mode == TBorderMode::Keep && !WindowInside(source, r, c, reach)) {
                target.imptr[at] = static_cast<uint8_t>(p);
                continue;
            }
            const int64_t mean =
                Quotient(BorderedWindowSum(source, r, c, reach, border), WindowPixels(reach), TQuotient::Rounded);
            const int64_t difference = p - mean;
            // The magnitude is rounded with halves up, so negative differences behave
            // symmetrically. With amount 32768 and |difference| 3, the step is (98304 + 32768) >>
            // 16 = 2.
            const int64_t step = (std::abs(difference) * factor + (1 << 15)) >> 16;
            const int64_t sharpened = difference < 0 ? p - step : p + step;
            target.imptr[at] = static_cast<uint8_t>(std::clamp<int64_t>(sharpened, 0, 255));
        }
    }
}

namespace {

// Marks each victim-level neighbour of an interior centre-level pixel with 2,
// then turns every 2 into the final level.
void MarkAndResolve(TGrayImage image, uint8_t centre, uint8_t victim, uint8_t final)
{
    // Marking with 2 keeps a just-changed pixel from acting as a centre later in the scan. Centres
    // are interior only, but marked neighbours can lie on the frame. A pixel that already held 2
    // also becomes final in the second pass.
    auto at = [&](int64_t r, int64_t c) -> uint8_t& { return image.imptr[r * image.cols + c]; };
    for (int64_t r = 1; r <= static_cast<int64_t>(image.rows) - 2; ++r) {
        for (int64_t c = 1; c <= static_cast<int64_t>(image.cols) - 2; ++c) {
            if (at(r, c) != centre)
                continue;
            if (at(r - 1, c) == victim)
                at(r - 1, c) = 2;
            if (at(r, c - 1) == victim)
                at(r, c - 1) = 2;
            if (at(r + 1, c) == victim)
                at(r + 1, c) = 2;
            if (at(r, c + 1) == victim)
                at(r, c + 1) = 2;
        }
    }
    const int32_t n = reference::PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        if (image.imptr[i] == 2)
            image.imptr[i] = final;
}

}  // namespace

// Each interior 255 pixel turns its 0-valued 4-neighbours to 255; other levels are untouched.
void ImageDilate(TGrayImage image)
{
    MarkAndResolve(image, 255, 0, 255);
}

// Each interior 0 pixel turns its 255-valued 4-neighbours to 0.
void ImageErode(TGrayImage image)
{
    MarkAndResolve(image, 0, 255, 0);
}

// Returns false and leaves result untouched when the sizes differ. Add and Subtract saturate (200
// + 100 gives 255, 50 - 80 gives 0), and the bitwise ops work per byte.
bool ImageCombine(TGrayImage a, TGrayImage b, TCombineOp op, std::vector<uint8_t>& result)
{
    if (a.rows != b.rows || a.cols != b.cols)
        return false;
    const int32_t n = reference::PixelCount(a);
    result.assign(static_cast<size_t>(n > 0 ? n : 0), 0);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = a.imptr[i], y = b.imptr[i];
        int32_t v = 0;
        switch (op) {
        case TCombineOp::Add: v = x + y > 255 ? 255 : x + y; break;
        case TCombineOp::Subtract: v = x - y < 0 ? 0 : x - y; break;
        case TCombineOp::AbsDiff: v = x - y < 0 ? y - x : x - y; break;
        case TCombineOp::Or: v = x | y; break;
        case TCombineOp::Xor: v = x ^ y; break;
        case TCombineOp::And: v = x & y; break;
        }
        result[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    }
    return true;
}

// When the sizes differ, a is left unchanged.
void ImageCombineInPlace(TGrayImage a, TGrayImage b, TCombineOp op)
{
    std::vector<uint8_t> result;
    if (reference::ImageCombine(a, b, op, result))
        CopyBack(result, a);
}

// Folds ASCII capitals to lower case, so "XOR" matches. op is left unchanged when the name is not
// or, xor or and.
bool FindBitwiseOp(const char* name, TCombineOp& op)
{
    std::string folded(name);
    for (char& ch : folded)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    if (folded == "or")
        op = TCombineOp::Or;
    else if (folded == "xor")
        op = TCombineOp::Xor;
    else if (folded == "and")
        op = TCombineOp::And;
    else
        return false;
    return true;
}

// Flood-fills with an explicit stack and numbers components from 1 in the raster order of each
// component's first pixel. connectivity 8 adds diagonals; any other value gives 4-connectivity.
// labels must hold rows * cols entries. An empty mask returns 0 and leaves labels untouched.
int32_t ImageLabel(TGrayImage mask, int32_t* labels, int32_t connectivity)
{
    if (mask.rows <= 0 || mask.cols <= 0)
        return 0;
    const int64_t rows = mask.rows, cols = mask.cols;
    for (int64_t i = 0; i < rows * cols; ++i)
        labels[i] = 0;
    int32_t count = 0;
    std::vector<std::pair<int64_t, int64_t>> pending;
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < cols; ++c) {
            if (At(mask, r, c) == 0 || labels[r * cols + c] != 0)
                continue;
            ++count;
            // Labelling a pixel when it is pushed puts each pixel on the stack once.
            labels[r * cols + c] = count;
            pending.emplace_back(r, c);
            while (!pending.empty()) {
                const auto [y, x] = pending.back();
                pending.pop_back();
                for (int64_t dy = -1; dy <= 1; ++dy) {
                    for (int64_t dx = -1; dx <= 1; ++dx) {
                        // True when exactly one step is zero; the centre (0, 0) is neither edge
                        // nor corner.
                        const bool edge = (dy == 0) != (dx == 0);
                        const bool corner = dy != 0 && dx != 0;
                        if (!edge && !(corner && connectivity == 8))
                            continue;
                        const int64_t ny = y + dy, nx = x + dx;
                        if (ny < 0 || ny >= rows || nx < 0 || nx >= cols)
                            continue;
                        if (At(mask, ny, nx) != 0 && labels[ny * cols + nx] == 0) {
                            labels[ny * cols + nx] = count;
                            pending.emplace_back(ny, nx);
                        }
                    }
                }
            }
        }
    }
    return count;
}

// Brute-force Euclidean distance from each pixel to the nearest zero pixel, so zeros get 0. A mask
// without zeros measures to the point (-1, 0) above the top-left: pixel (0, 0) gets 1, and (2, 3)
// gets sqrt(9 + 9).
void ImageDistanceTransform(TGrayImage mask, double* distances)
{
    const int64_t rows = mask.rows, cols = mask.cols;
    if (rows <= 0 || cols <= 0)
        return;
    std::vector<std::pair<int64_t, int64_t>> zeros;
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c)
            if (At(mask, r, c) == 0)
                zeros.emplace_back(r, c);
    if (zeros.empty())
        zeros.emplace_back(-1, 0);
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < cols; ++c) {
            int64_t least = std::numeric_limits<int64_t>::max();
            for (const auto& [zr, zc] : zeros)
                least = std::min(least, (r - zr) * (r - zr) + (c - zc) * (c - zc));
            distances[r * cols + c] = std::sqrt(static_cast<double>(least));
        }
    }
}

// Priority flood. Seeds are nonzero markers (negatives included) inside the mask. The heap pops
// the lowest image level first and, within a level, the lowest age. Each popped pixel gives its
// label to every unlabelled inside neighbour and pushes it with a new age. Pixels outside the
// mask, or never reached, keep 0.
void ImageWatershed(TGrayImage image, const int32_t* markers, const uint8_t* mask, int32_t connectivity,
                    int32_t* labels)
{
    const int64_t rows = image.rows, cols = image.cols;
    if (rows <= 0 || cols <= 0)
        return;
    auto inside = [&](int64_t r, int64_t c) {
        return r >= 0 && r < rows && c >= 0 && c < cols && (mask == nullptr || mask[r * cols + c] != 0);
    };
    struct TItem {
        int32_t level;
        int64_t age;
        int64_t pixel;
    };
    auto before = [](const TItem& a, const TItem& b) { return a.level != b.level ? a.level < b.level : a.age < b.age; };
    std::vector<TItem> heap;
    auto push = [&](const TItem& item) {
        heap.push_back(item);
        // Sift-up: swaps with the parent while the item comes before it.
        for (size_t k = heap.size() - 1; k > 0 && before(heap[k], heap[(k - 1) / 2]); k = (k - 1) / 2)
            std::swap(heap[k], heap[(k - 1) / 2]);
    };
    auto pop = [&] {
        const TItem top = heap.front();
        // Moving the last item to the root and popping it also handles a single-item heap, which
        // then has no children, so the loop breaks at once.
        heap.front() = heap.back();
        heap.pop_back();
        for (size_t k = 0;;) {
            size_t least = k;
            for (size_t child : {2 * k + 1, 2 * k + 2})
                if (child < heap.size() && before(heap[child], heap[least]))
                    least = child;
            if (least == k)
                break;
            std::swap(heap[k], heap[least]);
            k = least;
        }
        return top;
    };
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < cols; ++c) {
            const int64_t i = r * cols + c;
            // All seeds share age 0, so among seeds of equal level the pop order follows the
            // heap's arrangement, not raster order.
            labels[i] = inside(r, c) ? markers[i] : 0;
            if (labels[i] != 0)
                push(TItem{At(image, r, c), 0, i});
        }
    }
    int64_t age = 1;
    const int64_t edgeSteps[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
    const int64_t cornerSteps[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    while (!heap.empty()) {
        const int64_t i = pop().pixel;
        const int64_t r = i / cols, c = i % cols;
        std::vector<std::pair<int64_t, int64_t>> steps;
        for (const auto& step : edgeSteps)
            steps.emplace_back(step[0], step[1]);
        if (connectivity == 8)
            for (const auto& step : cornerSteps)
                steps.emplace_back(step[0], step[1]);
        for (const auto& [dr, dc] : steps) {
            const int64_t nr = r + dr, nc = c + dc, n = nr * cols + nc;
            if (inside(nr, nc) && labels[n] == 0) {
                labels[n] = labels[i];
                push(TItem{At(image, nr, nc), ++age, n});
            }
        }
    }
}

// Records a half-open box [top, bottom) by [left, right) and an area for labels 1 to count,
// ignoring other labels. A region with no pixels stays all zero. For example, pixels at (2, 3) and
// (4, 1) give top 2, left 1, bottom 5, right 4 and area 2.
void LabelRegions(const int32_t* labels, int32_t rows, int32_t cols, int32_t count, TRegion* regions)
{
    for (int32_t k = 0; k < count; ++k)
        regions[k] = TRegion{0, 0, 0, 0, 0};
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < cols; ++c) {
            const int32_t label = labels[r * cols + c];
            if (label < 1 || label > count)
                continue;
            TRegion& region = regions[label - 1];
            // The first pixel sets the box, so the zero start never pulls the minima down.
            if (region.area == 0) {
                region.top = static_cast<int32_t>(r);
                region.left = static_cast<int32_t>(c);
                region.bottom = static_cast<int32_t>(r + 1);
                region.right = static_cast<int32_t>(c + 1);
            }
            region.top = std::min(region.top, static_cast<int32_t>(r));
            region.left = std::min(region.left, static_cast<int32_t>(c));
            region.bottom = std::max(region.bottom, static_cast<int32_t>(r + 1));
            region.right = std::max(region.right, static_cast<int32_t>(c + 1));
            ++region.area;
        }
    }
}

// No product fused with a sum, as in scikit-image's arithmetic.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

// The lowest and highest levels with pixels; false when there are none.
bool OccupiedLevels(const int64_t counts[256], int32_t* lo, int32_t* hi)
{
    *lo = 0;
    // lo reaches 256 only when all 256 counts are zero.
    while (*lo <= 255 && counts[*lo] == 0)
        ++*lo;
    if (*lo > 255)
        return false;
    *hi = 255;
    // Stops at or above lo, because counts[lo] is nonzero.
    while (counts[*hi] == 0)
        --*hi;
    return true;
}

}  // namespace

// Returns 0 when empty and lo for a single occupied level. Otherwise it keeps the lowest t in [lo,
// hi) with the largest w1 * w2 * (m1 - m2)^2, summing the upper class from hi downward.
int32_t OtsuThreshold(const int64_t counts[256])
{
    int32_t lo, hi;
    if (!OccupiedLevels(counts, &lo, &hi))
        return 0;
    if (lo == hi)
        return lo;
    double best = 0.0;
    int32_t threshold = lo;
    for (int32_t t = lo; t < hi; ++t) {
        double w1 = 0.0, s1 = 0.0, w2 = 0.0, s2 = 0.0;
        for (int32_t k = lo; k <= t; ++k) {
            const double weighted = static_cast<double>(counts[k]) * k;
            w1 += static_cast<double>(counts[k]);
            s1 += weighted;
        }
        for (int32_t k = hi; k > t; --k) {
            const double weighted = static_cast<double>(counts[k]) * k;
            w2 += static_cast<double>(counts[k]);
            s2 += weighted;
        }
        const double m1 = s1 / w1, m2 = s2 / w2;
        const double square = (m1 - m2) * (m1 - m2);
        const double product = w1 * w2;
        const double variance = product * square;
        // t == lo seeds best; the strict > keeps the lowest t among ties.
        if (t == lo || variance > best) {
            best = variance;
            threshold = t;
        }
    }
    return threshold;
}

// Crops to [lo, hi] and flips so the peak sits nearer the right end. It then takes the first x
// below the peak with the largest h * x - w * hist[x], mapped back through the flip and offset by
// lo.
int32_t TriangleThreshold(const int64_t counts[256])
{
    int32_t lo, hi;
    if (!OccupiedLevels(counts, &lo, &hi))
        return 0;
    if (lo == hi)
        return lo;
    std::vector<int64_t> hist(counts + lo, counts + hi + 1);
    const int64_t bins = static_cast<int64_t>(hist.size());
    int64_t peak = std::max_element(hist.begin(), hist.end()) - hist.begin();
    const int64_t height = hist[static_cast<size_t>(peak)];
    const bool flip = peak < bins - 1 - peak;
    if (flip) {
        std::reverse(hist.begin(), hist.end());
        peak = bins - 1 - peak;
    }
    const int64_t width = peak;
    // height^2 + width^2 exactly: height < 2^63 and width < 256.
    const unsigned __int128 squares = static_cast<unsigned __int128>(height) * height + width * width;
    const double norm = std::sqrt(static_cast<double>(squares));
    const double h = static_cast<double>(height) / norm, w = static_cast<double>(width) / norm;
    int64_t level = 0;
    double longest = 0.0;
    for (int64_t x = 0; x < width; ++x) {
        const double a = h * static_cast<double>(x);
        const double b = w * static_cast<double>(hist[static_cast<size_t>(x)]);
        const double length = a - b;
        if (x == 0 || length > longest) {
            longest = length;
            level = x;
        }
    }
    if (flip)
        level = bins - 1 - level;
    return lo + static_cast<int32_t>(level);
}

// Sums are exact in 128 bits; no pixels gives NaN.
double MeanThreshold(const int64_t counts[256])
{
    unsigned __int128 sum = 0, pixels = 0;
    for (int32_t k = 0; k < 256; ++k) {
        sum += static_cast<unsigned __int128>(counts[k]) * static_cast<unsigned __int128>(k);
        pixels += static_cast<unsigned __int128>(counts[k]);
    }
    return pixels == 0 ? std::numeric_limits<double>::quiet_NaN()
                       : static_cast<double>(sum) / static_cast<double>(pixels);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

}  // namespace reference
