// Helpers shared by the image unit's tests: pixel blocks with guard bytes
// around them, and random pixels from a fixed seed.
#ifndef TEST_PIXELS_H
#define TEST_PIXELS_H

#include "vesk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

// An image's pixels inside a larger block whose guard pixels on both sides
// must survive every routine.
template <typename Pixel>
struct GuardedImageOf {
    static constexpr size_t kGuard = 32;
    static constexpr Pixel kCanary = static_cast<Pixel>(sizeof(Pixel) == 1 ? 0xA5 : 0xA55A);

    std::vector<Pixel> memory;
    int32_t rows;
    int32_t cols;

    GuardedImageOf(int32_t rows, int32_t cols, const std::vector<Pixel>& pixels)
        : memory(kGuard + pixels.size() + kGuard, kCanary), rows(rows), cols(cols)
    {
        std::copy(pixels.begin(), pixels.end(), memory.begin() + kGuard);
    }

    TImage<Pixel> View() { return TImage<Pixel>{memory.data() + kGuard, rows, cols}; }
    std::vector<Pixel> Pixels() const { return std::vector<Pixel>(memory.begin() + kGuard, memory.end() - kGuard); }
    bool GuardsIntact() const
    {
        for (size_t i = 0; i < kGuard; ++i)
            if (memory[i] != kCanary || memory[memory.size() - 1 - i] != kCanary)
                return false;
        return true;
    }
};

typedef GuardedImageOf<uint8_t> GuardedImage;

// Runs op on a rows x cols image of the given pixels inside guard pixels;
// returns the pixels afterwards and fails the test if a guard pixel changed.
template <typename Pixel, typename Op>
std::vector<Pixel> RunGuarded(int32_t rows, int32_t cols, const std::vector<Pixel>& pixels, Op op)
{
    GuardedImageOf<Pixel> image(rows, cols, pixels);
    op(image.View());
    EXPECT_TRUE(image.GuardsIntact()) << rows << " x " << cols;
    return image.Pixels();
}

inline std::vector<uint8_t> RandomPixels(size_t count, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> level(0, 255);
    std::vector<uint8_t> pixels(count);
    for (uint8_t& pixel : pixels)
        pixel = static_cast<uint8_t>(level(generator));
    return pixels;
}

// Random levels of a pixel type from a fixed seed. 16-bit ones mix the
// levels where 8-bit habits break (0, 1, 255, 256, 65534, 65535) with
// stretches confined to part of the range, low and high.
template <typename Pixel>
std::vector<Pixel> RandomLevels(size_t count, uint32_t seed)
{
    if constexpr (sizeof(Pixel) == 1) {
        return RandomPixels(count, seed);
    } else {
        static const uint16_t edges[] = {0, 1, 255, 256, 65534, 65535};
        std::mt19937 generator(seed);
        std::vector<Pixel> pixels(count);
        for (size_t i = 0; i < count; ++i) {
            const uint32_t draw = generator();
            switch ((i / 16 + seed) % 4) {
            case 0:
                pixels[i] = edges[draw % 6];
                break;
            case 1:
                pixels[i] = static_cast<Pixel>(draw % 1024);
                break;
            case 2:
                pixels[i] = static_cast<Pixel>(65535 - draw % 1024);
                break;
            default:
                pixels[i] = static_cast<Pixel>(draw);
            }
        }
        return pixels;
    }
}

#endif
