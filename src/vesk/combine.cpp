// Two-image operations: op(a[i], b[i]) for every pixel, written over a.
#include "combine.h"

#include "dispatch.h"
#include "lanes.h"
#include "parallel.h"

#include <cstring>

namespace {

// The six operations lane by lane on unsigned pixels; saturation is written
// with min, which the vector units do in one step.
template <typename V>
VESK_INLINE V CombineLanes(TCombineOp op, const V& x, const V& y)
{
    switch (op) {
    case TCombineOp::Add: {
        const V room = ~x;
        return x + (y < room ? y : room);
    }
    case TCombineOp::Subtract: return x - (x < y ? x : y);
    case TCombineOp::AbsDiff: return (x > y ? x : y) - (x < y ? x : y);
    case TCombineOp::Or: return x | y;
    case TCombineOp::Xor: return x ^ y;
    case TCombineOp::And: return x & y;
    }
    return x;
}

// dst[i] = op(a[i], b[i]) for i < n, with dst either separate from both
// inputs or equal to a. When b overlaps dst, the pass runs in the direction
// that reads every byte of b before it is overwritten, as memmove does: each
// block (of B bytes, or fewer at the ends) is read whole before it is
// written, and blocks go forward when b lies at or after dst, backward
// otherwise. Every result byte then comes from the inputs as they stood at
// the start.
struct CombineKernel {
    // Two streams in, one out: in 64-byte registers 0.75-1.0x as fast at
    // 2048x2048 and 4096x4096 on the processor measured, so AVX2 stays.
    static constexpr bool kWideRegisterGain = false;
    template <int B, TCombineOp Op, typename Pixel>
    static VESK_INLINE void Pass(const Pixel* a, const Pixel* b, Pixel* dst, int32_t n)
    {
        using V = typename TLanes<B>::template Of<Pixel>;
        constexpr int32_t kLanes = TLanes<B>::template kLanes<Pixel>;
        auto block = [&](int32_t i, int32_t count) __attribute__((always_inline)) {
            const V result = CombineLanes(Op, LoadBlock<B>(a + i, count), LoadBlock<B>(b + i, count));
            StoreBlock<B>(dst + i, result, count);
        };
        // Whole blocks are aligned on dst.
        const int32_t head = AlignedHead<B>(dst, n);
        if (reinterpret_cast<uintptr_t>(b) >= reinterpret_cast<uintptr_t>(dst))
            ForEachBlock<kLanes>(n, head, block);
        else
            ForEachBlockBackward<kLanes>(n, head, block);
    }

    template <int B, typename Pixel>
    static VESK_INLINE void Run(TCombineOp op, const Pixel* a, const Pixel* b, Pixel* dst, int32_t n)
    {
        WithConstant<TCombineOp::Add, TCombineOp::Subtract, TCombineOp::AbsDiff, TCombineOp::Or, TCombineOp::Xor,
                     TCombineOp::And>(op, [&](auto constant) __attribute__((always_inline)) {
            Pass<B, decltype(constant)::value>(a, b, dst, n);
        });
    }
};

// Split into ranges when every result pixel reads b at its own index only:
// b apart from dst, or b being dst. Overlaps at other offsets keep the one
// pass in memmove's direction.
template <typename Pixel>
void CombinePixels(TCombineOp op, const Pixel* a, const Pixel* b, Pixel* dst, int32_t n)
{
    const uintptr_t from = reinterpret_cast<uintptr_t>(b), to = reinterpret_cast<uintptr_t>(dst);
    const uintptr_t bytes = static_cast<uintptr_t>(n) * sizeof(Pixel);
    const bool shiftedOverlap = from != to && from < to + bytes && to < from + bytes;
    const int32_t parts = shiftedOverlap ? 1 : PixelRangeCount(n, kMemoryPassPixelsPerPart);
    ForEachRangePart(n, parts, [&](int32_t, int32_t first, int32_t count) {
        RunLanes<CombineKernel>(op, a + first, b + first, dst + first, count);
    });
}

template <typename Pixel>
bool SameShape(const TImage<Pixel>& a, const TImage<Pixel>& b)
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
    ImageCombineTo(a, b, op, result);
}

void ImageAdd(TGrayImage a, TGrayImage b, TGrayImage& result) { ImageCombine(a, b, TCombineOp::Add, result); }
void ImageSubtract(TGrayImage a, TGrayImage b, TGrayImage& result) { ImageCombine(a, b, TCombineOp::Subtract, result); }
void ImageAbsDiff(TGrayImage a, TGrayImage b, TGrayImage& result) { ImageCombine(a, b, TCombineOp::AbsDiff, result); }
void ImageOr(TGrayImage a, TGrayImage b, TGrayImage& result) { ImageCombine(a, b, TCombineOp::Or, result); }
void ImageXor(TGrayImage a, TGrayImage b, TGrayImage& result) { ImageCombine(a, b, TCombineOp::Xor, result); }
void ImageAnd(TGrayImage a, TGrayImage b, TGrayImage& result) { ImageCombine(a, b, TCombineOp::And, result); }

void ImageCombineInPlace(TGrayImage a, TGrayImage b, TCombineOp op)
{
    ImageCombineTo(a, b, op, a);
}

template <typename Pixel>
void ImageCombineTo(TImage<Pixel> a, TImage<Pixel> b, TCombineOp op, TImage<Pixel> target)
{
    if (!SameShape(a, b) || !SameShape(a, target))
        return;
    const int32_t n = PixelCount(a);
    if (n > 0)
        CombinePixels<Pixel>(op, a.imptr, b.imptr, target.imptr, n);
}

template void ImageCombineTo(TImage<uint8_t>, TImage<uint8_t>, TCombineOp, TImage<uint8_t>);
template void ImageCombineTo(TImage<uint16_t>, TImage<uint16_t>, TCombineOp, TImage<uint16_t>);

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
