// Neighbourhood filters: box mean, Sobel magnitude and the unsharp mask.
//
// ImageSmooth and ImageSobel work in place, keeping a copy of just the
// original rows that later rows still need; that gives the same bytes as
// computing into a scratch copy and copying it back.
#include "lanes.h"
#include "parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

int32_t KernelSide(int32_t kernelsize)
{
    if (kernelsize < 9)
        return 3;
    int64_t side = static_cast<int64_t>(std::sqrt(static_cast<double>(kernelsize)));
    while (side * side > kernelsize)
        --side;
    while ((side + 1) * (side + 1) <= kernelsize)
        ++side;
    return static_cast<int32_t>(side);
}

int32_t KernelReach(int32_t kernelsize)
{
    return KernelSide(kernelsize) / 2;
}

namespace {

// Window sums in lanes of T: 16 bits while every window sum fits, 32 otherwise.
template <int B, typename T>
struct TSumLanes {
    typedef T V __attribute__((vector_size(B)));
    static constexpr int32_t kLanes = B / static_cast<int32_t>(sizeof(T));
};

// The B / sizeof(T) bytes at p, zero-extended into lanes of T.
template <int B, typename T>
VESK_INLINE typename TSumLanes<B, T>::V WidenBytesToSums(const uint8_t* p)
{
    if constexpr (sizeof(T) == 2)
        return WidenBytesTo16<B>(p);
    else
        return WidenBytesTo32<B>(p);
}

// target[c] = first[c] + second[c] for c < count, in whole blocks of B bytes
// (count rounded up). target may be first, or second when it lies at or
// before it: blocks go upward and each is read before it is written.
template <int B, typename T>
VESK_INLINE void AddColumnSums(T* target, const T* first, const T* second, int32_t count)
{
    using V = typename TSumLanes<B, T>::V;
    for (int32_t c = 0; c < count; c += TSumLanes<B, T>::kLanes)
        StoreLanes(target + c, LoadLanes<V>(first + c) + LoadLanes<V>(second + c));
}

// Division of 16-bit window sums by kernelsize through a multiply-high: for
// every sum up to maxSum, the high half of sum * multiplier shifted right by
// shift is the exact quotient. With multiplier = ceil(2^(16 + shift) /
// kernelsize) = (2^(16 + shift) + excess) / kernelsize, that holds when
// maxSum * excess < 2^(16 + shift), which this finds for most kernel sizes;
// multiplier 0 means none was found.
struct TNarrowDivision {
    uint16_t multiplier;
    int32_t shift;
};

TNarrowDivision FindNarrowDivision(int32_t kernelsize, int32_t maxSum)
{
    int32_t shift = 0;
    while ((int64_t{2} << shift) <= kernelsize)
        ++shift;
    for (; shift >= 0; --shift) {
        const int64_t power = int64_t{1} << (16 + shift);
        const int64_t multiplier = (power + kernelsize - 1) / kernelsize;
        if (multiplier <= 0xFFFF && maxSum * (multiplier * kernelsize - power) < power)
            return TNarrowDivision{static_cast<uint16_t>(multiplier), shift};
    }
    return TNarrowDivision{0, 0};
}

// Rows longer than kStripsFrom pixels are smoothed in column strips of
// kStripOutputs results, so that the row buffers, which grow with the row
// length, stay small next to the image (a 3-row image of 2^28 columns would
// otherwise need several times its own size). Each strip is copied, with the
// window's reach on both sides, into a scratch image and smoothed there; its
// results go back only after the next strip has been copied, since that
// strip reads original columns the results replace.
const int32_t kStripsFrom = 1 << 18;
const int32_t kStripOutputs = 1 << 16;

template <typename Smooth>
VESK_INLINE void SmoothColumnStrips(TGrayImage image, int32_t half, Smooth smooth)
{
    const int32_t rows = image.rows, cols = image.cols, outputs = cols - 2 * half;
    const size_t partSize = static_cast<size_t>(rows) * static_cast<size_t>(kStripOutputs + 2 * half);
    std::vector<uint8_t> current(partSize), next(partSize);
    auto pixel = [&](int32_t r, int32_t c) { return image.imptr + static_cast<ptrdiff_t>(r) * cols + c; };
    auto copyIn = [&](std::vector<uint8_t>& part, int32_t first, int32_t partCols) {
        for (int32_t r = 0; r < rows; ++r)
            std::memcpy(part.data() + static_cast<size_t>(r) * partCols, pixel(r, first), static_cast<size_t>(partCols));
    };
    int32_t first = 0, count = std::min(kStripOutputs, outputs);
    copyIn(current, first, count + 2 * half);
    while (count > 0) {
        const int32_t partCols = count + 2 * half;
        smooth(TGrayImage{current.data(), rows, partCols});
        const int32_t nextFirst = first + count, nextCount = std::min(kStripOutputs, outputs - nextFirst);
        if (nextCount > 0)
            copyIn(next, nextFirst, nextCount + 2 * half);
        for (int32_t r = half; r < rows - half; ++r)
            std::memcpy(pixel(r, first + half), current.data() + static_cast<size_t>(r) * partCols + half,
                        static_cast<size_t>(count));
        std::swap(current, next);
        first = nextFirst;
        count = nextCount;
    }
}

struct SmoothKernel {
    static constexpr bool kWideRegisterGain = true;
    // The box mean in place, row by row. Column sums cover the current window
    // of original rows; they are updated by the row that enters and the row
    // that leaves, the latter from a ring of saved original rows once it has
    // been overwritten. Each row's window sums then come from the column sums
    // in a few vector passes (StoreNarrowRow, StoreWideRow); exact integers
    // give the same quotients as summing every window afresh. Windows up to
    // 15 pixels wide sum to at most 15 * 15 * 255 < 2^16 and run in 16-bit
    // lanes, twice as many per register as the 32-bit lanes of wider windows,
    // which take O(log width) passes.
    template <int B>
    static VESK_INLINE void Run(TGrayImage image, int32_t kernelsize, int32_t half)
    {
        const int64_t width = 2 * half + 1;
        if (width * width * 255 <= 0xFFFF)
            RunWithSums<B, uint16_t>(image, kernelsize, half);
        else
            RunWithSums<B, uint32_t>(image, kernelsize, half);
    }

