// Rows of maxima (or minima) of consecutive pixels, for the grayscale
// morphology's kernels: shifted loads combined in passes of widths, and short
// runs shifted within registers.
#ifndef VESK_GREY_MORPHOLOGY_RUNS_H
#define VESK_GREY_MORPHOLOGY_RUNS_H

#include "grey_morphology_plan.h"
#include "lanes.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace grey_morphology {

template <bool Max, typename V>
VESK_INLINE V Extreme(const V& a, const V& b)
{
    if constexpr (Max)
        return a > b ? a : b;
    else
        return a < b ? a : b;
}

// Bytes of a scratch row holding n entries, with room for whole blocks past
// them and for loads at offsets up to a row's own length, on 64-byte lines.
inline size_t ScratchStride(int32_t n)
{
    return (static_cast<size_t>(n) + 3 * 64 + 63) / 64 * 64;
}

// out[c] = the extreme of in[c + offsets[k]], k < Count, for c < n. in is
// readable a whole block past the last entry read; nothing past out + n - 1
// is written.
template <int B, bool Max, int Count>
VESK_INLINE void CombineShifted(const uint8_t* in, uint8_t* out, int32_t n, const int32_t* offsets)
{
    using U8 = typename TLanes<B>::U8;
    const uint8_t* from[Count];
    for (int k = 0; k < Count; ++k)
        from[k] = in + offsets[k];
    ForEachBlock<B>(n, 0, [&](int32_t c, int32_t count) __attribute__((always_inline)) {
        U8 v = LoadLanes<U8>(from[0] + c);
        for (int k = 1; k < Count; ++k)
            v = Extreme<Max>(v, LoadLanes<U8>(from[k] + c));
        StoreBlock<B>(out + c, v, count);
    });
}

template <int B, bool Max>
VESK_INLINE void RunWidthStep(const TWidthStep& step, const uint8_t* in, uint8_t* out, int32_t n)
{
    WithConstant<2, 3, 4>(step.count, [&](auto count) __attribute__((always_inline)) {
        CombineShifted<B, Max, decltype(count)::value>(in, out, n, step.offsets);
    });
}

// 64-bit lanes, the type of the byte-shift builtins.
template <int B>
struct TQuadLanes {
    typedef long long V __attribute__((vector_size(B)));
};

// Bytes K .. K + B - 1 of the block `low` followed by `high` (0 <= K < 16):
// a row's block K bytes on, from two of its blocks in registers. GCC gets the
// two instructions by their builtins, which it checks where the kernel is
// finally compiled; clang finds them itself.
template <int K, int B, size_t... Lane>
VESK_INLINE typename TLanes<B>::U8 BytesOnFrom(const typename TLanes<B>::U8& low, const typename TLanes<B>::U8& high,
                                               std::index_sequence<Lane...>)
{
    if constexpr (K == 0)
        return low;
#if defined(__x86_64__) && !defined(__clang__)
    using U8 = typename TLanes<B>::U8;
    using Q = typename TQuadLanes<B>::V;
    if constexpr (B == 32) {
        const Q across = __builtin_ia32_permti256((Q)low, (Q)high, 0x21);
        return (U8)__builtin_ia32_palignr256(across, (Q)low, K * 8);
    } else if constexpr (B == 64) {
        const Q across = __builtin_ia32_alignq512_mask((Q)high, (Q)low, 2, Q{}, static_cast<unsigned char>(0xFF));
        return (U8)__builtin_ia32_palignr512(across, (Q)low, K * 8);
    }
#endif
    return __builtin_shufflevector(low, high, (K + Lane)...);
}

template <int K, int B>
VESK_INLINE typename TLanes<B>::U8 BytesOn(const typename TLanes<B>::U8& low, const typename TLanes<B>::U8& high)
{
    return BytesOnFrom<K, B>(low, high, std::make_index_sequence<B>());
}

// The extreme of the blocks at the offsets, from a block and the next.
template <int B, bool Max, int... Offsets>
VESK_INLINE typename TLanes<B>::U8 ExtremeOfShifts(const typename TLanes<B>::U8& low,
                                                   const typename TLanes<B>::U8& high)
{
    typename TLanes<B>::U8 v = low;
    ((v = Extreme<Max>(v, BytesOn<Offsets, B>(low, high))), ...);
    return v;
}

// out[c] = the extreme of in[c .. c + Width - 1] for c < n, 2 <= Width <= 16,
// in registers: in is 64-byte aligned and readable for two blocks past the
// last entry read. Widths over 4 take the extremes of 4 first (offsets 1 to
// 3) and then combine those 4 apart; each block needs the next one of each
// stage, so the blocks flow through a pipeline two blocks deep.
template <int B, bool Max, int Width>
VESK_INLINE void ShortRunsInRegisters(const uint8_t* in, uint8_t* out, int32_t n)
{
    using U8 = typename TLanes<B>::U8;
    auto last = [](const U8& low, const U8& high) __attribute__((always_inline)) {
        if constexpr (Width <= 4) {
            if constexpr (Width == 2)
                return ExtremeOfShifts<B, Max, 1>(low, high);
            else if constexpr (Width == 3)
                return ExtremeOfShifts<B, Max, 1, 2>(low, high);
            else
                return ExtremeOfShifts<B, Max, 1, 2, 3>(low, high);
        } else if constexpr (Width <= 8) {
            return ExtremeOfShifts<B, Max, Width - 4>(low, high);
        } else if constexpr (Width <= 12) {
            return ExtremeOfShifts<B, Max, 4, Width - 4>(low, high);
        } else {
            return ExtremeOfShifts<B, Max, 4, 8, Width - 4>(low, high);
        }
    };
    if constexpr (Width <= 4) {
        U8 current = LoadLanes<U8>(in);
        ForEachBlock<B>(n, 0, [&](int32_t c, int32_t count) __attribute__((always_inline)) {
            const U8 next = LoadLanes<U8>(in + c + B);
            StoreBlock<B>(out + c, last(current, next), count);
            current = next;
        });
    } else {
        auto fours = [](const U8& low, const U8& high)
                         __attribute__((always_inline)) { return ExtremeOfShifts<B, Max, 1, 2, 3>(low, high); };
        U8 next = LoadLanes<U8>(in + B);
        U8 current = fours(LoadLanes<U8>(in), next);
        ForEachBlock<B>(n, 0, [&](int32_t c, int32_t count) __attribute__((always_inline)) {
            const U8 after = LoadLanes<U8>(in + c + 2 * B);
            const U8 nextFours = fours(next, after);
            StoreBlock<B>(out + c, last(current, nextFours), count);
            current = nextFours;
            next = after;
        });
    }
}

// The maxima of every step's width over a row of n entries: rows[i] receives
// step i's (n - width + 1 entries); rows[-1] is the row itself.
template <int B, bool Max>
VESK_INLINE void RunWidthSteps(const std::vector<TWidthStep>& steps, const uint8_t* row, uint8_t* const* rows,
                               int32_t n)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        const TWidthStep& step = steps[i];
        const uint8_t* in = step.base < 0 ? row : rows[step.base];
        RunWidthStep<B, Max>(step, in, rows[i], n - step.width + 1);
    }
}

}  // namespace grey_morphology

#endif
