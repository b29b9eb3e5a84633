// The Sobel edge magnitude: min(255, |row difference| + |column difference|)
// of the 3x3 Sobel masks.
#ifndef VESK_SOBEL_H
#define VESK_SOBEL_H

#include "image.h"
#include "neighbourhood.h"

// Into target (source itself, or apart from it), the border extended as the
// mode says.
void ImageSobelTo(TGrayImage source, TGrayImage target, TBorder border);
// In place, with a frame of 0: the one-pixel frame (every pixel of an image
// with fewer than 3 rows or cols) becomes 0.
void ImageSobel(TGrayImage image);

#endif
