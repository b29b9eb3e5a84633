// libFuzzer target: every image routine on arbitrary shapes, pixels and
// parameters, each image right against an inaccessible page.
//
// An input picks a routine of the routine table, its kernel path and thread
// count, the shapes (extremes included: 0, negative, 1, 2, 3, INT32_MIN,
// INT32_MAX...), where the images lie, the parameters and the
// pixels. Every image sits in readable pages between two inaccessible ones,
// either ending exactly where the upper one begins or starting right after
// the lower one. The readable bytes around the images hold a fill pattern and
// are poisoned for AddressSanitizer, so a read or write outside the images
// faults or is reported. The same call then runs on ordinary copies through
// the plain reference implementation, and every byte of the readable pages,
// and every result, must agree.
//
// Shapes whose exact pixel count leaves the signed 32-bit range are skipped,
// as the binding rejects them before any routine runs, and so are shapes of
// more than kMaxPixels pixels, which keeps every run small.
#include "routine_table.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int32_t kMaxPixels = 2048;
constexpr size_t kPage = 4096;
// Room for two overlapping images of kMaxPixels pixels each.
constexpr size_t kReadable = 2 * kPage;

// Reads the input from the front; past its end every value is 0.
struct TInputReader {
    const uint8_t* data;
    size_t size;

    uint8_t Byte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    int32_t Int32()
    {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8)
            value |= static_cast<uint32_t>(Byte()) << shift;
        return static_cast<int32_t>(value);
    }
};

// A row or column count: mostly small, often an extreme, sometimes any value.
int32_t ReadDimension(TInputReader& input)
{
    static const int32_t kExtremes[] = {0, 1, 2, 3, -1, -2, -3, 4, 5,
                                        INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1, 46341, -46341, 65536};
    const uint8_t selector = input.Byte();
    if (selector < 32)
        return kExtremes[selector % (sizeof kExtremes / sizeof kExtremes[0])];
    if (selector < 48)
        return input.Int32();
    return static_cast<int32_t>(selector) - 48 - 16;  // -16 .. 191
}

// An integer parameter: thresholds, breakpoints, kernel sizes, byte values.
int32_t ReadParameter(TInputReader& input)
{
    static const int32_t kExtremes[] = {0, 1, -1, 2, 8, 9, 10, 24, 25, 26, 48, 49, 255, 256, -256,
                                        INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1, 46340 * 46340};
    const uint8_t selector = input.Byte();
    if (selector < 40)
        return kExtremes[selector % (sizeof kExtremes / sizeof kExtremes[0])];
    if (selector < 80)
        return input.Int32();
    return static_cast<int32_t>(selector) * 2 - 160 - 40;  // -40 .. 350
}