    template <int B, typename T>
    static VESK_INLINE void RunWithSums(TGrayImage image, int32_t kernelsize, int32_t half)
    {
        const TNarrowDivision division =
            sizeof(T) == 2 ? FindNarrowDivision(kernelsize, (2 * half + 1) * (2 * half + 1) * 255) : TNarrowDivision{};
        const bool inStrips = image.cols > kStripsFrom;
        const int32_t bufferCols = inStrips ? kStripOutputs + 2 * half : image.cols;

        // Every buffer is padded so that whole blocks may run past its end.
        // The sum buffers start on 64-byte boundaries, so that the blocks at
        // multiples of the lanes' width never span two cache lines. All are
        // allocated before any pixel is written.
        constexpr size_t kLineLanes = 64 / sizeof(T);
        const size_t sumLength =
            (static_cast<size_t>(bufferCols) + 2 * (2 * half + 1) + 2 * B + kLineLanes - 1) / kLineLanes * kLineLanes;
        const size_t rowLength = static_cast<size_t>(bufferCols) + B;
        std::vector<T> sums(3 * sumLength + kLineLanes);
        const size_t lineOffset = reinterpret_cast<uintptr_t>(sums.data()) % 64 / sizeof(T);
        T* const columnSums = sums.data() + (kLineLanes - lineOffset) % kLineLanes;
        std::vector<uint8_t> savedRows(static_cast<size_t>(half + 1) * rowLength), lastRow(rowLength);
        auto smooth = [&](TGrayImage part) __attribute__((always_inline)) {
            std::fill(columnSums, columnSums + sumLength, T{0});
            SmoothRows<B, T>(part, kernelsize, half, division, columnSums, columnSums + sumLength,
                             columnSums + 2 * sumLength, savedRows.data(), rowLength, lastRow.data());
        };
        if (inStrips)
            SmoothColumnStrips(image, half, smooth);
        else
            smooth(image);
    }

