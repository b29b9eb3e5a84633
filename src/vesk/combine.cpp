// Two-image operations: op(a[i], b[i]) for every pixel, written over a.
#include "vesk.h"

#include <cstring>

namespace {

struct AddPixels {
    uint8_t operator()(int x, int y) const { return static_cast<uint8_t>(x + y > 255 ? 255 : x + y); }
};
struct SubtractPixels {
    uint8_t operator()(int x, int y) const { return static_cast<uint8_t>(x > y ? x - y : 0); }
};
struct AbsDiffPixels {
    uint8_t operator()(int x, int y) const { return static_cast<uint8_t>(x > y ? x - y : y - x); }
};
struct OrPixels {
    uint8_t operator()(int x, int y) const { return static_cast<uint8_t>(x | y); }
};
struct XorPixels {
    uint8_t operator()(int x, int y) const { return static_cast<uint8_t>(x ^ y); }
};
struct AndPixels {
    uint8_t operator()(int x, int y) const { return static_cast<uint8_t>(x & y); }
};

// dst[i] = op(a[i], b[i]) for i < n, with dst either separate from both
// inputs or equal to a. When b overlaps dst, the pass runs in the direction
// that reads every byte of b before it is overwritten, as memmove does: every
// result byte then comes from the inputs as they stood at the start.
template <typename Op>
void CombinePixels(const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n, Op op)
{
    if (reinterpret_cast<uintptr_t>(b) >= reinterpret_cast<uintptr_t>(dst)) {
        for (int32_t i = 0; i < n; ++i)
            dst[i] = op(a[i], b[i]);
    } else {
        for (int32_t i = n - 1; i >= 0; --i)
            dst[i] = op(a[i], b[i]);
    }
}

void CombinePixels(TCombineOp op, const uint8_t* a, const uint8_t* b, uint8_t* dst, int32_t n)
{
    switch (op) {
    case TCombineOp::Add: return CombinePixels(a, b, dst, n, AddPixels());
    case TCombineOp::Subtract: return CombinePixels(a, b, dst, n, SubtractPixels());
    case TCombineOp::AbsDiff: return CombinePixels(a, b, dst, n, AbsDiffPixels());
    case TCombineOp::Or: return CombinePixels(a, b, dst, n, OrPixels());
    case TCombineOp::Xor: return CombinePixels(a, b, dst, n, XorPixels());
    case TCombineOp::And: return CombinePixels(a, b, dst, n, AndPixels());
    }
}

bool SameShape(const TGrayImage& a, const TGrayImage& b)
{
    return a.rows == b.rows && a.cols == b.cols;
}

}  // namespace

void ImageCombine(TGrayImage a, TGrayImage b, TCombineOp op, TGrayImage& result)
{
    if (!SameShape(a, b)) {
        result = TGrayImage{nullptr, 0, 0};
        return;
    }
    result = ImageCreate(a.rows, a.cols, false);
    const int32_t n = PixelCount(a);
    if (n > 0)
        CombinePixels(op, a.imptr, b.imptr, result.imptr, n);
}

void ImageAdd(TGrayImage a, TGrayImage b, TGrayImage& result) { ImageCombine(a, b, TCombineOp::Add, result); }
void ImageSubtract(TGrayImage a, TGrayImage b, TGrayImage& result) { ImageCombine(a, b, TCombineOp::Subtract, result); }
void ImageAbsDiff(TGrayImage a, TGrayImage b, TGrayImage& result) { ImageCombine(a, b, TCombineOp::AbsDiff, result); }
void ImageOr(TGrayImage a, TGrayImage b, TGrayImage& result) { ImageCombine(a, b, TCombineOp::Or, result); }
void ImageXor(TGrayImage a, TGrayImage b, TGrayImage& result) { ImageCombine(a, b, TCombineOp::Xor, result); }
void ImageAnd(TGrayImage a, TGrayImage b, TGrayImage& result) { ImageCombine(a, b, TCombineOp::And, result); }

void ImageCombineInto(TGrayImage a, TGrayImage b, TCombineOp op)
{
    if (!SameShape(a, b))
        return;
    const int32_t n = PixelCount(a);
    if (n > 0)
        CombinePixels(op, a.imptr, b.imptr, a.imptr, n);
}

bool FindBitwiseOp(const char* name, TCombineOp& op)
{
    static const struct {
        const char* name;
        TCombineOp op;
    } kBitwiseOps[] = {{"or", TCombineOp::Or}, {"xor", TCombineOp::Xor}, {"and", TCombineOp::And}};

    char folded[4];  // the longest name plus its terminator; longer names match nothing
    size_t length = 0;
    for (; name[length] != '\0'; ++length) {
        if (length == 3)
            return false;
        const char ch = name[length];
        folded[length] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    folded[length] = '\0';
    for (const auto& entry : kBitwiseOps) {
        if (std::strcmp(folded, entry.name) == 0) {
            op = entry.op;
            return true;
        }
    }
    return false;
}
