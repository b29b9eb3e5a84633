// Point operations: each pixel's new value depends on that pixel alone (and,
// for ImageLift, on the image's maximum measured beforehand). Each runs as one
// vector pass over the image; ImageMapLevels looks levels up in a table.
#include "point.h"

#include "dispatch.h"
#include "lanes.h"
#include "map_image.h"
#include "parallel.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <type_traits>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace {

// A 32-bit threshold compared with a pixel 0..top behaves like the threshold
// clamped to -1..top + 1.
template <typename Pixel>
int32_t ClampThreshold(int32_t thresh)
{
    return std::clamp<int32_t>(thresh, -1, kMaxLevel<Pixel> + 1);
}

struct MaxKernel {
    static constexpr bool kWideRegisterGain = true;
    template <int B, typename Pixel>
    static VESK_INLINE Pixel Run(const Pixel* p, int32_t n)
    {
        using V = typename TLanes<B>::template Of<Pixel>;
        constexpr int32_t kLanes = TLanes<B>::template kLanes<Pixel>;
        // Four accumulators keep the loop from waiting on one chain.
        V m[4] = {};
        int32_t i = AlignedHead<B>(p, n);
        if (i > 0)
            m[0] = LoadPartialLanes<B>(p, i);  // the zeros of the other lanes leave the maximum alone
        for (; i + 4 * kLanes <= n; i += 4 * kLanes) {
            for (int k = 0; k < 4; ++k) {
                const V v = LoadLanes<V>(p + i + k * kLanes);
                m[k] = m[k] > v ? m[k] : v;
            }
        }
        for (int k = 1; k < 4; ++k)
            m[0] = m[0] > m[k] ? m[0] : m[k];
        Pixel result = 0;
        for (int k = 0; k < kLanes; ++k)
            result = std::max<Pixel>(result, m[0][k]);
        for (; i < n; ++i)
            result = std::max(result, p[i]);
        return result;
    }
};

// p >= level as bytes 0 or 255 from 16-bit pixels, B pixels a block: the
// comparisons of two registers of pixels (lanes 0 or 0xFFFF) packed into one
// register of bytes.
struct WideThresholdKernel {
    static constexpr bool kWideRegisterGain = true;
    template <int B>
    static VESK_INLINE void Run(const uint16_t* source, uint8_t* target, int32_t n, uint16_t level)
    {
        using U16 = typename TLanes<B>::U16;
        constexpr int32_t kHalf = B / 2;
        const U16 threshold = SplatLanes<U16>(level);
        ForEachBlock<B>(n, AlignedHead<B>(target, n), [&](int32_t i, int32_t count) __attribute__((always_inline)) {
            const U16 low = LoadBlock<B>(source + i, std::min(count, kHalf));
            const U16 high = count > kHalf ? LoadBlock<B>(source + i + kHalf, count - kHalf) : U16{};
            StoreBlock<B>(target + i, PackLowBytes((U16)(low >= threshold), (U16)(high >= threshold)), count);
        });
    }
};

// Each 16-bit lane adds up the two bytes it holds, for up to 128 blocks
// (at most 2 * 255 * 128 < 2^16), and then goes into the 64-bit total.
struct SumKernel {
    static constexpr bool kWideRegisterGain = true;
    template <int B>
    static VESK_INLINE int64_t Run(const uint8_t* p, int32_t n)
    {
        using U8 = typename TLanes<B>::U8;
        using U16 = typename TLanes<B>::U16;
        constexpr int32_t kBlocksPerFlush = 128;
        const U16 lowBytes = SplatLanes<U16>(0x00FF);
        int64_t total = 0;
        int32_t i = 0;
        while (i + B <= n) {
            U16 sums[2] = {};
            const auto end = static_cast<int32_t>(std::min<int64_t>(n - B + 1, int64_t{i} + kBlocksPerFlush * B));
            for (; i < end; i += B) {
                const U16 v = (U16)LoadLanes<U8>(p + i);
                sums[0] += v & lowBytes;
                sums[1] += v >> 8;
            }
            for (int k = 0; k < B / 2; ++k)
                total += sums[0][k] + sums[1][k];
        }
        for (; i < n; ++i)
            total += p[i];
        return total;
    }
};