    // The row loop over one image of at most the buffers' width; columnSums
    // starts at zero.
    template <int B, typename T>
    static VESK_INLINE void SmoothRows(TGrayImage image, int32_t kernelsize, int32_t half, TNarrowDivision division,
                                       T* columnSums, T* spanSums, T* partial, uint8_t* savedRows, size_t rowLength,
                                       uint8_t* lastRow)
    {
        using V = typename TSumLanes<B, T>::V;
        constexpr int32_t kLanes = TSumLanes<B, T>::kLanes;
        const int32_t width = 2 * half + 1;
        const int32_t rows = image.rows, cols = image.cols;
        auto row = [&](int32_t r) { return image.imptr + static_cast<ptrdiff_t>(r) * cols; };
        auto saved = [&](int32_t r) { return savedRows + static_cast<size_t>(r % (half + 1)) * rowLength; };

        for (int32_t r = 0; r < width; ++r) {
            const uint8_t* line = row(r);
            for (int32_t c = 0; c < cols; ++c)
                columnSums[c] = static_cast<T>(columnSums[c] + line[c]);
        }

        // The ring starts with the rows above the first computed one, so
        // every leaving row comes from it.
        for (int32_t r = 0; r < half; ++r)
            std::memcpy(saved(r), row(r), static_cast<size_t>(cols));
        const int64_t pixels = static_cast<int64_t>(rows) * cols;
        const int64_t blockedCols = (static_cast<int64_t>(cols) + kLanes - 1) / kLanes * kLanes;

        for (int32_t r = half; r < rows - half; ++r) {
            if (r > half) {
                // Rows below the computed one are still the original ones.
                // The entering row is read in whole blocks where they stay in
                // the image, from a padded copy otherwise (the last rows).
                const uint8_t* entering = row(r + half);
                if (static_cast<int64_t>(r + half) * cols + blockedCols > pixels) {
                    std::memcpy(lastRow, entering, static_cast<size_t>(cols));
                    entering = lastRow;
                }
                const uint8_t* leaving = saved(r - half - 1);
                for (int32_t c = 0; c < cols; c += kLanes) {
                    const V added = WidenBytesToSums<B, T>(entering + c);
                    const V removed = WidenBytesToSums<B, T>(leaving + c);
                    StoreLanes(columnSums + c, LoadLanes<V>(columnSums + c) + added - removed);
                }
            }
            uint8_t* line = row(r);
            std::memcpy(saved(r), line, static_cast<size_t>(cols));

            if constexpr (sizeof(T) == 2)
                StoreNarrowRow<B>(line, columnSums, spanSums, half, cols, kernelsize, division);
            else
                StoreWideRow<B>(line, columnSums, spanSums, partial, half, cols, kernelsize);
        }
    }

    // Row line's window means from its 16-bit column sums: pairs[c] =
    // columns[c] + columns[c + 1] in one pass, then every window adds half
    // pairs and its last column in registers.
    template <int B>
    static VESK_INLINE void StoreNarrowRow(uint8_t* line, const uint16_t* columns, uint16_t* pairs, int32_t half,
                                           int32_t cols, int32_t kernelsize, TNarrowDivision division)
    {
        AddColumnSums<B>(pairs, columns, columns + 1, cols);
        // Each window half of the 16-bit sums compiled apart, so that each window's sum unrolls.
        WithConstant<1, 2, 3, 4, 5, 6, 7>(half, [&](auto windowHalf) __attribute__((always_inline)) {
            constexpr int32_t kHalf = decltype(windowHalf)::value;
            if (division.multiplier != 0)
                StoreNarrowQuotients<B, kHalf, true>(line + half, columns, pairs, cols - 2 * half, kernelsize, division);
            else
                StoreNarrowQuotients<B, kHalf, false>(line + half, columns, pairs, cols - 2 * half, kernelsize, division);
        });
    }

