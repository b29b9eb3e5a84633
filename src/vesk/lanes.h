// The lane vocabulary the image unit's kernels are written in.
//
// A kernel is written once as a struct with a member template
//     template <int B> static VESK_INLINE void Run(...)
// over registers of B bytes, using the compiler's generic vector types below
// (operators, comparisons giving lane masks, ?: selecting per lane) and the
// helpers here; dispatch.h compiles it once per instruction set. A kernel
// for several pixel types takes the type as a second template parameter
// (Run<B, Pixel>) and works on TLanes<B>::Of<Pixel>, the register of
// TLanes<B>::kLanes<Pixel> pixels; the block helpers (LoadBlock, StoreBlock,
// AlignedHead, ForEachBlock, MapBlocks) count in pixels of the pointer's type.
#ifndef VESK_LANES_H
#define VESK_LANES_H

#include <cstddef>
#include <cstdint>

#include <cstring>
#include <type_traits>
#include <utility>
#if defined(__x86_64__)
// GCC declares the x86 builtins used below only with the intrinsics.
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#define VESK_INLINE __attribute__((always_inline)) inline

// Vectors wider than the baseline's registers change the calling convention of
// a function that passes them by value, which GCC notes with -Wpsabi. Every
// routine here and every kernel lambda is always inlined into the function
// built for the vectors' instruction set, so no such call exists.
#pragma GCC diagnostic ignored "-Wpsabi"

template <int B>
struct TLanes {
    static constexpr int kBytes = B;
    typedef uint8_t U8 __attribute__((vector_size(B)));
    typedef uint8_t U8Half __attribute__((vector_size(B / 2)));
    typedef uint16_t U16 __attribute__((vector_size(B)));
    typedef int16_t I16 __attribute__((vector_size(B)));
    typedef uint32_t U32 __attribute__((vector_size(B)));
    typedef int32_t I32 __attribute__((vector_size(B)));
    typedef float F32 __attribute__((vector_size(B)));

    // The register of pixels of type Pixel, and how many it holds.
    template <typename Pixel>
    struct TVector {
        typedef Pixel Type __attribute__((vector_size(B)));
    };
    template <typename Pixel>
    using Of = typename TVector<Pixel>::Type;
    template <typename Pixel>
    static constexpr int32_t kLanes = B / static_cast<int32_t>(sizeof(Pixel));
};

