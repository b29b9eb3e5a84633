// The image extended beyond its edges by each border mode, one fold at a time.
#include "reference_support.h"

namespace reference {

// Returns an index inside 0..size-1, or -1 under Constant to ask for the border value; the
// fallback mode clamps to the nearest edge. The loops fold again and again, so an index several
// sizes away still lands inside.
int64_t FoldIndex(int64_t index, int64_t size, TBorderMode mode)
{
    switch (mode) {
    case TBorderMode::Reflect:
        // Reflect repeats the edge pixel: with size 4, -1 gives 0, 4 gives 3 and 5 gives 2.
        while (index < 0 || index >= size)
            index = index < 0 ? -index - 1 : 2 * size - 1 - index;
        return index;
    case TBorderMode::Mirror:
        // With size 1 the fold below would swing 1 to -1 and back forever, so the only index is
        // returned at once.
        if (size == 1)
            return 0;
        // Mirror skips the edge pixel: with size 4, -1 gives 1 and 4 gives 2.
        while (index < 0 || index >= size)
            index = index < 0 ? -index : 2 * size - 2 - index;
        return index;
    case TBorderMode::Wrap:
        while (index < 0)
            index += size;
        while (index >= size)
            index -= size;
        return index;
    case TBorderMode::Constant:
        return index < 0 || index >= size ? -1 : index;
    default:
        return index < 0 ? 0 : index >= size ? size - 1 : index;
    }
}

template <typename Pixel>
Pixel BorderedPixel(TImage<Pixel> image, int64_t row, int64_t col, TBorderOf<Pixel> border)
{
    const int64_t r = FoldIndex(row, image.rows, border.mode), c = FoldIndex(col, image.cols, border.mode);
    // A negative index can come only from Constant, which yields cval; pixels are read row-major.
    return r < 0 || c < 0 ? border.cval : image.imptr[r * image.cols + c];
}

template uint8_t BorderedPixel(TImage<uint8_t>, int64_t, int64_t, TBorderOf<uint8_t>);
template uint16_t BorderedPixel(TImage<uint16_t>, int64_t, int64_t, TBorderOf<uint16_t>);

}  // namespace reference
