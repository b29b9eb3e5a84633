// Grayscale morphology reference: every window's members read afresh.
#include "reference_support.h"

#include <algorithm>

namespace reference {

namespace {

// One dilation (the maximum over the members mirrored through the origin)
// or erosion (the minimum over the members) of image.
std::vector<uint8_t> MorphologyStep(const std::vector<uint8_t>& pixels, int32_t rows, int32_t cols,
                                    const TFootprint& footprint, bool dilation, TBorder border)
{
    // The view points into this step's own copy, so the bordered reads see the input of this step
    // and never its partial output.
    std::vector<uint8_t> image = pixels;
    const TGrayImage view{image.data(), rows, cols};
    struct Member {
        int64_t row, col;
    };
    std::vector<Member> members;
    int64_t reachRows = 0, reachCols = 0;
    for (int32_t i = 0; i < footprint.rows; ++i) {
        for (int32_t j = 0; j < footprint.cols; ++j) {
            if (footprint.mask[i * footprint.cols + j] == 0)
                continue;
            // Offsets are taken from the footprint centre, rows / 2 and cols / 2: in a 3x3
            // footprint, cell (0, 2) gives (-1, 1), which dilation mirrors to (1, -1).
            const int64_t dy = i - footprint.rows / 2, dx = j - footprint.cols / 2;
            members.push_back(dilation ? Member{-dy, -dx} : Member{dy, dx});
            // The largest absolute offset on each axis sets how wide the Keep frame is.
            reachRows = std::max<int64_t>(reachRows, std::abs(dy));
            reachCols = std::max<int64_t>(reachCols, std::abs(dx));
        }
    }
    std::vector<uint8_t> result(pixels.size());
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < cols; ++c) {
            // A pixel in the Keep frame copies this step's input, so repeated steps carry the
            // original frame through.
            const bool kept = border.mode == TBorderMode::Keep &&
                              (r < reachRows || r >= rows - reachRows || c < reachCols || c >= cols - reachCols);
            // Each pass starts from the identity of max or min, so an empty footprint gives 0 for
            // dilation and 255 for erosion outside the kept frame.
            int32_t value = dilation ? 0 : 255;
            for (const Member& m : members) {
                const int32_t pixel = BorderedPixel(view, r + m.row, c + m.col, border);
                value = dilation ? std::max(value, pixel) : std::min(value, pixel);
            }
            result[r * cols + c] = kept ? At(view, r, c) : static_cast<uint8_t>(value);
        }
    }
    return result;
}

std::vector<uint8_t> Repeated(std::vector<uint8_t> pixels, int32_t rows, int32_t cols, const TFootprint& footprint,
                              bool dilation, int32_t times, TBorder border)
{
    // A count of zero or less returns the pixels unchanged.
    for (int32_t i = 0; i < times; ++i)
        pixels = MorphologyStep(pixels, rows, cols, footprint, dilation, border);
    return pixels;
}

std::vector<uint8_t> Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    std::vector<uint8_t> result(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        result[i] = static_cast<uint8_t>((a[i] - b[i] + 256) % 256);
    return result;
}

}  // namespace

// Computes the requested morphology into target, repeating each dilation and each erosion
// iterations times; a negative count acts as 0. An empty source returns without writing target.
void ImageMorphologyTo(TGrayImage source, TGrayImage target, TMorphologyOp op, const TFootprint& footprint,
                       int32_t iterations, TBorder border)
{
    const std::vector<uint8_t> original = Clone(source);
    if (original.empty())
        return;
    const int32_t rows = source.rows, cols = source.cols, k = std::max(iterations, 0);
    auto dilated = [&](const std::vector<uint8_t>& p) { return Repeated(p, rows, cols, footprint, true, k, border); };
    auto eroded = [&](const std::vector<uint8_t>& p) { return Repeated(p, rows, cols, footprint, false, k, border); };
    std::vector<uint8_t> result;
    switch (op) {
    case TMorphologyOp::Dilate: result = dilated(original); break;
    case TMorphologyOp::Erode: result = eroded(original); break;
    // Opening erodes k times and then dilates k times; closing reverses the order.
    case TMorphologyOp::Opening: result = dilated(eroded(original)); break;
    case TMorphologyOp::Closing: result = eroded(dilated(original)); break;
    // White tophat is the original minus its opening, black tophat is the closing minus the
    // original, and gradient is the dilation minus the erosion.
    case TMorphologyOp::WhiteTophat: result = Difference(original, dilated(eroded(original))); break;
    case TMorphologyOp::BlackTophat: result = Difference(eroded(dilated(original)), original); break;
    case TMorphologyOp::Gradient: result = Difference(dilated(original), eroded(original)); break;
    }
    CopyBack(result, target);
}

}  // namespace reference
