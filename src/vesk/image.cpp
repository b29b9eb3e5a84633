// The image record's arithmetic and the scratch images.
#include "image.h"

#include "platform.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Scratch images of several megabytes come straight from the system
// (platform.h), whose pages are zero-filled and which backs them with huge
// pages where it can; smaller ones come from the heap.
const size_t kBlockFrom = size_t{4} << 20;

}  // namespace

int32_t PixelCount(int32_t rows, int32_t cols)
{
    // The product is formed in 64 bits and reduced modulo 2^32, as 32-bit
    // arithmetic would; signed overflow never happens.
    const uint64_t product = static_cast<uint64_t>(static_cast<int64_t>(rows) * cols);
    return static_cast<int32_t>(static_cast<uint32_t>(product));
}

bool PixelCountFits(int32_t rows, int32_t cols)
{
    const int64_t product = static_cast<int64_t>(rows) * cols;
    return product >= INT32_MIN && product <= INT32_MAX;
}

template <typename Pixel>
TImage<Pixel> ImageCreateOf(int32_t rows, int32_t cols, bool zeroFill)
{
    TImage<Pixel> image{nullptr, rows, cols};
    const int32_t n = PixelCount(rows, cols);
    if (n > 0) {
        const size_t bytes = static_cast<size_t>(n) * sizeof(Pixel);
        void* block = bytes >= kBlockFrom ? AllocateBlock(bytes)
                      : zeroFill          ? std::calloc(bytes, 1)
                                          : std::malloc(bytes);
        if (block == nullptr)
            throw std::bad_alloc();
        image.imptr = static_cast<Pixel*>(block);
    }
    return image;
}

template <typename Pixel>
TImage<Pixel> ImageClone(TImage<Pixel> source)
{
    TImage<Pixel> clone = ImageCreateOf<Pixel>(source.rows, source.cols, false);
    ImageCopyBack(source, clone);
    return clone;
}

template <typename Pixel>
void ImageCopyBack(TImage<Pixel> source, TImage<Pixel> target)
{
    if (source.rows != target.rows || source.cols != target.cols)
        return;
    const int32_t n = PixelCount(source);
    if (n > 0 && source.imptr != target.imptr)
        std::memmove(target.imptr, source.imptr, static_cast<size_t>(n) * sizeof(Pixel));
}

template <typename Pixel>
void ImageFree(TImage<Pixel> image)
{
    if (image.imptr == nullptr)
        return;
    const size_t bytes = static_cast<size_t>(PixelCount(image)) * sizeof(Pixel);
    if (bytes >= kBlockFrom)
        FreeBlock(image.imptr, bytes);
    else
        std::free(image.imptr);
}

#define VESK_SCRATCH_IMAGES(Pixel)                                                                            \
    template TImage<Pixel> ImageCreateOf(int32_t, int32_t, bool);                                              \
    template TImage<Pixel> ImageClone(TImage<Pixel>);                                                          \
    template void ImageCopyBack(TImage<Pixel>, TImage<Pixel>);                                                  \
    template void ImageFree(TImage<Pixel>);
VESK_SCRATCH_IMAGES(uint8_t)
VESK_SCRATCH_IMAGES(uint16_t)