// Unaligned loads and stores of any vector type.
template <typename V>
VESK_INLINE V LoadLanes(const void* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
VESK_INLINE void StoreLanes(void* p, const V& v)
{
    std::memcpy(p, &v, sizeof v);
}

// The low bytes of the 16-bit lanes of low and then of high, packed into one
// vector of their size.
template <typename V, size_t... Lane>
VESK_INLINE auto PackLowBytes(const V& low, const V& high, std::index_sequence<Lane...>)
{
    typedef uint8_t Bytes __attribute__((vector_size(sizeof low)));
    return __builtin_shufflevector((Bytes)low, (Bytes)high, (2 * Lane)...);
}

template <typename V>
VESK_INLINE auto PackLowBytes(const V& low, const V& high)
{
    return PackLowBytes(low, high, std::make_index_sequence<sizeof low>());
}

// The 32-bit lanes of v, each holding 0 .. 255, as bytes: the narrowing that
// the compilers' own conversion leaves to scalar code. In 16-byte registers
// a shuffle by 4 is scalar code too without SSSE3, so the low bytes go
// through two packs of 16-bit lanes (pand and packuswb each).
template <typename V, size_t... Lane>
VESK_INLINE auto LowBytesOfLanes(const V& v, std::index_sequence<Lane...>)
{
    if constexpr (sizeof v == 16) {
        using Pairs = TLanes<16>::U16;
        const TLanes<16>::U8 once = PackLowBytes((Pairs)v, (Pairs)v);
        const TLanes<16>::U8 twice = PackLowBytes((Pairs)once, (Pairs)once);
        return __builtin_shufflevector(twice, twice, Lane...);
    } else {
        typedef uint8_t Bytes __attribute__((vector_size(sizeof v)));
        return __builtin_shufflevector((Bytes)v, (Bytes)v, (4 * Lane)...);
    }
}

template <typename V>
VESK_INLINE auto LowBytesOfLanes(const V& v)
{
    return LowBytesOfLanes(v, std::make_index_sequence<sizeof v / 4>());
}

// The 8 bytes at p in the low half of a 16-byte vector, the high half zero,
// in one load: GCC builds a register from an 8-byte vector byte by byte.
VESK_INLINE TLanes<16>::U8 LoadLowHalf(const uint8_t* p)
{
    typedef uint64_t Halves __attribute__((vector_size(16)));
    uint64_t low;
    std::memcpy(&low, p, sizeof low);
    const Halves v = {low, 0};
    return (TLanes<16>::U8)v;
}

// The low half of every Step-byte group of v, each lane followed by a zero
// lane: the interleave that the processors do in one instruction (punpckl,
// zip1), which the compilers find only when every index of the zero vector
// is the one that instruction takes.
template <size_t Step, size_t... Byte>
VESK_INLINE TLanes<16>::U8 InterleaveLowWithZero(const TLanes<16>::U8& v, std::index_sequence<Byte...>)
{
    return __builtin_shufflevector(v, TLanes<16>::U8{},
                                   (Byte % (2 * Step) < Step ? Byte / (2 * Step) * Step + Byte % Step
                                                             : 16 + Byte / (2 * Step) * Step + Byte % Step)...);
}

// The B / 2 bytes at p, zero-extended into the 16-bit lanes of a vector of B
// bytes. Interleaving them with zero bytes gives the compilers'
// one-instruction extension, where a conversion may give several.
template <int B, size_t... Byte>
VESK_INLINE typename TLanes<B>::U16 WidenBytesTo16(const uint8_t* p, std::index_sequence<Byte...>)
{
    using Half = typename TLanes<B>::U8Half;
    return (typename TLanes<B>::U16)__builtin_shufflevector(LoadLanes<Half>(p), Half{}, (Byte % 2 ? B / 2 : Byte / 2)...);
}

template <int B>
VESK_INLINE typename TLanes<B>::U16 WidenBytesTo16(const uint8_t* p)
{
    if constexpr (B == 16)
        return (TLanes<16>::U16)InterleaveLowWithZero<1>(LoadLowHalf(p), std::make_index_sequence<16>());
    else
        return WidenBytesTo16<B>(p, std::make_index_sequence<B>());
}

// The B / 4 bytes at p, zero-extended into the 32-bit lanes of a vector of B
// bytes (reading up to B / 2 bytes), in two steps: widening at once leaves it
// to scalar code.
template <int B>
VESK_INLINE typename TLanes<B>::U32 WidenBytesTo32(const uint8_t* p)
{
    if constexpr (B == 16) {
        const auto pairs = InterleaveLowWithZero<1>(LoadLowHalf(p), std::make_index_sequence<16>());
        return (TLanes<16>::U32)InterleaveLowWithZero<2>(pairs, std::make_index_sequence<16>());
    } else {
        return __builtin_convertvector(WidenBytesTo16<B / 2>(p), typename TLanes<B>::U32);
    }
}

// The high 16 bits of the products of unsigned 16-bit lanes. Clang turns the
// widened product into the one-instruction multiply-high; GCC on x86-64 does
// not, and its intrinsics may not be inlined into the routines built for the
// baseline that the wider kernels pass through, so it gets the builtins
// behind them, which are checked where the kernel is finally compiled. On
// aarch64 (B is 16) GCC widens a loop-invariant factor once, outside the
// loop, and then misses the widening multiplies, which are spelt out.
template <int B>
VESK_INLINE typename TLanes<B>::U16 MultiplyHigh(const typename TLanes<B>::U16& a, const typename TLanes<B>::U16& b)
{
    using U16 = typename TLanes<B>::U16;
#if defined(__x86_64__) && !defined(__clang__)
    using I16 = typename TLanes<B>::I16;
    if constexpr (B == 16)
        return (U16)__builtin_ia32_pmulhuw128((I16)a, (I16)b);
    else if constexpr (B == 32)
        return (U16)__builtin_ia32_pmulhuw256((I16)a, (I16)b);
    else
        return (U16)__builtin_ia32_pmulhuw512_mask((I16)a, (I16)b, I16{}, ~0u);
#elif defined(__aarch64__)
    const uint32x4_t low = vmull_u16(vget_low_u16((uint16x8_t)a), vget_low_u16((uint16x8_t)b));
    const uint32x4_t high = vmull_high_u16((uint16x8_t)a, (uint16x8_t)b);
    return (U16)vuzp2q_u16(vreinterpretq_u16_u32(low), vreinterpretq_u16_u32(high));
#else
    typedef uint32_t Wide __attribute__((vector_size(2 * B)));
    return __builtin_convertvector((__builtin_convertvector(a, Wide) * __builtin_convertvector(b, Wide)) >> 16, U16);
#endif
}

// Every lane set to value: lane 0 broadcast, which GCC compiles to one
// instruction where V{} + value builds 64-byte vectors lane by lane.
template <typename V, typename T, size_t... Lane>
VESK_INLINE V SplatLanes(T value, std::index_sequence<Lane...>)
{
    V v{};
    v[0] = value;
    return __builtin_shufflevector(v, v, (Lane * 0)...);
}

template <typename V, typename T>
VESK_INLINE V SplatLanes(T value)
{
    return SplatLanes<V>(value, std::make_index_sequence<sizeof(V) / sizeof(V{}[0])>());
}

#if defined(__x86_64__) && !defined(__clang__)
// The mask of the low count < 64 lanes of a 64-byte register.
VESK_INLINE unsigned long long LaneMask(int32_t count)
{
    return (1ULL << count) - 1;
}
#endif

// The count < B / sizeof(Pixel) pixels at p into the low lanes of a vector,
// the others zero, and the low count lanes of v stored at p: nothing outside
// those pixels is touched. With AVX-512 the mask registers do it in one
// instruction (masked lanes do not fault); elsewhere it goes through a local
// block, and so it does in clang's builds, as clang checks a builtin's
// instruction set in the routine that holds it, before that is inlined into
// one built for AVX-512.
template <int B, typename Pixel>
VESK_INLINE typename TLanes<B>::template Of<Pixel> LoadPartialLanes(const Pixel* p, int32_t count)
{
    using V = typename TLanes<B>::template Of<Pixel>;
#if defined(__x86_64__) && !defined(__clang__)
    if constexpr (B == 64 && sizeof(Pixel) == 1)
        return (V)__builtin_ia32_loaddquqi512_mask(reinterpret_cast<const char*>(p), __v64qi{}, LaneMask(count));
    if constexpr (B == 64 && sizeof(Pixel) == 2)
        return (V)__builtin_ia32_loaddquhi512_mask(reinterpret_cast<const short*>(p), __v32hi{},
                                                   static_cast<__mmask32>(LaneMask(count)));
#endif
    V v{};
    std::memcpy(&v, p, static_cast<size_t>(count) * sizeof(Pixel));
    return v;
}

template <int B, typename Pixel, typename V>
VESK_INLINE void StorePartialLanes(Pixel* p, const V& v, int32_t count)
{
    static_assert(sizeof(V) == B, "a partial store of a whole register");
#if defined(__x86_64__) && !defined(__clang__)
    if constexpr (B == 64 && sizeof(Pixel) == 1) {
        __builtin_ia32_storedquqi512_mask(reinterpret_cast<char*>(p), (__v64qi)v, LaneMask(count));
        return;
    }
    if constexpr (B == 64 && sizeof(Pixel) == 2) {
        __builtin_ia32_storedquhi512_mask(reinterpret_cast<short*>(p), (__v32hi)v, static_cast<__mmask32>(LaneMask(count)));
        return;
    }
#endif
    std::memcpy(p, &v, static_cast<size_t>(count) * sizeof(Pixel));
}

// Whole registers where count is TLanes<B>::kLanes<Pixel>, else the partial
// forms above.
template <int B, typename Pixel>
VESK_INLINE typename TLanes<B>::template Of<Pixel> LoadBlock(const Pixel* p, int32_t count)
{
    using V = typename TLanes<B>::template Of<Pixel>;
    return count == TLanes<B>::template kLanes<Pixel> ? LoadLanes<V>(p) : LoadPartialLanes<B>(p, count);
}

template <int B, typename Pixel, typename V>
VESK_INLINE void StoreBlock(Pixel* p, const V& v, int32_t count)
{
    if (count == TLanes<B>::template kLanes<Pixel>)
        StoreLanes(p, v);
    else
        StorePartialLanes<B>(p, v, count);
}

// For 64-byte lanes, the pixels from p to the next 64-byte boundary when
// that lies inside the n pixels (else 0): unaligned 64-byte accesses span two
// cache lines each, so those kernels run a partial block up to the boundary
// first. Narrower lanes start at p.
template <int B, typename Pixel>
VESK_INLINE int32_t AlignedHead(const Pixel* p, int32_t n)
{
    if constexpr (B == 64) {
        const int32_t head =
            static_cast<int32_t>((B - reinterpret_cast<uintptr_t>(p) % B) % B / sizeof(Pixel));
        return head < n ? head : 0;
    }
    return 0;
}

// The end of the whole blocks of Lanes pixels from head on: 0 <= head <= n,
// so the division can round down as unsigned (and head + Lanes never needs
// to fit).
template <int Lanes>
VESK_INLINE int32_t WholeBlocksEnd(int32_t n, int32_t head)
{
    return head + static_cast<int32_t>(static_cast<uint32_t>(n - head) / Lanes * Lanes);
}

// block(i, count) over n pixels in consecutive blocks: the first head pixels
// (when head > 0), then whole blocks of Lanes pixels (B for bytes, B / 2 for
// 16-bit pixels), for which count is the constant Lanes, then the remaining
// count < Lanes pixels. ForEachBlock runs them from the first to the last,
// ForEachBlockBackward from the last to the first.
template <int Lanes, typename Block>
VESK_INLINE void ForEachBlock(int32_t n, int32_t head, Block block)
{
    const int32_t whole = WholeBlocksEnd<Lanes>(n, head);
    if (head > 0)
        block(0, head);
    for (int32_t i = head; i < whole; i += Lanes)
        block(i, Lanes);
    if (whole < n)
        block(whole, n - whole);
}

template <int Lanes, typename Block>
VESK_INLINE void ForEachBlockBackward(int32_t n, int32_t head, Block block)
{
    const int32_t whole = WholeBlocksEnd<Lanes>(n, head);
    if (whole < n)
        block(whole, n - whole);
    for (int32_t i = whole - Lanes; i >= head; i -= Lanes)
        block(i, Lanes);
    if (head > 0)
        block(0, head);
}

// target[i] = map(source[i]) lane by lane for i < n pixels, in registers of B
// bytes aligned on target as AlignedHead says: map changes the vector of
// TLanes<B>::Of<Pixel> it is given (by reference, as vectors wider than the
// baseline's may not pass by value). target is source or lies apart from it;
// nothing outside target .. target + n - 1 is written.
template <int B, typename Pixel, typename Map>
VESK_INLINE void MapBlocks(const Pixel* source, Pixel* target, int32_t n, Map map)
{
    constexpr int32_t kLanes = TLanes<B>::template kLanes<Pixel>;
    ForEachBlock<kLanes>(n, AlignedHead<B>(target, n), [&](int32_t i, int32_t count) __attribute__((always_inline)) {
        typename TLanes<B>::template Of<Pixel> v = LoadBlock<B>(source + i, count);
        map(v);
        StoreBlock<B>(target + i, v, count);
    });
}

// f(std::integral_constant<T, value>{}) with the constant among First,
// Rest... that equals value, the last one when none does: a run-time value
// made a template argument, so that f's code is compiled for each.
template <auto First, auto... Rest, typename F>
VESK_INLINE void WithConstant(decltype(First) value, F f)
{
    if constexpr (sizeof...(Rest) == 0) {
        f(std::integral_constant<decltype(First), First>{});
    } else {
        if (value == First)
            f(std::integral_constant<decltype(First), First>{});
        else
            WithConstant<Rest...>(value, f);
    }
}

#endif
