// Histogram statistics and equalisation.
#include "histogram.h"

#include "parallel.h"
#include "point.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Counts levels into four interleaved tables so that runs of equal pixels do
// not serialise on one counter, then adds them to counts.
void CountSingleLevels(const uint8_t* p, int32_t n, uint32_t counts[256])
{
    uint32_t partial[4][256];
    std::memset(partial, 0, sizeof partial);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++partial[0][p[i]];
        ++partial[1][p[i + 1]];
        ++partial[2][p[i + 2]];
        ++partial[3][p[i + 3]];
    }
    for (; i < n; ++i)
        ++partial[0][p[i]];
    for (int k = 0; k < 256; ++k)
        counts[k] += partial[0][k] + partial[1][k] + partial[2][k] + partial[3][k];
}

// Counts the pairs of pixels 2j, 2j + 1 in one table of 65536 entries, one
// increment for two pixels, then adds each pair's count to both its levels.
// The increments, a load and a store each, bound the count; halving them
// about halves the time once the image is large enough to pay for the
// table's clearing and reduction. The last n % 8 pixels are counted singly.
//
// The table is owned by the calling thread and kept from call to call, so
// its pages stay mapped: a fresh heap block of this size may be returned to
// the system when freed and then costs a page fault per 4 kB at the next
// call, which on some virtual machines takes longer than the count. It is
// not on the stack, which a thread may have as little as 32 kB of. 16-bit
// entries keep it at 128 kB; an entry that wraps to 0 hands 65536 to both
// its levels at once. The table is all zero between calls: the reduction
// clears every entry it reads.
uint16_t* ThreadPairTable()
{
    thread_local std::unique_ptr<uint16_t[]> table(new uint16_t[65536]());
    return table.get();
}

void CountLevelPairs(const uint8_t* p, int32_t n, uint32_t counts[256])
{
    uint16_t* const pairs = ThreadPairTable();
    auto count = [&](uint32_t pair) __attribute__((always_inline)) {
        if (__builtin_expect(++pairs[pair] == 0, 0)) {
            counts[pair & 0xFF] += 65536;
            counts[pair >> 8] += 65536;
        }
    };
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        // Eight equal pixels take one addition. Besides saving work in flat
        // areas, that keeps two-level images, whose few pair entries would
        // otherwise be incremented in an unpredictable order (which the
        // processor's memory dependence prediction handles badly), fast.
        const uint64_t first = word & 0xFF;
        if (word == first * 0x0101010101010101u) {
            counts[first] += 8;
            continue;
        }
        // Little-endian: the low byte of each 16-bit part is the earlier pixel.
        count(word & 0xFFFF);
        count((word >> 16) & 0xFFFF);
        count((word >> 32) & 0xFFFF);
        count(static_cast<uint32_t>(word >> 48));
    }
    CountSingleLevels(p + i, n - i, counts);
    for (int later = 0; later < 256; ++later) {
        uint16_t* row = pairs + 256 * later;
        uint32_t laterCount = 0;
        for (int earlier = 0; earlier < 256; ++earlier) {
            counts[earlier] += row[earlier];
            laterCount += row[earlier];
        }
        std::memset(row, 0, 256 * sizeof *row);
        counts[later] += laterCount;
    }
}

// Images from this many pixels on are counted in pairs.
const int32_t kPairsFrom = 1 << 17;

// Large images are counted in ranges, each into its own totals (on the
// heap: the stack of the calling thread may be small), added at the end.
void CountLevels(const uint8_t* p, int32_t n, int32_t counts[256])
{
    const int32_t parts = PixelRangeCount(n, kSlowPassPixelsPerPart);
    std::vector<std::array<uint32_t, 256>> totals(static_cast<size_t>(parts), std::array<uint32_t, 256>{});
    ForEachRangePart(n, parts, [&](int32_t part, int32_t first, int32_t count) {
        if (count >= kPairsFrom)
            CountLevelPairs(p + first, count, totals[part].data());
        else
            CountSingleLevels(p + first, count, totals[part].data());
    });
    for (int k = 0; k < 256; ++k) {
        uint32_t total = 0;
        for (int32_t part = 0; part < parts; ++part)
            total += totals[part][k];
        counts[k] = static_cast<int32_t>(total);
    }
}

}  // namespace