void MapLevelsScalar(const uint8_t* source, uint8_t* target, int32_t n, const uint8_t table[256])
{
    for (int32_t i = 0; i < n; ++i)
        target[i] = table[source[i]];
}

#if defined(__x86_64__)
// Table lookup 32 pixels at a time with byte shuffles, which index 16-entry
// tables and give 0 where the index has its top bit set. For a pixel x in the
// low half, index x - 16k reaches slice k of the table for k = 0..7 and has its
// top bit set for every k above x's slice; XOR-ing the shuffles of the
// differences of adjacent slices therefore telescopes to x's own entry. The
// high half does the same with x - 128 and slices 8..15, and a blend on the
// top bit of x picks the half.
__attribute__((target("avx2"))) void MapLevelsWide(const uint8_t* source, uint8_t* target, int32_t n,
                                                   const uint8_t table[256])
{
    __m256i slices[16];
    for (int k = 0; k < 16; ++k) {
        __m128i slice = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * k));
        if (k % 8 != 0)
            slice = _mm_xor_si128(slice, _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * (k - 1))));
        slices[k] = _mm256_broadcastsi128_si256(slice);
    }
    const __m256i step = _mm256_set1_epi8(16);
    const __m256i half = _mm256_set1_epi8(static_cast<char>(0x80));
    int32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        __m256i low = x;
        __m256i high = _mm256_xor_si256(x, half);
        __m256i lowLevel = _mm256_shuffle_epi8(slices[0], low);
        __m256i highLevel = _mm256_shuffle_epi8(slices[8], high);
        for (int k = 1; k < 8; ++k) {
            low = _mm256_sub_epi8(low, step);
            high = _mm256_sub_epi8(high, step);
            lowLevel = _mm256_xor_si256(lowLevel, _mm256_shuffle_epi8(slices[k], low));
            highLevel = _mm256_xor_si256(highLevel, _mm256_shuffle_epi8(slices[8 + k], high));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + i), _mm256_blendv_epi8(lowLevel, highLevel, x));
    }
    MapLevelsScalar(source + i, target + i, n - i, table);
}

// Table lookup 64 pixels at a time: vpermi2b picks bytes out of two 64-byte
// registers by the low seven bits of each index, so one permute gives every
// pixel's entry in the low half of the table and one in the high half, and
// the top bit of the pixel picks between them. The last partial block is a
// masked load and store.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void MapLevelsPermutes(const uint8_t* source,
                                                                              uint8_t* target, int32_t n,
                                                                              const uint8_t table[256])
{
    const __m512i quarters[4] = {_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64),
                                 _mm512_loadu_si512(table + 128), _mm512_loadu_si512(table + 192)};
    for (int32_t i = 0; i < n; i += 64) {
        const __mmask64 lanes = n - i >= 64 ? ~__mmask64{0} : (__mmask64{1} << (n - i)) - 1;
        const __m512i x = _mm512_maskz_loadu_epi8(lanes, source + i);
        const __m512i low = _mm512_permutex2var_epi8(quarters[0], x, quarters[1]);
        const __m512i high = _mm512_permutex2var_epi8(quarters[2], x, quarters[3]);
        _mm512_mask_storeu_epi8(target + i, lanes, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high));
    }
}

void MapLevels(const uint8_t* source, uint8_t* target, int32_t n, const uint8_t table[256])
{
    if (ByteTablePermutes())
        MapLevelsPermutes(source, target, n, table);
    else if (ActiveKernelPath() != TKernelPath::Baseline)
        MapLevelsWide(source, target, n, table);
    else
        MapLevelsScalar(source, target, n, table);
}
#elif defined(__aarch64__)
// Table lookup 16 pixels at a time: a four-register lookup covers 64 entries
// and gives 0 for larger indices, so the lookups of x, x - 64, x - 128 and
// x - 192 in the four quarters of the table have one non-zero candidate.
void MapLevels(const uint8_t* source, uint8_t* target, int32_t n, const uint8_t table[256])
{
    const uint8x16x4_t quarters[4] = {vld1q_u8_x4(table), vld1q_u8_x4(table + 64), vld1q_u8_x4(table + 128),
                                      vld1q_u8_x4(table + 192)};
    const uint8x16_t step = vdupq_n_u8(64);
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        uint8x16_t x = vld1q_u8(source + i);
        uint8x16_t level = vqtbl4q_u8(quarters[0], x);
        for (int k = 1; k < 4; ++k) {
            x = vsubq_u8(x, step);
            level = vorrq_u8(level, vqtbl4q_u8(quarters[k], x));
        }
        vst1q_u8(target + i, level);
    }
    MapLevelsScalar(source + i, target + i, n - i, table);
}
#else
void MapLevels(const uint8_t* source, uint8_t* target, int32_t n, const uint8_t table[256])
{
    MapLevelsScalar(source, target, n, table);
}
#endif

}  // namespace