    // The same from 32-bit column sums, by doubling: spanSums[c] holds the sum of
    // span columns from c, and the window adds up one span sum per bit of its
    // width. Sums that may reach 2^31 take a scalar 64-bit way.
    template <int B>
    static VESK_INLINE void StoreWideRow(uint8_t* line, const uint32_t* columns, uint32_t* spanSums, uint32_t* partial,
                                         int32_t half, int32_t cols, int32_t kernelsize)
    {
        const int32_t width = 2 * half + 1;
        const int32_t outputs = cols - width + 1;
        if (static_cast<int64_t>(width) * width * 255 + kernelsize >= (int64_t{1} << 31)) {
            const int64_t saturation = 256 * static_cast<int64_t>(kernelsize);
            int64_t sum = 0;
            for (int32_t c = 0; c < width; ++c)
                sum += columns[c];
            for (int32_t c = half; c < cols - half; ++c) {
                line[c] = sum >= saturation ? 255 : static_cast<uint8_t>(sum / kernelsize);
                if (c + half + 1 < cols)
                    sum += static_cast<int64_t>(columns[c + half + 1]) - columns[c - half];
            }
            return;
        }
        // sums[c] + spans[offset + c] = columns[c] + ... + columns[c + width
        // - 1]: width is odd, so the sums start from the single columns.
        int32_t top = 1;
        while (2 * top <= width)
            top *= 2;
        const uint32_t* sums = columns;
        const uint32_t* spans = columns;
        int32_t offset = 1;
        for (int32_t span = 1; span < top; span *= 2) {
            AddColumnSums<B>(spanSums, spans, spans + span, cols);
            spans = spanSums;
            if (2 * span < top && (width & (2 * span)) != 0) {
                AddColumnSums<B>(partial, sums, spans + offset, outputs);
                sums = partial;
                offset += 2 * span;
            }
        }
        StoreQuotients<B>(line + half, sums, spans + offset, outputs, kernelsize);
    }

    // out[c] = (columns[c] + ... + columns[c + 2 Half]) / kernelsize for
    // c < outputs, from pairs[c] = columns[c] + columns[c + 1]; exact, and
    // 255 where the quotient is larger. Nothing is written from out + outputs
    // on. Exact: through division alone. Otherwise (kernelsize < 256 here) the
    // high half of sum * (65535 / kernelsize) lies within one below the exact
    // quotient, and one step on the remainder corrects it. Quotients stay
    // below 2^15 (sums below 2^16 divided by at least the window's pixel
    // count, or below 9 * 255), and so do remainders, which allows signed
    // comparisons.
    template <int B, int32_t Half, bool Exact>
    static VESK_INLINE void StoreNarrowQuotients(uint8_t* out, const uint16_t* columns, const uint16_t* pairs,
                                                 int32_t outputs, int32_t kernelsize, TNarrowDivision division)
    {
        using U16 = typename TLanes<B>::U16;
        using I16 = typename TLanes<B>::I16;
        constexpr int32_t kLanes = B / 2;
        const U16 divisor = SplatLanes<U16>(static_cast<uint16_t>(kernelsize));
        const U16 multiplier = SplatLanes<U16>(Exact ? division.multiplier : static_cast<uint16_t>(0xFFFF / kernelsize));
        const I16 highest = SplatLanes<I16>(static_cast<int16_t>(255));
        auto quotient = [&](int32_t c) __attribute__((always_inline)) {
            U16 sum = LoadLanes<U16>(columns + c + 2 * Half);
            for (int32_t j = 0; j < Half; ++j)
                sum += LoadLanes<U16>(pairs + c + 2 * j);
            const U16 estimate = MultiplyHigh<B>(sum, multiplier);
            I16 exact;
            if constexpr (Exact) {
                exact = (I16)(estimate >> division.shift);
            } else {
                const I16 remainder = (I16)(sum - estimate * divisor);
                exact = (I16)estimate - (I16)(remainder >= (I16)divisor);
            }
            return exact < highest ? exact : highest;
        };
        ForEachBlock<B>(outputs, 0, [&](int32_t c, int32_t count) __attribute__((always_inline)) {
            StoreBlock<B>(out + c, PackLowBytes(quotient(c), quotient(c + kLanes)), count);
        });
    }

