// Edge magnitudes over 3x3 windows, each at most the pixel type's largest
// level (255, 65535), in integers:
//   Sobel, Scharr, Prewitt   |gx| + |gy|, gx the difference of the column to
//                            the right and the column to the left, gy of the
//                            row above and the row below, each column or row
//                            weighted across the difference 1 2 1 (Sobel),
//                            3 10 3 (Scharr) or 1 1 1 (Prewitt)
//   Laplace                  |up + down + left + right - 4 centre|
#ifndef VESK_EDGES_H
#define VESK_EDGES_H

#include "image.h"
#include "neighbourhood.h"

// Into target (source itself, or apart from it), the border extended as the
// mode says.
template <typename Pixel>
void ImageSobelTo(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border);
template <typename Pixel>
void ImageScharrTo(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border);
template <typename Pixel>
void ImagePrewittTo(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border);
template <typename Pixel>
void ImageLaplaceTo(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border);
// In place, with a frame of 0: the one-pixel frame (every pixel of an image
// with fewer than 3 rows or cols) becomes 0.
void ImageSobel(TGrayImage image);

#endif
