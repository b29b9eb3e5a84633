// Marker-controlled watershed flooding of an image.
#ifndef VESK_WATERSHED_H
#define VESK_WATERSHED_H

#include "image.h"

// Floods image from markers (rows * cols int32 values, 0 where unmarked)
// and writes each pixel's label into labels (rows * cols int32 values): the
// pixels of the markers keep theirs, and the others take the label of the
// marker whose flood reaches them first. The flood is
// skimage.segmentation.watershed's, label for label: a queue ordered by
// level, then by age (0 for every marker, then 2, 3, ... for each pixel as
// it joins), ties between markers falling as skimage's binary heap lets
// them; the pixel taken off it gives its label to each neighbour not yet
// labelled, which joins the queue at the neighbour's own level, lower
// levels included. connectivity 8 takes the neighbours in the order up,
// left, right, down, up-left, up-right, down-left, down-right; any other
// value the first four.
//
// mask, when not null (rows * cols bytes), limits the flood to its non-zero
// pixels: the others, markers included, get 0, as do pixels no flood
// reaches. When the markers of each level carry one label, the queue is one
// first-in first-out list per level and the time linear in the pixels;
// otherwise it is skimage's heap, n log n. It runs on one thread, the same
// on every kernel path. Nothing is written when rows <= 0 or cols <= 0. The
// scratch memory is ten bytes a pixel (up to 16 more for the heap's items);
// when it is refused the routine throws std::bad_alloc and labels holds
// unspecified values.
void ImageWatershed(TGrayImage image, const int32_t* markers, const uint8_t* mask, int32_t connectivity,
                    int32_t* labels);

#endif
