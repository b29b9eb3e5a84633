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

// An image's pixels inside a larger block whose guard bytes on both sides
// must survive every routine.
struct GuardedImage {
    static constexpr size_t kGuard = 32;
    static constexpr uint8_t kCanary = 0xA5;

    std::vector<uint8_t> memory;
    int32_t rows;
    int32_t cols;

    GuardedImage(int32_t rows, int32_t cols, const std::vector<uint8_t>& pixels)
        : memory(kGuard + pixels.size() + kGuard, kCanary), rows(rows), cols(cols)
    {
        std::copy(pixels.begin(), pixels.end(), memory.begin() + kGuard);
    }

    TGrayImage View() { return TGrayImage{memory.data() + kGuard, rows, cols}; }
    std::vector<uint8_t> Pixels() const
    {
        return std::vector<uint8_t>(memory.begin() + kGuard, memory.end() - kGuard);
    }
    bool GuardsIntact() const
    {
        for (size_t i = 0; i < kGuard; ++i)
            if (memory[i] != kCanary || memory[memory.size() - 1 - i] != kCanary)
                return false;
        return true;
    }
};

// Runs op on a rows x cols image of the given pixels inside guard bytes;
// returns the pixels afterwards and fails the test if a guard byte changed.
template <typename Op>
std::vector<uint8_t> RunGuarded(int32_t rows, int32_t cols, const std::vector<uint8_t>& pixels, Op op)
{
    GuardedImage image(rows, cols, pixels);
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

#endif
