// The image record and the scratch images.
//
// A TImage<Pixel> is a plain view of rows x cols pixels of one element type
// (uint8_t or uint16_t, the types of TPixelTypes): it never owns the pixels it
// addresses, except for the scratch images made by ImageCreate/ImageClone,
// which are released with ImageFree. TGrayImage, the record of the veskdll
// face, is the 8-bit view. Every routine treats an image as n = rows * cols
// pixels, that product taken as a signed 32-bit value; n <= 0 means "no
// pixels".
//
// No routine validates an address: the caller guarantees that n pixels at
// imptr are readable (and writable when the routine changes the image).
#ifndef VESK_IMAGE_H
#define VESK_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

template <typename Pixel>
struct TImage {
    static_assert(std::is_same_v<Pixel, uint8_t> || std::is_same_v<Pixel, uint16_t>, "a pixel type of TPixelTypes");
    Pixel* imptr;  // first pixel; null for a scratch image without pixels
    int32_t rows;
    int32_t cols;  // also the row stride in pixels
};

typedef TImage<uint8_t> TGrayImage;

// The pixel types every seam piece (images, lanes, the neighbourhood driver,
// the binding kit) is instantiated for.
template <typename... Pixels>
struct TPixelTypeList {};
typedef TPixelTypeList<uint8_t, uint16_t> TPixelTypes;

// The largest level of a pixel type: 255, 65535.
template <typename Pixel>
constexpr int32_t kMaxLevel = static_cast<int32_t>(std::numeric_limits<Pixel>::max());

// A level of a pixel type as a parameter: the type comes from the image
// arguments, and a level given as an int converts to it.
template <typename Pixel>
struct TLevelType {
    typedef Pixel Type;
};
template <typename Pixel>
using TLevel = typename TLevelType<Pixel>::Type;

// rows * cols as a signed 32-bit product (wrapping, never undefined).
int32_t PixelCount(int32_t rows, int32_t cols);
template <typename Pixel>
inline int32_t PixelCount(const TImage<Pixel>& image)
{
    return PixelCount(image.rows, image.cols);
}
// True when the exact product rows * cols lies in the signed 32-bit range, so
// PixelCount is the true size. Callers reject other shapes before any routine runs.
bool PixelCountFits(int32_t rows, int32_t cols);

// Scratch images come from the heap (large ones from their own mapping); an
// allocation failure throws std::bad_alloc before anything has been written.
// ImageFree takes the record as ImageCreate or ImageClone returned it: its
// rows and cols tell how the block was obtained.
template <typename Pixel>
TImage<Pixel> ImageCreateOf(int32_t rows, int32_t cols, bool zeroFill);
inline TGrayImage ImageCreate(int32_t rows, int32_t cols, bool zeroFill)
{
    return ImageCreateOf<uint8_t>(rows, cols, zeroFill);
}
template <typename Pixel>
TImage<Pixel> ImageClone(TImage<Pixel> source);
template <typename Pixel>
void ImageCopyBack(TImage<Pixel> source, TImage<Pixel> target);
template <typename Pixel>
void ImageFree(TImage<Pixel> image);

#endif
