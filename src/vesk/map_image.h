// Per-pixel maps over a whole image, on the active kernel path and split
// across threads.
#ifndef VESK_MAP_IMAGE_H
#define VESK_MAP_IMAGE_H

#include "dispatch.h"
#include "image.h"
#include "lanes.h"
#include "parallel.h"

// The kernel of MapImage.
template <typename Map>
struct TMapKernel {
    static constexpr bool kWideRegisterGain = true;
    template <int B>
    static VESK_INLINE void Run(uint8_t* p, int32_t n, Map map)
    {
        MapBlocks<B>(p, n, map);
    }
};

// Every pixel p of image replaced by map(p) on the active path, in ranges
// split across threads: map is a generic lambda, always inlined, taking a
// vector of bytes by reference (see MapBlocks), so that it is compiled inside
// each path's function for that path's lanes.
template <typename Map>
void MapImage(TGrayImage image, Map map)
{
    const int32_t n = PixelCount(image);
    if (n <= 0)
        return;
    ForEachPixelRange(n, kMemoryPassPixelsPerPart, [&](int32_t first, int32_t count) {
        RunLanes<TMapKernel<Map>>(image.imptr + first, count, map);
    });
}

#endif
