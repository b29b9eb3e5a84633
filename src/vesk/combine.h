// Two-image operations: op(a[i], b[i]) for every pixel.
#ifndef VESK_COMBINE_H
#define VESK_COMBINE_H

#include "image.h"

enum class TCombineOp { Add, Subtract, AbsDiff, Or, Xor, And };

// Scratch form: when a and b have equal rows and equal cols, result becomes a
// new scratch image of a's shape holding op(a, b) per pixel; otherwise result
// is {null, 0, 0}, which ImageCopyBack skips and ImageFree ignores.
void ImageCombine(TGrayImage a, TGrayImage b, TCombineOp op, TGrayImage& result);
void ImageAdd(TGrayImage a, TGrayImage b, TGrayImage& result);
void ImageSubtract(TGrayImage a, TGrayImage b, TGrayImage& result);
void ImageAbsDiff(TGrayImage a, TGrayImage b, TGrayImage& result);
void ImageOr(TGrayImage a, TGrayImage b, TGrayImage& result);
void ImageXor(TGrayImage a, TGrayImage b, TGrayImage& result);
void ImageAnd(TGrayImage a, TGrayImage b, TGrayImage& result);

// In-place form: writes op(a, b) over a, byte-identical to the scratch form
// followed by a copy back, whatever the overlap of a and b. Unequal shapes
// leave a unchanged.
void ImageCombineInPlace(TGrayImage a, TGrayImage b, TCombineOp op);

// Target form, for either pixel type: writes op(a, b) over target when a, b
// and target have equal shapes, byte-identical to the scratch form followed
// by a copy into target; nothing otherwise. target is a itself or lies apart
// from a; it may overlap b in any way. Add and Subtract saturate at 0 and at
// the type's largest level (255, 65535).
template <typename Pixel>
void ImageCombineTo(TImage<Pixel> a, TImage<Pixel> b, TCombineOp op, TImage<Pixel> target);

// The bitwise operation named "or", "xor" or "and" (ASCII case-insensitive,
// exact otherwise). Returns false for any other name.
bool FindBitwiseOp(const char* name, TCombineOp& op);

#endif
