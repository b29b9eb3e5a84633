// Two-image references and the bitwise operation's names.
#include "reference_support.h"

#include <string>

namespace reference {

// Returns false when the shapes differ, leaving result untouched; otherwise result holds one byte
// per pixel, and none when the pixel count is 0 or negative.
bool ImageCombine(TGrayImage a, TGrayImage b, TCombineOp op, std::vector<uint8_t>& result)
{
    if (a.rows != b.rows || a.cols != b.cols)
        return false;
    const int32_t n = reference::PixelCount(a);
    result.assign(static_cast<size_t>(n > 0 ? n : 0), 0);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = a.imptr[i], y = b.imptr[i];
        int32_t v = 0;
        switch (op) {
        // Add and Subtract saturate: 200 + 100 gives 255, and 100 - 200 gives 0.
        case TCombineOp::Add: v = x + y > 255 ? 255 : x + y; break;
        case TCombineOp::Subtract: v = x - y < 0 ? 0 : x - y; break;
        case TCombineOp::AbsDiff: v = x - y < 0 ? y - x : x - y; break;
        case TCombineOp::Or: v = x | y; break;
        case TCombineOp::Xor: v = x ^ y; break;
        case TCombineOp::And: v = x & y; break;
        }
        result[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    }
    return true;
}

void ImageCombineInPlace(TGrayImage a, TGrayImage b, TCombineOp op)
{
    std::vector<uint8_t> result;
    // The result is built in its own buffer before it is copied, so a and b may be the same image.
    if (reference::ImageCombine(a, b, op, result))
        CopyBack(result, a);
}

bool FindBitwiseOp(const char* name, TCombineOp& op)
{
    // Only ASCII letters are folded, so "XOR" and "Xor" both match; the arithmetic operations have
    // no name here, and op is left untouched when false is returned.
    std::string folded(name);
    for (char& ch : folded)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    if (folded == "or")
        op = TCombineOp::Or;
    else if (folded == "xor")
        op = TCombineOp::Xor;
    else if (folded == "and")
        op = TCombineOp::And;
    else
        return false;
    return true;
}

}  // namespace reference
