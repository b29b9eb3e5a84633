#include "vesk_reference.h"

#include <cmath>
#include <cstdlib>

namespace reference {

void ImageThreshold(TGrayImage image, int32_t thresh)
{
    const int32_t n = PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        image.imptr[i] = static_cast<int32_t>(image.imptr[i]) < thresh ? 0 : 255;
}

void ImageThreshold2(TGrayImage image, int32_t thresh1, int32_t thresh2)
{
    const int32_t n = PixelCount(image);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = image.imptr[i];
        if (p < thresh1)
            image.imptr[i] = 0;
        else if (p > thresh2)
            image.imptr[i] = 255;
    }
}

void ImageOffset(TGrayImage image, uint8_t b)
{
    const int32_t n = PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        image.imptr[i] = static_cast<uint8_t>((image.imptr[i] + b) % 256);
}

void ImageLinScale(TGrayImage image, uint8_t a, uint8_t b)
{
    const int32_t n = PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        image.imptr[i] = static_cast<uint8_t>((a * image.imptr[i] + b) % 256);
}

int32_t ImageMax(TGrayImage image)
{
    const int32_t n = PixelCount(image);
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i)
        if (image.imptr[i] > m)
            m = image.imptr[i];
    return m;
}

void ImageLift(TGrayImage image)
{
    const int32_t s = 255 - reference::ImageMax(image);
    const int32_t n = PixelCount(image);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t v = image.imptr[i] + s;
        image.imptr[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
}

void ImageHistStats(TGrayImage image, THistStats& stats)
{
    for (int k = 0; k < 256; ++k)
        stats.counts[k] = 0;
    const int32_t n = PixelCount(image);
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

void ImageHistogramEqualize(TGrayImage image)
{
    THistStats stats;
    reference::ImageHistStats(image, stats);
    const int32_t n = PixelCount(image);
    if (n <= 0)
        return;
    const float scale = static_cast<float>(255.0 / n);
    int32_t cumulative[256];
    cumulative[0] = stats.counts[0];
    for (int k = 1; k < 256; ++k)
        cumulative[k] = cumulative[k - 1] + stats.counts[k];
    for (int32_t i = 0; i < n; ++i) {
        int32_t v = static_cast<int32_t>(static_cast<double>(cumulative[image.imptr[i]]) * scale);
        if (v > 255)
            v = 255;
        image.imptr[i] = static_cast<uint8_t>(v);
    }
}

void ImageStretch(TGrayImage image, int32_t r1, int32_t r2, int32_t s1, int32_t s2)
{
    TGrayImage scratch = ImageCreate(image.rows, image.cols, false);
    if (scratch.imptr == nullptr)
        return;
    if (r1 == 0)
        r1 = 1;
    if (r1 > r2)
        r2 = r1;
    auto slope = [](double rise, double run) { return run == 0 ? 0.0f : static_cast<float>(rise / run); };
    const float low = slope(s1, r1);
    const float middle = slope(static_cast<double>(s2) - s1, static_cast<double>(r2) - r1);
    const float high = slope(255.0 - s2, 255.0 - r2);
    const int32_t n = PixelCount(image);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = image.imptr[i];
        int32_t v;
        if (x < r1)
            v = StretchValue(low, 0, 0, static_cast<float>(x));
        else if (x < r2)
            v = StretchValue(middle, static_cast<float>(r1), static_cast<float>(s1), static_cast<float>(x));
        else
            v = StretchValue(high, static_cast<float>(r2), static_cast<float>(s2), static_cast<float>(x));
        scratch.imptr[i] = v >= 255 ? 255 : static_cast<uint8_t>(v & 0xFF);
    }
    ImageCopyBack(scratch, image);
    ImageFree(scratch);
}

void ImageStretchAuto(TGrayImage image, float plevel, int32_t mindist)
{
    THistStats stats;
    reference::ImageHistStats(image, stats);
    const TStretchLimits limits = FindStretchLimits(stats, plevel, mindist);
    reference::ImageStretch(image, limits.r1, limits.r2, 4, 250);
}

void ImageSmooth(TGrayImage image, int32_t kernelsize)
{
    if (kernelsize <= 0)
        return;
    TGrayImage result = ImageClone(image);
    const int32_t side = KernelSide(kernelsize);
    const int32_t half = side / 2;
    for (int32_t r = half; r <= image.rows - half - 1; ++r) {
        for (int32_t c = half; c <= image.cols - half - 1; ++c) {
            const int32_t quotient = WindowSum(image, r, c, side) / kernelsize;
            result.imptr[static_cast<ptrdiff_t>(r) * image.cols + c] = static_cast<uint8_t>(quotient > 255 ? 255 : quotient);
        }
    }
    ImageCopyBack(result, image);
    ImageFree(result);
}

void ImageSobel(TGrayImage image)
{
    TGrayImage result = ImageCreate(image.rows, image.cols, true);
    auto p = [&](int32_t r, int32_t c) -> int32_t { return image.imptr[static_cast<ptrdiff_t>(r) * image.cols + c]; };
    for (int32_t r = 1; r <= image.rows - 2; ++r) {
        for (int32_t c = 1; c <= image.cols - 2; ++c) {
            const int32_t rowDifference = (p(r - 1, c - 1) + 2 * p(r - 1, c) + p(r - 1, c + 1)) -
                                          (p(r + 1, c - 1) + 2 * p(r + 1, c) + p(r + 1, c + 1));
            const int32_t columnDifference = (p(r - 1, c + 1) + 2 * p(r, c + 1) + p(r + 1, c + 1)) -
                                             (p(r - 1, c - 1) + 2 * p(r, c - 1) + p(r + 1, c - 1));
            int32_t m = std::abs(rowDifference) + std::abs(columnDifference);
            if (m > 255)
                m = 255;
            result.imptr[static_cast<ptrdiff_t>(r) * image.cols + c] = static_cast<uint8_t>(m);
        }
    }
    ImageCopyBack(result, image);
    ImageFree(result);
}

void ImageCombineInto(TGrayImage a, TGrayImage b, TCombineOp op)
{
    if (a.rows != b.rows || a.cols != b.cols)
        return;
    TGrayImage result = ImageCreate(a.rows, a.cols, false);
    const int32_t n = PixelCount(a);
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
        result.imptr[i] = static_cast<uint8_t>(v);
    }
    ImageCopyBack(result, a);
    ImageFree(result);
}

