// Point operations: each pixel's new value depends on that pixel alone (and,
// for ImageLift, on the image's maximum measured beforehand). In place.
#ifndef VESK_POINT_H
#define VESK_POINT_H

#include "image.h"

void ImageThreshold(TGrayImage image, int32_t thresh);
void ImageThreshold2(TGrayImage image, int32_t thresh1, int32_t thresh2);
void ImageOffset(TGrayImage image, uint8_t b);
void ImageLinScale(TGrayImage image, uint8_t a, uint8_t b);
void ImageLift(TGrayImage image);
int32_t ImageMax(TGrayImage image);
// Replaces every pixel p by table[p].
void ImageMapLevels(TGrayImage image, const uint8_t table[256]);

#endif