float ReadFloat(TInputReader& input)
{
    static const float kExtremes[] = {0.0f, -0.0f, 0.5f, 1.0f, 2.0f, -1.0f, 0.999999f, 1.000001f, 1e-45f,
                                      std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::quiet_NaN()};
    const uint8_t selector = input.Byte();
    if (selector < 64)
        return kExtremes[selector % (sizeof kExtremes / sizeof kExtremes[0])];
    if (selector < 128) {
        const uint32_t bits = static_cast<uint32_t>(input.Int32());
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    return static_cast<float>(selector - 128) / 64.0f;  // 0 .. 1.98
}

bool Fits(int32_t rows, int32_t cols)
{
    return PixelCountFits(rows, cols) && PixelCount(rows, cols) <= kMaxPixels;
}

int32_t ImageBytes(int32_t rows, int32_t cols)
{
    const int32_t n = PixelCount(rows, cols);
    return n > 0 ? n : 0;
}

[[noreturn]] void Fail(const char* routine, const char* what)
{
    std::fprintf(stderr, "%s: %s\n", routine, what);
    std::abort();
}

// Readable pages between two inaccessible ones, mapped once.
uint8_t* MapGuardedPages()
{
    void* block = mmap(nullptr, kReadable + 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        std::abort();
    uint8_t* lower = static_cast<uint8_t*>(block);
    if (mprotect(lower, kPage, PROT_NONE) != 0 || mprotect(lower + kPage + kReadable, kPage, PROT_NONE) != 0)
        std::abort();
    return lower + kPage;
}

enum class TPlacement { AtStart, AtEnd, NullWhenEmpty };

// One block of image bytes (an image, or two that overlap) inside guarded
// pages, with an ordinary copy of those pages for the reference.
struct TArea {
    uint8_t* guarded;
    std::vector<uint8_t> plain;
    std::vector<uint8_t> original;
    size_t start;
    size_t size;
    bool null;

    uint8_t* Guarded(size_t offset) const { return null ? nullptr : guarded + start + offset; }
    uint8_t* Plain(size_t offset) { return null ? nullptr : plain.data() + start + offset; }

    void Lay(size_t blockSize, TPlacement placement, TInputReader& input, uint8_t style)
    {
        size = blockSize;
        start = placement == TPlacement::AtStart ? 0 : kReadable - size;
        null = placement == TPlacement::NullWhenEmpty && size == 0;
        ASAN_UNPOISON_MEMORY_REGION(guarded, kReadable);
        for (size_t i = 0; i < kReadable; ++i)
            guarded[i] = static_cast<uint8_t>(7 * i + 3);
        for (size_t i = 0; i < size; ++i) {
            const uint8_t byte = input.Byte();
            // Style 1 gives black-and-white images, style 2 adds the marker
            // value 2 that morphology uses; others keep the bytes as they are.
            static const uint8_t kBinary[] = {0, 255, 0, 255, 2, 0, 255, 7};
            guarded[start + i] = style % 3 == 1 ? (byte & 1 ? 255 : 0) : style % 3 == 2 ? kBinary[byte & 7] : byte;
        }
        plain.assign(guarded, guarded + kReadable);
        original = plain;
        ASAN_POISON_MEMORY_REGION(guarded, start);
        ASAN_POISON_MEMORY_REGION(guarded + start + size, kReadable - start - size);
    }

    void Check(const char* routine, const std::vector<uint8_t>& expected) const
    {
        ASAN_UNPOISON_MEMORY_REGION(guarded, kReadable);
        for (size_t i = 0; i < kReadable; ++i) {
            if (guarded[i] == expected[i])
                continue;
            const bool inside = i >= start && i < start + size;
            std::fprintf(stderr, "byte %zu (%s the images): %d, expected %d\n", i, inside ? "inside" : "outside",
                         guarded[i], expected[i]);
            Fail(routine, "memory differs from the reference");
        }
    }
};

TArea gAreas[2] = {{MapGuardedPages(), {}, {}, 0, 0, false}, {MapGuardedPages(), {}, {}, 0, 0, false}};

// The parameters an input holds, served to a routine's argument generator
// in the order it asks for them, whatever their kind.
class TInputValues : public TValueSource {
public:
    int32_t ints[4];
    float plevel;
    TCombineOp op;
    std::string opName;

    int32_t Int(TValueKind) override { return ints[next_++ % 4]; }
    float Real() override { return plevel; }
    TCombineOp Op() override { return op; }
    // The name ends right where the inaccessible page above the second area
    // begins; the plain copy holds it at the same place.
    const char* Name() override
    {
        TArea& area = gAreas[1];
        const size_t length = opName.size() + 1;
        char* text = reinterpret_cast<char*>(area.guarded + kReadable - length);
        ASAN_UNPOISON_MEMORY_REGION(text, length);
        std::memcpy(text, opName.c_str(), length);
        std::memcpy(area.plain.data() + kReadable - length, opName.c_str(), length);
        return text;
    }

private:
    size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TInputReader input{data, size};
    // The top two bits of the first byte pick the kernels: baseline (either
    // value with the top bit set), AVX2, or the fastest this processor has. A
    // path the processor lacks runs the best one below it.
    const uint8_t selector = input.Byte();
    SetKernelPath(selector & 0x80 ? TKernelPath::Baseline : selector & 0x40 ? TKernelPath::Avx2 : TKernelPath::Fastest);
    const TRoutine& routine = Routines()[(selector & 0x7F) % Routines().size()];
    const bool twoImages = routine.images == 2;

    const int32_t rowsA = ReadDimension(input), colsA = ReadDimension(input);
    const int32_t otherRows = ReadDimension(input), otherCols = ReadDimension(input);
    const uint8_t layout = input.Byte();
    const int32_t shiftSelector = input.Int32();
    const TPlacement placements[2] = {static_cast<TPlacement>(input.Byte() % 3),
                                      static_cast<TPlacement>(input.Byte() % 3)};
    TInputValues values;
    for (int32_t& parameter : values.ints)
        parameter = ReadParameter(input);
    values.plevel = ReadFloat(input);
    values.op = static_cast<TCombineOp>(input.Byte() % 6);
    for (int length = input.Byte() % 8; length > 0; --length)
        values.opName.push_back(static_cast<char>(input.Byte()));
    const uint8_t style = input.Byte();

    if (!Fits(rowsA, colsA))
        return 0;
    const int32_t n = ImageBytes(rowsA, colsA);
    // Layouts of the second image: 0 its own shape, 1 a's shape, 2 a itself,
    // 3 overlapping a, shifted by up to n bytes either way.
    int32_t rowsB = rowsA, colsB = colsA, shift = 0;
    const int kind = twoImages ? layout % 4 : 0;
    if (kind == 0 && twoImages) {
        rowsB = otherRows;
        colsB = otherCols;
        if (!Fits(rowsB, colsB))
            return 0;
    }
    if (kind == 3)
        shift = n > 0 ? static_cast<int32_t>(static_cast<uint32_t>(shiftSelector) % (2 * n + 1)) - n : 0;

    TArea& first = gAreas[0];
    TArea& second = gAreas[1];
    size_t offsetA = 0, offsetB = 0;
    if (kind == 3) {
        first.Lay(static_cast<size_t>(n) + std::abs(shift), placements[0], input, style);
        offsetA = shift < 0 ? -shift : 0;
        offsetB = offsetA + shift;
    } else {
        first.Lay(static_cast<size_t>(n), placements[0], input, style);
    }
    TArea& areaB = kind <= 1 ? second : first;
    if (kind <= 1)
        second.Lay(static_cast<size_t>(ImageBytes(rowsB, colsB)), placements[1], input, style);
    else
        second.Lay(0, placements[1], input, style);

    // The byte after the pixels picks 1 to 8 threads, splitting even these
    // small images down to the pixel or the band.
    SetThreadCount(1 + input.Byte() % 8, true);

    const TGrayImage a{first.Guarded(offsetA), rowsA, colsA};
    const TGrayImage b{areaB.Guarded(offsetB), rowsB, colsB};
    const TGrayImage expectedA{first.Plain(offsetA), rowsA, colsA};
    const TGrayImage expectedB{areaB.Plain(offsetB), rowsB, colsB};

    const TArguments arguments = routine.generate(values);
    TResults actual, expected;
    routine.optimised(a, b, arguments, actual);
    routine.reference(expectedA, expectedB, arguments, expected);
    if (actual != expected)
        Fail(routine.name, "results differ from the reference");
    first.Check(routine.name, first.plain);
    second.Check(routine.name, second.plain);
    return 0;
}