void ImageUnsharp(TGrayImage image, int32_t kernelsize)
{
    TGrayImage smoothed = ImageClone(image);
    reference::ImageSmooth(smoothed, kernelsize);
    // Through scratch images only: image - smoothed, then image + difference.
    TGrayImage difference = ImageClone(image);
    reference::ImageCombineInto(difference, smoothed, TCombineOp::Subtract);
    TGrayImage sharpened = ImageClone(image);
    reference::ImageCombineInto(sharpened, difference, TCombineOp::Add);
    ImageCopyBack(sharpened, image);
    ImageFree(smoothed);
    ImageFree(difference);
    ImageFree(sharpened);
}

namespace {

void MarkAndResolve(TGrayImage image, uint8_t centre, uint8_t victim, uint8_t final)
{
    auto at = [&](int32_t r, int32_t c) -> uint8_t& { return image.imptr[static_cast<ptrdiff_t>(r) * image.cols + c]; };
    for (int32_t r = 1; r <= image.rows - 2; ++r) {
        for (int32_t c = 1; c <= image.cols - 2; ++c) {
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
    const int32_t n = PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        if (image.imptr[i] == 2)
            image.imptr[i] = final;
}

}  // namespace

void ImageDilate(TGrayImage image)
{
    MarkAndResolve(image, 255, 0, 255);
}

void ImageErode(TGrayImage image)
{
    MarkAndResolve(image, 0, 255, 0);
}

}  // namespace reference