// The pixels of source at or above the threshold t (clamped), as a mask of
// bytes 0 or 255 in target: constant when t is out of the levels' range.
template <typename Pixel, typename Run>
void ThresholdMask(TImage<Pixel> source, TGrayImage target, int32_t t, Run run)
{
    if (t <= 0 || t > kMaxLevel<Pixel>) {
        const int32_t n = PixelCount(source);
        if (n > 0)
            ForEachPixelRange(n, kMemoryPassPixelsPerPart, [&](int32_t first, int32_t count) {
                std::memset(target.imptr + first, t <= 0 ? 255 : 0, static_cast<size_t>(count));
            });
        return;
    }
    run(static_cast<Pixel>(t));
}

void ImageThresholdTo(TImage<uint16_t> source, TGrayImage target, int32_t thresh)
{
    ThresholdMask(source, target, ClampThreshold<uint16_t>(thresh), [&](uint16_t level) {
        ForEachPixelRange(PixelCount(source), kMemoryPassPixelsPerPart, [&](int32_t first, int32_t count) {
            RunLanes<WideThresholdKernel>(static_cast<const uint16_t*>(source.imptr + first), target.imptr + first,
                                          count, level);
        });
    });
}

void ImageThresholdTo(TGrayImage source, TGrayImage target, int32_t thresh)
{
    // t in 1..255: p < t -> 0, else 255.
    ThresholdMask(source, target, ClampThreshold<uint8_t>(thresh), [&](uint8_t level) {
        MapImage(source, target, [level](auto& v) __attribute__((always_inline)) {
            using U8 = std::decay_t<decltype(v)>;
            v = (U8)(v >= SplatLanes<U8>(level));
        });
    });
}

template <typename Pixel>
void ImageThreshold2To(TImage<Pixel> source, TImage<Pixel> target, int32_t thresh1, int32_t thresh2)
{
    // p < low is p <= low - 1, possible for low >= 1; p > high is p >= high + 1,
    // possible for high <= top - 1.
    constexpr int32_t top = kMaxLevel<Pixel>;
    const int32_t low = ClampThreshold<Pixel>(thresh1), high = ClampThreshold<Pixel>(thresh2);
    const Pixel below = static_cast<Pixel>(std::max(low - 1, 0)), belowOn = low >= 1 ? top : 0;
    const Pixel above = static_cast<Pixel>(std::min(high + 1, top)), aboveOn = high <= top - 1 ? top : 0;
    // p <= below -> 0 where belowOn, else p >= above -> top where aboveOn, else p.
    MapImage(source, target, [below, belowOn, above, aboveOn](auto& v) __attribute__((always_inline)) {
        using V = std::decay_t<decltype(v)>;
        const V zero = (V)(v <= SplatLanes<V>(below)) & SplatLanes<V>(belowOn);
        const V full = (V)(v >= SplatLanes<V>(above)) & SplatLanes<V>(aboveOn);
        v = (v | full) & ~zero;
    });
}

template <typename Pixel>
void ImageOffsetTo(TImage<Pixel> source, TImage<Pixel> target, TLevel<Pixel> b)
{
    MapImage(source, target,
             [b](auto& v) __attribute__((always_inline)) { v += SplatLanes<std::decay_t<decltype(v)>>(b); });
}

