// Binary morphology with the 4-neighbour cross and the marker value 2, in place.
#ifndef VESK_MORPHOLOGY_H
#define VESK_MORPHOLOGY_H

#include "image.h"

void ImageDilate(TGrayImage image);
void ImageErode(TGrayImage image);

#endif
