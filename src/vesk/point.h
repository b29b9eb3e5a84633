// Point operations: each pixel's new value depends on that pixel alone (and,
// for lift, on the image's maximum measured beforehand). The To forms write
// into target, which is source itself or an image of its shape apart from
// it; the others work in place.
#ifndef VESK_POINT_H
#define VESK_POINT_H

#include "image.h"

// p < thresh becomes 0, others 255.
void ImageThresholdTo(TGrayImage source, TGrayImage target, int32_t thresh);
// p < thresh1 becomes 0, else p > thresh2 becomes 255, else p.
void ImageThreshold2To(TGrayImage source, TGrayImage target, int32_t thresh1, int32_t thresh2);
// p + b and a * p + b, modulo 256.
void ImageOffsetTo(TGrayImage source, TGrayImage target, uint8_t b);
void ImageLinScaleTo(TGrayImage source, TGrayImage target, uint8_t a, uint8_t b);
// p + 255 - max(source).
void ImageLiftTo(TGrayImage source, TGrayImage target);
// table[p].
void ImageMapLevelsTo(TGrayImage source, TGrayImage target, const uint8_t table[256]);

void ImageThreshold(TGrayImage image, int32_t thresh);
void ImageThreshold2(TGrayImage image, int32_t thresh1, int32_t thresh2);
void ImageOffset(TGrayImage image, uint8_t b);
void ImageLinScale(TGrayImage image, uint8_t a, uint8_t b);
void ImageLift(TGrayImage image);
int32_t ImageMax(TGrayImage image);
// The sum of the image's levels; 0 for an image without pixels.
int64_t ImageSum(TGrayImage image);
// Replaces every pixel p by table[p].
void ImageMapLevels(TGrayImage image, const uint8_t table[256]);

#endif