    // The same for 32-bit sums below 2^31, whose products below stay below
    // 2^31 too.
    template <int B>
    static VESK_INLINE void StoreQuotients(uint8_t* out, const uint32_t* first, const uint32_t* second,
                                           int32_t outputs, int32_t kernelsize)
    {
        using U32 = typename TLanes<B>::U32;
        using I32 = typename TLanes<B>::I32;
        using F32 = typename TLanes<B>::F32;
        const float reciprocal = 1.0f / static_cast<float>(kernelsize);
        const I32 divisor = SplatLanes<I32>(kernelsize);
        const I32 highest = SplatLanes<I32>(255);
        ForEachBlock<B / 4>(outputs, 0, [&](int32_t c, int32_t count) __attribute__((always_inline)) {
            const I32 sum = (I32)(LoadLanes<U32>(first + c) + LoadLanes<U32>(second + c));
            // The single-precision quotient is within one of the exact one.
            I32 quotient = __builtin_convertvector(__builtin_convertvector(sum, F32) * reciprocal, I32);
            const I32 remainder = sum - quotient * divisor;
            quotient += (I32)(remainder < 0) - (I32)(remainder >= divisor);
            quotient = quotient < highest ? quotient : highest;
            StoreBlock<B / 4>(out + c, LowBytesOfLanes(quotient), count);
        });
    }
};

}  // namespace

void ImageSmooth(TGrayImage image, int32_t kernelsize)
{
    if (kernelsize <= 0)
        return;
    const int32_t half = KernelReach(kernelsize);
    if (image.rows < 2 * half + 1 || image.cols < 2 * half + 1)
        return;
    // A view keeps its first and last half rows; the rows between are the image's own result.
    RunInRowBands(image, half, kSlowPassPixelsPerPart, [&](TGrayImage view) {
        if (view.rows >= 2 * half + 1)
            RunLanes<SmoothKernel>(view, kernelsize, half);
    });
}

namespace {

// The Sobel magnitude of pixels from 16-bit lanes of their neighbourhood:
// left, centre and right of the rows above, at and below.
template <typename V>
VESK_INLINE V SobelMagnitude(const V (&up)[3], const V (&mid)[3], const V (&down)[3])
{
    auto magnitude = [](const V& x) __attribute__((always_inline)) { return x < 0 ? -x : x; };
    const V rowDifference = (up[0] + up[1] + up[1] + up[2]) - (down[0] + down[1] + down[1] + down[2]);
    const V columnDifference = (up[2] + mid[2] + mid[2] + down[2]) - (up[0] + mid[0] + mid[0] + down[0]);
    const V sum = magnitude(rowDifference) + magnitude(columnDifference);
    const V limit = SplatLanes<V>(static_cast<int16_t>(255));
    return sum < limit ? sum : limit;
}

// Runs kernel(out, above, row, below, r) for every row r of an image with
// positive rows and cols (others have no rows to run), top to
// bottom, and copies out over row r. above, row and below are copies of the
// original rows r - 1, r and r + 1 (zeros for rows outside the image); every
// row buffer, out included, may be read and written from index -B to
// cols + 2B - 1, so kernels run whole blocks and look one pixel to each side.
// All buffers are allocated before the image is written.
template <int B, typename Kernel>
VESK_INLINE void ForEachRowTriple(TGrayImage image, Kernel kernel)
{
    const int32_t rows = image.rows, cols = image.cols;
    if (rows <= 0 || cols <= 0)
        return;
    const size_t stride = static_cast<size_t>(cols) + 3 * B;
    std::vector<uint8_t> buffers(4 * stride, 0);
    uint8_t* copies[3] = {buffers.data() + B, buffers.data() + stride + B, buffers.data() + 2 * stride + B};
    uint8_t* out = buffers.data() + 3 * stride + B;
    auto original = [&](int32_t r) { return image.imptr + static_cast<ptrdiff_t>(r) * cols; };
    std::memcpy(copies[1], original(0), static_cast<size_t>(cols));
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* above = copies[0];
        uint8_t* row = copies[1];
        uint8_t* below = copies[2];
        if (r + 1 < rows)
            std::memcpy(below, original(r + 1), static_cast<size_t>(cols));
        else
            std::memset(below, 0, static_cast<size_t>(cols));
        kernel(out, above, row, below, r);
        std::memcpy(original(r), out, static_cast<size_t>(cols));
        copies[0] = row;
        copies[1] = below;
        copies[2] = above;
    }
}

