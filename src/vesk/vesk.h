// vesk: 8-bit grayscale images held in memory that the caller owns.
//
// The image unit's routines, one header per family; this header includes
// them all. None depends on Python.
#ifndef VESK_H
#define VESK_H

#include "box_mean.h"
#include "canny.h"
#include "clahe.h"
#include "combine.h"
#include "components.h"
#include "convolve.h"
#include "distance.h"
#include "edges.h"
#include "gaussian.h"
#include "grey_morphology.h"
#include "histogram.h"
#include "image.h"
#include "label.h"
#include "local_threshold.h"
#include "median.h"
#include "morphology.h"
#include "point.h"
#include "settings.h"
#include "stretch.h"
#include "thresholds.h"
#include "unsharp.h"
#include "watershed.h"

#endif
