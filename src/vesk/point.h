// Point operations: each pixel's new value depends on that pixel alone (and,
// for lift, on the image's maximum measured beforehand). The To forms write
// into target, which is source itself or an image of its shape apart from
// it; the others work in place.
#ifndef VESK_POINT_H
#define VESK_POINT_H

#include "image.h"

// p < thresh becomes 0, others 255: an 8-bit mask of either depth.
void ImageThresholdTo(TGrayImage source, TGrayImage target, int32_t thresh);
void ImageThresholdTo(TImage<uint16_t> source, TGrayImage target, int32_t thresh);
// The forms below take either pixel type (TPixelTypes); top is its largest
// level (255, 65535).
// p < thresh1 becomes 0, else p > thresh2 becomes top, else p.
template <typename Pixel>
void ImageThreshold2To(TImage<Pixel> source, TImage<Pixel> target, int32_t thresh1, int32_t thresh2);
// p + b and a * p + b, modulo top + 1.
template <typename Pixel>
void ImageOffsetTo(TImage<Pixel> source, TImage<Pixel> target, TLevel<Pixel> b);
template <typename Pixel>
void ImageLinScaleTo(TImage<Pixel> source, TImage<Pixel> target, TLevel<Pixel> a, TLevel<Pixel> b);
// p + top - max(source).
template <typename Pixel>
void ImageLiftTo(TImage<Pixel> source, TImage<Pixel> target);
// table[p].
void ImageMapLevelsTo(TGrayImage source, TGrayImage target, const uint8_t table[256]);
void ImageMapLevelsTo(TImage<uint16_t> source, TImage<uint16_t> target, const uint16_t table[65536]);

void ImageThreshold(TGrayImage image, int32_t thresh);
void ImageThreshold2(TGrayImage image, int32_t thresh1, int32_t thresh2);
void ImageOffset(TGrayImage image, uint8_t b);
void ImageLinScale(TGrayImage image, uint8_t a, uint8_t b);
void ImageLift(TGrayImage image);
template <typename Pixel>
int32_t ImageMax(TImage<Pixel> image);
// The sum of the image's levels; 0 for an image without pixels.
int64_t ImageSum(TGrayImage image);
// Replaces every pixel p by table[p].
void ImageMapLevels(TGrayImage image, const uint8_t table[256]);

#endif