struct SobelKernel {
    static constexpr bool kWideRegisterGain = true;
    // Images of at least 3 rows and 3 cols. A 16-bit lane loaded at c + k
    // holds pixel c + k + 2i in its low byte and c + k + 2i + 1 in its high
    // byte, so the loads at c - 1, c and c + 1 give the left, centre and right
    // neighbours of the even pixels (low bytes) and of the odd ones (high
    // bytes) of a block, without widening or shuffling.
    template <int B>
    static VESK_INLINE void Run(TGrayImage image)
    {
        using U16 = typename TLanes<B>::U16;
        using I16 = typename TLanes<B>::I16;
        const int32_t rows = image.rows, cols = image.cols;
        ForEachRowTriple<B>(image, [&](uint8_t* out, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                                       int32_t r) __attribute__((always_inline)) {
            if (r == 0 || r == rows - 1) {
                std::memset(out, 0, static_cast<size_t>(cols));
                return;
            }
            for (int32_t c = 0; c < cols; c += B) {
                I16 even[3][3], odd[3][3];
                const uint8_t* lines[3] = {up, mid, down};
                for (int line = 0; line < 3; ++line) {
                    for (int k = 0; k < 3; ++k) {
                        const U16 pair = LoadLanes<U16>(lines[line] + c + k - 1);
                        even[line][k] = (I16)(pair & 0xFF);
                        odd[line][k] = (I16)(pair >> 8);
                    }
                }
                const U16 low = (U16)SobelMagnitude(even[0], even[1], even[2]);
                const U16 high = (U16)SobelMagnitude(odd[0], odd[1], odd[2]);
                StoreLanes(out + c, low | (high << 8));
            }
            out[0] = 0;
            out[cols - 1] = 0;
        });
    }
};

}  // namespace

void ImageSobel(TGrayImage image)
{
    const int32_t n = PixelCount(image);
    if (n <= 0)
        return;
    if (image.rows < 3 || image.cols < 3)
        std::memset(image.imptr, 0, static_cast<size_t>(n));
    else
        // A view's first and last rows become frame; the rows between are the image's own result.
        RunInRowBands(image, 1, kSlowPassPixelsPerPart, [](TGrayImage view) { RunLanes<SobelKernel>(view); });
}

void ImageUnsharp(TGrayImage image, int32_t kernelsize)
{
    // The difference replaces the smoothed copy it comes from, and the sum
    // goes straight over the image: the same bytes as ImageSubtract into one
    // new scratch image and ImageAdd into another, copied back, with one
    // image-sized block instead of three.
    TGrayImage scratch = ImageClone(image);
    try {
        ImageSmooth(scratch, kernelsize);
    } catch (...) {
        ImageFree(scratch);
        throw;
    }
    ImageCombineTo(image, scratch, TCombineOp::Subtract, scratch);
    ImageCombineInPlace(image, scratch, TCombineOp::Add);
    ImageFree(scratch);
}
