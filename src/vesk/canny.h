// Canny's edge detector on an image smoothed beforehand (vesk.canny runs the
// Gaussian blur first), in exact integers:
//   gx, gy      the 3x3 Sobel differences: gx the column to the right minus
//               the column to the left, gy the row below minus the row
//               above, each weighted 1 2 1 across; the image extended by
//               repeating its edge pixels
//   m           |gx| + |gy|, or gx^2 + gy^2 under l2
//   kept        m > low, and m a maximum across the edge, magnitudes outside
//               the image counting 0; with x = |gx|, y = |gy| * 2^15 and
//               t = 13573 x (tan 22.5 degrees in units of 2^-15):
//                 y < t                   m > left       m >= right
//                 y > t + 2^16 x          m > up         m >= down
//                 else, gx gy one sign    m > up-left    m > down-right
//                       opposite signs    m > up-right   m > down-left
//   edges       kept pixels with m > high, and every kept pixel joined to
//               one of them through kept pixels, 8-connected
// These are OpenCV's conventions for cv2.Canny with aperture 3, whose result
// this equals byte for byte (a threshold t given as a real number there is
// floor(t), or floor(t * t) under l2, here).
#ifndef VESK_CANNY_H
#define VESK_CANNY_H

#include "image.h"

// In the magnitude's own units; thresholds above every magnitude keep nothing.
struct TCannyThresholds {
    int64_t low;
    int64_t high;
    bool l2;
};

// Into target (apart from source): 1 on edges, 0 elsewhere. The same bytes
// on every kernel path and thread count; throws std::bad_alloc when scratch
// memory is refused.
void ImageCannyTo(TGrayImage source, TGrayImage target, TCannyThresholds thresholds);
// The step before the hysteresis, into target (apart from source): 0 where a
// pixel is not kept, 1 where it is kept, 2 where it is kept and m > high.
// Each pixel's class depends on the source within 2 pixels of it alone (the
// image's edges as above), so a window's classes are the whole image's
// wherever they lie 2 pixels from the window's inner sides; the edges are
// the 8-connected components of kept pixels that hold a 2.
void ImageCannyClassesTo(TGrayImage source, TGrayImage target, TCannyThresholds thresholds);

#endif