template <typename Pixel>
void ImageLinScaleTo(TImage<Pixel> source, TImage<Pixel> target, TLevel<Pixel> a, TLevel<Pixel> b)
{
    MapImage(source, target, [a, b](auto& v) __attribute__((always_inline)) {
        using V = std::decay_t<decltype(v)>;
        v = v * SplatLanes<V>(a) + SplatLanes<V>(b);
    });
}

// Kernel's result over each part of the image's pixels, the parts' results
// folded by combine (0 for an image without pixels).
template <typename Kernel, typename T, typename Pixel, typename Combine>
T ReduceParts(TImage<Pixel> image, Combine combine)
{
    const int32_t n = PixelCount(image);
    if (n <= 0)
        return 0;
    const int32_t parts = PixelRangeCount(n, kMemoryPassPixelsPerPart);
    T partResults[kMaxThreads] = {};
    ForEachRangePart(n, parts, [&](int32_t part, int32_t first, int32_t count) {
        partResults[part] = RunLanes<Kernel>(static_cast<const Pixel*>(image.imptr + first), count);
    });
    return std::accumulate(partResults, partResults + parts, T{0}, combine);
}

template <typename Pixel>
int32_t ImageMax(TImage<Pixel> image)
{
    return ReduceParts<MaxKernel, Pixel>(image, [](Pixel a, Pixel b) { return std::max(a, b); });
}

int64_t ImageSum(TGrayImage image)
{
    return ReduceParts<SumKernel, int64_t>(image, std::plus<int64_t>());
}

template <typename Pixel>
void ImageLiftTo(TImage<Pixel> source, TImage<Pixel> target)
{
    // Every pixel is at most the maximum, so p + (top - max) never passes top.
    ImageOffsetTo(source, target, static_cast<Pixel>(kMaxLevel<Pixel> - ImageMax(source)));
}

#define VESK_POINT_OPERATIONS(Pixel)                                                                          \
    template void ImageThreshold2To(TImage<Pixel>, TImage<Pixel>, int32_t, int32_t);                           \
    template void ImageOffsetTo(TImage<Pixel>, TImage<Pixel>, TLevel<Pixel>);                                          \
    template void ImageLinScaleTo(TImage<Pixel>, TImage<Pixel>, TLevel<Pixel>, TLevel<Pixel>);                                 \
    template void ImageLiftTo(TImage<Pixel>, TImage<Pixel>);                                                   \
    template int32_t ImageMax(TImage<Pixel>);
VESK_POINT_OPERATIONS(uint8_t)
VESK_POINT_OPERATIONS(uint16_t)

void ImageMapLevelsTo(TGrayImage source, TGrayImage target, const uint8_t table[256])
{
    const int32_t n = PixelCount(source);
    if (n <= 0)
        return;
    ForEachPixelRange(n, kMemoryPassPixelsPerPart, [&](int32_t first, int32_t count) {
        MapLevels(source.imptr + first, target.imptr + first, count, table);
    });
}

void ImageMapLevelsTo(TImage<uint16_t> source, TImage<uint16_t> target, const uint16_t table[65536])
{
    // A table of 128 KiB: gathers from it have no vector form worth its cost, so one pixel at a time.
    const int32_t n = PixelCount(source);
    if (n <= 0)
        return;
    ForEachPixelRange(n, kMemoryPassPixelsPerPart, [&](int32_t first, int32_t count) {
        const uint16_t* from = source.imptr + first;
        uint16_t* to = target.imptr + first;
        for (int32_t i = 0; i < count; ++i)
            to[i] = table[from[i]];
    });
}

void ImageThreshold(TGrayImage image, int32_t thresh) { ImageThresholdTo(image, image, thresh); }
void ImageThreshold2(TGrayImage image, int32_t thresh1, int32_t thresh2) { ImageThreshold2To(image, image, thresh1, thresh2); }
void ImageOffset(TGrayImage image, uint8_t b) { ImageOffsetTo(image, image, b); }
void ImageLinScale(TGrayImage image, uint8_t a, uint8_t b) { ImageLinScaleTo(image, image, a, b); }
void ImageLift(TGrayImage image) { ImageLiftTo(image, image); }
void ImageMapLevels(TGrayImage image, const uint8_t table[256]) { ImageMapLevelsTo(image, image, table); }
