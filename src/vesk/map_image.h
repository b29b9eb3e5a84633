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
    template <int B, typename Pixel>
    static VESK_INLINE void Run(const Pixel* source, Pixel* target, int32_t n, Map map)
    {
        MapBlocks<B>(source, target, n, map);
    }
};

// Every pixel p of source mapped to map(p) in target (source itself, or an
// image of its shape apart from it) on the active path, in ranges split
// across threads: map is a generic lambda, always inlined, taking a vector of
// pixels by reference (see MapBlocks), so that it is compiled inside each
// path's function for that path's lanes.
template <typename Pixel, typename Map>
void MapImage(TImage<Pixel> source, TImage<Pixel> target, Map map)
{
    const int32_t n = PixelCount(source);
    if (n <= 0)
        return;
    ForEachPixelRange(n, kMemoryPassPixelsPerPart, [&](int32_t first, int32_t count) {
        RunLanes<TMapKernel<Map>>(static_cast<const Pixel*>(source.imptr + first), target.imptr + first, count, map);
    });
}

#endif