THistSummary SummarizeHistogram(const int64_t counts[256])
{
    THistSummary s{};
    s.minCount = counts[0];
    float total = 0.0f;  // kept in single precision, as meanCount is defined
    for (int k = 0; k < 256; ++k) {
        const int64_t count = counts[k];
        if (count > s.maxCount) {
            s.maxCount = count;
            s.peakLevel = k;
        }
        if (count < s.minCount) {
            s.minCount = count;
            s.minLevel = k;
        }
        total = static_cast<float>(static_cast<double>(total) + static_cast<double>(count));
    }
    s.meanCount = static_cast<int64_t>(static_cast<double>(total) / 256.0);
    return s;
}

void ImageHistStats(TGrayImage image, THistStats& stats)
{
    THistStats s{};
    const int32_t n = PixelCount(image);
    if (n > 0)
        CountLevels(image.imptr, n, s.counts);

    // Counts of one image fit 32 bits, and so does every summary value.
    int64_t counts[256];
    std::copy(s.counts, s.counts + 256, counts);
    const THistSummary summary = SummarizeHistogram(counts);
    s.minCount = static_cast<int32_t>(summary.minCount);
    s.maxCount = static_cast<int32_t>(summary.maxCount);
    s.meanCount = static_cast<int32_t>(summary.meanCount);
    s.minLevel = summary.minLevel;
    s.peakLevel = summary.peakLevel;
    stats = s;
}

void ImageLevelCounts(TImage<uint16_t> image, int64_t counts[65536])
{
    constexpr size_t kLevels = 65536;
    std::fill(counts, counts + kLevels, 0);
    const int32_t n = PixelCount(image);
    if (n <= 0)
        return;
    // Each part counts into two tables of its own (a part holds fewer than
    // 2^31 pixels), alternating pixel by pixel: a run of one level then
    // increments two counters in turn, not one counter waiting on its last
    // store. The tables come from one block allocated before any count.
    const int32_t parts = PixelRangeCount(n, kMemoryPassPixelsPerPart);
    const std::unique_ptr<uint32_t[]> tables(new uint32_t[2 * kLevels * static_cast<size_t>(parts)]());
    ForEachRangePart(n, parts, [&](int32_t part, int32_t first, int32_t count) {
        uint32_t* even = tables.get() + 2 * kLevels * static_cast<size_t>(part);
        uint32_t* odd = even + kLevels;
        const uint16_t* p = image.imptr + first;
        int32_t i = 0;
        for (; i + 2 <= count; i += 2) {
            ++even[p[i]];
            ++odd[p[i + 1]];
        }
        if (i < count)
            ++even[p[i]];
    });
    for (size_t table = 0; table < 2 * static_cast<size_t>(parts); ++table)
        for (size_t level = 0; level < kLevels; ++level)
            counts[level] += tables[table * kLevels + level];
}

template <typename Pixel>
void EqualizationTableOf(const int64_t counts[kMaxLevel<Pixel> + 1], int64_t pixels, Pixel table[kMaxLevel<Pixel> + 1])
{
    constexpr double kTop = kMaxLevel<Pixel>;
    const float scale = static_cast<float>(kTop / static_cast<double>(pixels));
    int64_t cumulative = 0;
    for (int32_t k = 0; k <= kMaxLevel<Pixel>; ++k) {
        cumulative += counts[k];
        const double level = static_cast<double>(cumulative) * scale;
        table[k] = level >= kTop ? kMaxLevel<Pixel> : static_cast<Pixel>(static_cast<int32_t>(level));
    }
}

template void EqualizationTableOf<uint8_t>(const int64_t[], int64_t, uint8_t[]);
template void EqualizationTableOf<uint16_t>(const int64_t[], int64_t, uint16_t[]);

void ImageHistogramEqualizeTo(TGrayImage source, TGrayImage target)
{
    THistStats stats;
    ImageHistStats(source, stats);
    const int32_t n = PixelCount(source);
    if (n <= 0)
        return;

    int64_t counts[256];
    std::copy(stats.counts, stats.counts + 256, counts);
    uint8_t table[256];
    EqualizationTable(counts, n, table);
    ImageMapLevelsTo(source, target, table);
}

void ImageHistogramEqualizeTo(TImage<uint16_t> source, TImage<uint16_t> target)
{
    const int32_t n = PixelCount(source);
    if (n <= 0)
        return;
    std::vector<int64_t> counts(65536);
    ImageLevelCounts(source, counts.data());
    std::vector<uint16_t> table(65536);
    EqualizationTableOf<uint16_t>(counts.data(), n, table.data());
    ImageMapLevelsTo(source, target, table.data());
}

void ImageHistogramEqualize(TGrayImage image)
{
    ImageHistogramEqualizeTo(image, image);
}
