// The Sobel edge magnitude.
#ifndef VESK_SOBEL_H
#define VESK_SOBEL_H

#include "image.h"

void ImageSobel(TGrayImage image);

#endif
