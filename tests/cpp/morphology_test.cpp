// Binary morphology with the 4-neighbour cross.
#include "test_pixels.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Images drawn as text, one string per row: '#' white (255), '.' black (0),
// '2' the marker value and 'g' a gray level (128).
uint8_t LevelOf(char symbol)
{
    // Any symbol other than '#', '.' and '2' reads as 128, so every other letter in a picture, not
    // just 'g', draws a gray pixel.
    switch (symbol) {
    case '#': return 255;
    case '.': return 0;
    case '2': return 2;
    default: return 128;
    }
}

// The inverse of LevelOf for the four drawn levels. Any other output level prints as '?', so an
// unexpected value shows up in the failure message instead of passing as one of the four.
char SymbolOf(uint8_t level)
{
    switch (level) {
    case 255: return '#';
    case 0: return '.';
    case 2: return '2';
    case 128: return 'g';
    default: return '?';
    }
}

// Runs op on the picture; returns the result drawn the same way.
std::vector<std::string> Apply(void (*op)(TGrayImage), const std::vector<std::string>& lines)
{
    // The size comes from the number of strings and the length of the first one, so every row must
    // be as long as the first. An empty picture gives a 0 x 0 image.
    const int32_t rows = static_cast<int32_t>(lines.size());
    const int32_t cols = rows > 0 ? static_cast<int32_t>(lines[0].size()) : 0;
    std::vector<uint8_t> pixels;
    for (const std::string& line : lines)
        for (char symbol : line)
            pixels.push_back(LevelOf(symbol));
    // The pixels were pushed row by row, so the buffer is row-major. The result is read back with
    // the same index r * cols + c.
    const std::vector<uint8_t> result = RunGuarded(rows, cols, pixels, op);
    std::vector<std::string> drawn;
    for (int32_t r = 0; r < rows; ++r) {
        std::string line;
        for (int32_t c = 0; c < cols; ++c)
            line += SymbolOf(result[static_cast<size_t>(r * cols + c)]);
        drawn.push_back(line);
    }
    return drawn;
}

// One named picture before and after the operation, both drawn with LevelOf's symbols.
struct MorphologyCase {
    const char* name;
    std::vector<std::string> before, after;
};

void ExpectCases(void (*op)(TGrayImage), const std::vector<MorphologyCase>& cases)
{
    // EXPECT rather than ASSERT, so every case runs even after one fails, and each failure carries
    // its case name.
    for (const MorphologyCase& c : cases)
        EXPECT_EQ(Apply(op, c.before), c.after) << c.name;
}

}  // namespace

TEST(ImageDilate, GrowsWhiteByOneStepOfTheCross)
{
    // Only pixels off the outer frame act as centres, so a white frame pixel spreads nothing, yet
    // it can turn white as a neighbour. With 2 rows or 2 columns no pixel is interior, so only the
    // markers change. In the 4 x 4 case, all four white pixels are interior, and the cross reaches
    // just their row and column neighbours, so the corners stay black.
    ExpectCases(ImageDilate, {
        {"plus", {".....", ".....", "..#..", ".....", "....."}, {".....", "..#..", ".###.", "..#..", "....."}},
        {"one step only", {".......", ".......", ".......", "...#...", ".......", ".......", "......."},
         {".......", ".......", "...#...", "..###..", "...#...", ".......", "......."}},
        {"frame pixel is no centre", {"..#..", ".....", ".....", ".....", "....."}, {"..#..", ".....", ".....", ".....", "....."}},
        {"frame changes as neighbour", {".....", ".#...", ".....", ".....", "....."}, {".#...", "###..", ".#...", ".....", "....."}},
        {"corners never marked", {"....", ".##.", ".##.", "...."}, {".##.", "####", "####", ".##."}},
        {"3 x 3: corners stay", {"...", ".#.", "..."}, {".#.", "###", ".#."}},
        {"gray untouched", {".....", ".g...", "g#g..", ".g...", "....."}, {".....", ".g...", "g#g..", ".g...", "....."}},
        {"gray centre spreads nothing", {"...", ".g.", "..."}, {"...", ".g.", "..."}},
        {"all black", {"....", "....", "...."}, {"....", "....", "...."}},
        {"marks become white anywhere", {"2gg2", "g2gg", "gggg", "2gg2"}, {"#gg#", "g#gg", "gggg", "#gg#"}},
        {"2 rows: only marks change", {"#.2.#", ".#.2."}, {"#.#.#", ".#.#."}},
        {"2 cols: only marks change", {"#.", ".2", "#.", "2#"}, {"#.", ".#", "#.", "##"}},
    });
}

