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

TGrayImage ImageCreate(int32_t rows, int32_t cols, bool zeroFill)
{
    TGrayImage image{nullptr, rows, cols};
    const int32_t n = PixelCount(rows, cols);
    if (n > 0) {
        const size_t bytes = static_cast<size_t>(n);
        void* block = bytes >= kBlockFrom ? AllocateBlock(bytes)
                      : zeroFill          ? std::calloc(bytes, 1)
                                          : std::malloc(bytes);
        if (block == nullptr)
            throw std::bad_alloc();
        image.imptr = static_cast<uint8_t*>(block);
    }
    return image;
}

TGrayImage ImageClone(TGrayImage source)
{
    TGrayImage clone = ImageCreate(source.rows, source.cols, false);
    ImageCopyBack(source, clone);
    return clone;
}

void ImageCopyBack(TGrayImage source, TGrayImage target)
{
    if (source.rows != target.rows || source.cols != target.cols)
        return;
    const int32_t n = PixelCount(source);
    if (n > 0 && source.imptr != target.imptr)
        std::memmove(target.imptr, source.imptr, static_cast<size_t>(n));
}

void ImageFree(TGrayImage image)
{
    if (image.imptr == nullptr)
        return;
    const int32_t n = PixelCount(image);
    if (static_cast<size_t>(n) >= kBlockFrom)
        FreeBlock(image.imptr, static_cast<size_t>(n));
    else
        std::free(image.imptr);
}
