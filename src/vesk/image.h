// The image record and the scratch images.
//
// A TGrayImage is a plain view: it never owns the pixels it addresses, except
// for the scratch images made by ImageCreate/ImageClone, which are released
// with ImageFree. Every routine treats an image as n = rows * cols bytes, that
// product taken as a signed 32-bit value; n <= 0 means "no pixels".
//
// No routine validates an address: the caller guarantees that n bytes at
// imptr are readable (and writable when the routine changes the image).
#ifndef VESK_IMAGE_H
#define VESK_IMAGE_H

#include <cstddef>
#include <cstdint>

struct TGrayImage {
    uint8_t* imptr;  // first pixel; null for a scratch image without pixels
    int32_t rows;
    int32_t cols;    // also the row stride in bytes
};

// rows * cols as a signed 32-bit product (wrapping, never undefined).
int32_t PixelCount(int32_t rows, int32_t cols);
inline int32_t PixelCount(const TGrayImage& image) { return PixelCount(image.rows, image.cols); }
// True when the exact product rows * cols lies in the signed 32-bit range, so
// PixelCount is the true size. Callers reject other shapes before any routine runs.
bool PixelCountFits(int32_t rows, int32_t cols);

// Scratch images come from the heap (large ones from their own mapping); an
// allocation failure throws std::bad_alloc before anything has been written.
// ImageFree takes the record as ImageCreate or ImageClone returned it: its
// rows and cols tell how the block was obtained.
TGrayImage ImageCreate(int32_t rows, int32_t cols, bool zeroFill);
TGrayImage ImageClone(TGrayImage source);
void ImageCopyBack(TGrayImage source, TGrayImage target);
void ImageFree(TGrayImage image);

#endif