TEST(ImageDilate, SecondCallGrowsThePlusToADiamond)
{
    // After the first call the plus's four arm pixels sit at rows and columns 2 to 4, all
    // interior, so each spreads one step. That grows the plus into a diamond of radius 2.
    const std::vector<std::string> once = Apply(
        ImageDilate, {".......", ".......", ".......", "...#...", ".......", ".......", "......."});
    EXPECT_EQ(Apply(ImageDilate, once),
              (std::vector<std::string>{".......", "...#...", "..###..", ".#####.", "..###..", "...#...", "......."}));
}

TEST(ImageErode, ShrinksWhiteByOneStepOfTheCross)
{
    // The mirror of dilation. Black interior pixels spread black over white cross neighbours,
    // frame pixels are never centres, gray is left alone and markers turn black.
    ExpectCases(ImageErode, {
        {"black plus", {"#####", "#####", "##.##", "#####", "#####"}, {"#####", "##.##", "#...#", "##.##", "#####"}},
        {"corner black is no centre", {".####", "#####", "#####", "#####", "#####"}, {".####", "#####", "#####", "#####", "#####"}},
        {"3 x 3: corners stay white", {"###", "#.#", "###"}, {"#.#", "...", "#.#"}},
        {"gray untouched", {"#####", "#g###", "g.g##", "#g###", "#####"}, {"#####", "#g###", "g.g##", "#g###", "#####"}},
        {"all white", {"####", "####", "####"}, {"####", "####", "####"}},
        {"marks become black anywhere", {"2gg2", "g2gg", "gggg", "2gg2"}, {".gg.", "g.gg", "gggg", ".gg."}},
        {"2 rows: only marks change", {"#.2.#", ".#.2."}, {"#...#", ".#..."}},
        {"2 cols: only marks change", {"#.", ".2", "#.", "2#"}, {"#.", "..", "#.", ".#"}},
    });
}

// The closed rule: a pixel changes when it held the marker, or held the
// victim level with an interior neighbour at the centre level at the start.
TEST(Morphology, MatchesTheClosedRuleOnRandomImages)
{
    // Random images over the four levels, so white, black, marker and gray pixels sit next to each
    // other in every arrangement.
    const uint8_t palette[] = {0, 255, 2, 128};
    uint32_t seed = 50;
    for (const auto& shape : {std::make_pair(1, 9), std::make_pair(3, 3), std::make_pair(4, 17), std::make_pair(16, 5),
                              std::make_pair(23, 31), std::make_pair(64, 70)}) {
        const int32_t rows = shape.first, cols = shape.second;
        // The random bytes are reduced modulo 4 to an index into the palette.
        std::vector<uint8_t> pixels = RandomPixels(static_cast<size_t>(rows * cols), seed++);
        for (uint8_t& pixel : pixels)
            pixel = palette[pixel % 4];
        for (const bool dilate : {true, false}) {
            // Dilation spreads 255 over 0, and erosion spreads 0 over 255. The same rule serves
            // both with the two levels swapped.
            const uint8_t centre = dilate ? 255 : 0, victim = dilate ? 0 : 255;
            auto at = [&](int32_t r, int32_t c) { return pixels[static_cast<size_t>(r * cols + c)]; };
            auto isCentre = [&](int32_t r, int32_t c) {
                // The bounds test runs before at() is called, so the neighbours of edge pixels, at
                // -1 or rows and cols, return false without reading outside the buffer.
                return r >= 1 && r <= rows - 2 && c >= 1 && c <= cols - 2 && at(r, c) == centre;
            };
            // Every decision reads the original pixels and writes only into the copy, so a pixel
            // changed in this pass never acts as a centre. That keeps growth to one step.
            std::vector<uint8_t> expected(pixels);
            for (int32_t r = 0; r < rows; ++r) {
                for (int32_t c = 0; c < cols; ++c) {
                    const bool touched = isCentre(r - 1, c) || isCentre(r + 1, c) || isCentre(r, c - 1) || isCentre(r, c + 1);
                    // A marker pixel takes the centre level wherever it lies, with or without a
                    // centre neighbour.
                    if (at(r, c) == 2 || (at(r, c) == victim && touched))
                        expected[static_cast<size_t>(r * cols + c)] = centre;
                }
            }
            // The 1 x 9 shape has no interior row, so only its markers change. The 3 x 3 shape has
            // a single possible centre.
            EXPECT_EQ(RunGuarded(rows, cols, pixels, dilate ? ImageDilate : ImageErode), expected)
                << (dilate ? "dilate " : "erode ") << rows << " x " << cols;
        }
    }
}
