// Connected-component labelling against drawn expectations and the
// flood-fill reference, on every kernel path and with images split into
// bands of 1 to 7 threads.
#include "kernel_path_fixture.h"
#include "test_pixels.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks ImageLabel against component labels drawn as text and against reference::ImageLabel, on
// every kernel path and at one to seven threads. Label is the single way the tests call the
// routine: it runs it through RunGuarded, checks that the mask bytes come back unchanged and that
// no label lands in the guard values on either side, then strips the guards. Draw and Drawn turn
// '#'/'.' pictures into masks and labels back into text, so cases compare as pictures. Labelling
// tests set a thread count before each call, and their TearDown puts it back before the kernel
// path is restored.
const int32_t kGuardLabels = 16;
// Negative, so it differs from every value the expectations hold (0 for background, 1 upward for
// components); a guard that still holds it was never written.
const int32_t kUnwritten = -7;

struct TLabels {
    int32_t count;
    std::vector<int32_t> labels;

    // Both the count and every label must match, so a run that groups pixels rightly but numbers
    // the components in another order still fails.
    bool operator==(const TLabels& other) const { return count == other.count && labels == other.labels; }
};

// Only the count is printed, so a failed comparison of two TLabels shows the counts, not the
// labels.
std::ostream& operator<<(std::ostream& out, const TLabels& l)
{
    return out << l.count << " components";
}

// ImageLabel on a copy of mask inside guard bytes, into labels inside guard
// values; the mask and every guard must survive.
TLabels Label(const std::vector<uint8_t>& mask, int32_t rows, int32_t cols, int32_t connectivity)
{
    // The label buffer has kGuardLabels values on each side of the n image positions, all starting
    // at kUnwritten.
    const size_t n = mask.size();
    std::vector<int32_t> buffer(n + 2 * kGuardLabels, kUnwritten);
    TLabels result{0, {}};
    // The bytes RunGuarded returns are compared with the mask below, so a labeller that writes
    // into its input fails here.
    const std::vector<uint8_t> after = RunGuarded(rows, cols, mask, [&](TGrayImage image) {
        result.count = ImageLabel(image, buffer.data() + kGuardLabels, connectivity);
    });
    EXPECT_EQ(after, mask) << "the mask changed";
    // Position i from the front and position i from the back are checked together, covering both
    // guard blocks in one loop.
    for (int32_t i = 0; i < kGuardLabels; ++i)
        EXPECT_TRUE(buffer[static_cast<size_t>(i)] == kUnwritten && buffer[buffer.size() - 1 - i] == kUnwritten)
            << "a label was written outside the image";
    // Only the n values between the guards are kept, so results compare position for position with
    // ReferenceLabel's.
    result.labels.assign(buffer.begin() + kGuardLabels, buffer.end() - kGuardLabels);
    return result;
}

// The mask is taken by value, so the reference works on its own copy; its labels start at
// kUnwritten, so any position it skips shows as '?' when drawn.
TLabels ReferenceLabel(std::vector<uint8_t> mask, int32_t rows, int32_t cols, int32_t connectivity)
{
    TLabels result{0, std::vector<int32_t>(mask.size(), kUnwritten)};
    result.count = reference::ImageLabel(TGrayImage{mask.data(), rows, cols}, result.labels.data(), connectivity);
    return result;
}

// Masks drawn as text, one string per row: '#' is non-zero.
struct TPicture {
    int32_t rows, cols;
    std::vector<uint8_t> mask;
};

TPicture Draw(const std::vector<std::string>& lines)
{
    // Rows come from the number of strings and cols from the first string's length, so every line
    // must be as long as the first and there must be at least one line.
    TPicture picture{static_cast<int32_t>(lines.size()), static_cast<int32_t>(lines[0].size()), {}};
    for (const std::string& line : lines)
        for (char symbol : line)
            picture.mask.push_back(symbol == '#' ? 255 : 0);
    return picture;
}

// Labels drawn the same way: '.' for 0, digits and then letters for 1 .. 35.
std::vector<std::string> Drawn(const TLabels& labels, int32_t cols)
{
    // A label is its own index into this string, so 0 draws as '.' and 10 as 'a'; kUnwritten (-7)
    // or anything past 35 draws as '?'.
    const std::string symbols = ".123456789abcdefghijklmnopqrstuvwxyz";
    std::vector<std::string> lines;
    for (size_t i = 0; i < labels.labels.size(); ++i) {
        // A new row string begins every cols labels, so the output lines up with the strings given
        // to Draw.
        if (i % static_cast<size_t>(cols) == 0)
            lines.emplace_back();
        const int32_t label = labels.labels[i];
        lines.back() += label >= 0 && label < 36 ? symbols[static_cast<size_t>(label)] : '?';
    }
    return lines;
}

// A square spiral path, one pixel wide with one-pixel gaps, winding in.
TPicture Spiral(int32_t rows, int32_t cols)
{
    // Traced for 5x5, the loop draws "#####", "....#", "###.#", "#...#", "#####": the outer ring
    // leaves row 1 of its left side open, and the step at (2,1) leads into the centre, giving one
    // winding path.
    std::vector<std::string> lines(static_cast<size_t>(rows), std::string(static_cast<size_t>(cols), '.'));
    int32_t top = 0, left = 0, bottom = rows - 1, right = cols - 1;
    while (top <= bottom && left <= right) {
        for (int32_t c = left; c <= right; ++c)
            lines[top][c] = '#';
        for (int32_t r = top; r <= bottom; ++r)
            lines[r][right] = '#';
        // The bottom side is drawn only when it lies at least two rows below the top, so a ring
        // one or two rows tall does not fill its gap row.
        if (top + 2 <= bottom)
            for (int32_t c = left; c <= right; ++c)
                lines[bottom][c] = '#';
        // The left side starts two rows below the top, leaving the gap that keeps the ring apart
        // from the next turn inwards.
        if (left + 2 <= right)
            for (int32_t r = top + 2; r <= bottom; ++r)
                lines[r][left] = '#';
        top += 2;
        left += 2;
        bottom -= 2;
        right -= 2;
        if (top <= bottom && left <= right)
            lines[top][left - 1] = '#';  // the step inwards
    }
    return Draw(lines);
}

// Non-zero pixels take any level from 1 to 255, so the labeller must treat every non-zero level as
// foreground, not just 255.
std::vector<uint8_t> RandomMask(size_t n, double density, std::mt19937& random)
{
    std::bernoulli_distribution on(density);
    std::uniform_int_distribution<int> level(1, 255);
    std::vector<uint8_t> mask(n);
    for (uint8_t& pixel : mask)
        pixel = on(random) ? static_cast<uint8_t>(level(random)) : 0;
    return mask;
}

const int32_t kThreadCounts[] = {1, 2, 3, 4, 5, 6, 7};

class Labelling : public KernelPathTest<TKernelPath> {
protected:
    void TearDown() override
    {
        // The thread count goes back to 0 before the base class restores the fastest path, so a
        // count set by one test does not carry into the next.
        SetThreadCount(0);
        KernelPathTest<TKernelPath>::TearDown();
    }

    // The labels of both connectivities match the reference's with the
    // image split into as many bands as threads, down to one row each.
    static void ExpectReferenceLabels(const std::vector<uint8_t>& mask, int32_t rows, int32_t cols,
                                      const std::string& what)
    {
        for (int32_t connectivity : {4, 8}) {
            // The reference is computed once per connectivity and reused for every thread count.
            const TLabels expected = ReferenceLabel(mask, rows, cols, connectivity);
            for (int32_t threads : kThreadCounts) {
                SetThreadCount(threads, true);
                ASSERT_EQ(Label(mask, rows, cols, connectivity), expected)
                    << what << " " << rows << "x" << cols << " connectivity " << connectivity << " threads "
                    << threads;
            }
        }
    }
};

TEST_P(Labelling, DrawnShapes)
{
    // In the corner case the lone "##" at columns 19 and 20 of row 1 touches runs 5 and 6 of row 0
    // only diagonally: with 4-connectivity it is its own component 7, with 8 it joins both, which
    // merge and keep the smaller number 5.
    const struct {
        const char* name;
        std::vector<std::string> mask, four, eight;
    } cases[] = {
        {"one pixel", {"#"}, {"1"}, {"1"}},
        {"no pixel", {"."}, {"."}, {"."}},
        {"a row", {"##.#..###.#"}, {"11.2..333.4"}, {"11.2..333.4"}},
        {"a column", {"#", "#", ".", "#"}, {"1", "1", ".", "2"}, {"1", "1", ".", "2"}},
        {"corners join only with 8",
         {"#.#.", ".#.#", "#.#."},
         {"1.2.", ".3.4", "5.6."},
         {"1.1.", ".1.1", "1.1."}},
        {"numbered by first pixel, not by first row with a pixel",
         {"....#", "#...#", "#.#.#", "###.#"},
         {"....1", "2...1", "2.2.1", "222.1"},
         {"....1", "2...1", "2.2.1", "222.1"}},
        {"arms that meet below take the left arm's number",
         {"#.#.#", "#.#.#", "#.#.#", "#...#", "#####"},
         {"1.2.1", "1.2.1", "1.2.1", "1...1", "11111"},
         {"1.2.1", "1.2.1", "1.2.1", "1...1", "11111"}},
        {"a later arm joins an earlier component",
         {"...#.#", "..#..#", ".#...#", "######"},
         {"...1.2", "..3..2", ".2...2", "222222"},
         {"...1.1", "..1..1", ".1...1", "111111"}},
        {"a ring and its island",
         {"#####", "#...#", "#.#.#", "#...#", "#####"},
         {"11111", "1...1", "1.2.1", "1...1", "11111"},
         {"11111", "1...1", "1.2.1", "1...1", "11111"}},
        {"runs that touch above only through a corner",
         {"#.##.###.####.#####..##", "..#......#.........##.#"},
         {"1.22.333.4444.55555..66", "..2......4.........77.6"},
         {"1.22.333.4444.55555..55", "..2......4.........55.5"}},
    };
    // Each picture is labelled at all seven thread counts and with both connectivities, so the
    // numbering must not depend on how the rows are split.
    for (const auto& c : cases) {
        const TPicture picture = Draw(c.mask);
        for (int32_t threads : kThreadCounts) {
            SetThreadCount(threads, true);
            EXPECT_EQ(Drawn(Label(picture.mask, picture.rows, picture.cols, 4), picture.cols), c.four)
                << c.name << ", threads " << threads;
            EXPECT_EQ(Drawn(Label(picture.mask, picture.rows, picture.cols, 8), picture.cols), c.eight)
                << c.name << ", threads " << threads;
        }
    }
}

TEST_P(Labelling, CheckerboardsAndSpirals)
{
    // A checkerboard is one component with corners and rows * cols / 2
    // without; a spiral is one component either way, crossing every seam.
    for (int32_t side : {2, 7, 8, 63, 64, 65, 130}) {
        // Squares of even r + c are set to 1, the lowest non-zero level.
        std::vector<uint8_t> board(static_cast<size_t>(side) * side);
        for (int32_t r = 0; r < side; ++r)
            for (int32_t c = 0; c < side; ++c)
                board[static_cast<size_t>(r * side + c)] = (r + c) % 2 == 0 ? 1 : 0;
        for (int32_t threads : kThreadCounts) {
            SetThreadCount(threads, true);
            EXPECT_EQ(Label(board, side, side, 8).count, 1) << side;
            // Squares of even r + c number (side*side + 1)/2: 25 of 49 for side 7, and 32 of 64
            // for side 8, where integer division drops the +1.
            EXPECT_EQ(Label(board, side, side, 4).count, (side * side + 1) / 2) << side;
        }
        ExpectReferenceLabels(board, side, side, "checkerboard");
    }
    for (const auto& shape : {std::make_pair(5, 5), std::make_pair(9, 70), std::make_pair(41, 13),
                              std::make_pair(66, 131), std::make_pair(200, 3)}) {
        const TPicture spiral = Spiral(shape.first, shape.second);
        // Seven threads split even the 5x5 spiral into bands of one row or so, so the single path
        // crosses many seams.
        SetThreadCount(7, true);
        EXPECT_EQ(Label(spiral.mask, spiral.rows, spiral.cols, 4).count, 1);
        ExpectReferenceLabels(spiral.mask, spiral.rows, spiral.cols, "spiral");
    }
}

// Combs: teeth that begin in the first band and meet at the last row, so
// that the joins across seams come in any order; staircases that pass a
// seam only through a corner.
TEST_P(Labelling, ComponentsCrossingEverySeam)
{
    for (int32_t rows : {2, 3, 7, 8, 13, 21}) {
        for (int32_t cols : {5, 33, 64, 97}) {
            std::vector<uint8_t> comb(static_cast<size_t>(rows) * cols, 0), stairs(comb.size(), 0);
            for (int32_t r = 0; r < rows; ++r) {
                for (int32_t c = 0; c < cols; ++c) {
                    // Teeth stand on even columns with a gap wherever (c/2 + r) % 3 is 0, so some
                    // pieces reach the full last row and some float free.
                    const bool tooth = c % 2 == 0 && (c / 2 + r) % 3 != 0;
                    comb[static_cast<size_t>(r * cols + c)] = r == rows - 1 || tooth ? 200 : 0;
                    // Diagonals where c - r is a multiple of 4 and anti-diagonals where c + r is a
                    // multiple of 5; their pixels touch only at corners except where two lines
                    // cross, so the two connectivities give very different counts.
                    stairs[static_cast<size_t>(r * cols + c)] = (c - r) % 4 == 0 || (c + r) % 5 == 0 ? 9 : 0;
                }
            }
            ExpectReferenceLabels(comb, rows, cols, "comb");
            ExpectReferenceLabels(stairs, rows, cols, "stairs");
        }
    }
}

TEST_P(Labelling, RandomMasksOfEveryDensity)
{
    // A fixed seed makes every drawn mask the same on each run, so a failure repeats.
    std::mt19937 random(1234);
    // The shapes include single rows and columns and widths just below, at and above 64 and 128.
    const int32_t kShapes[][2] = {{1, 1}, {1, 7}, {7, 1}, {1, 200}, {200, 1}, {3, 64}, {5, 63}, {9, 65},
                                  {13, 127}, {31, 129}, {64, 64}, {17, 300}};
    for (const auto& shape : kShapes)
        for (double density : {0.02, 0.2, 0.45, 0.6, 0.8, 0.98})
            ExpectReferenceLabels(RandomMask(static_cast<size_t>(shape[0] * shape[1]), density, random), shape[0],
                                  shape[1], "density " + std::to_string(density));
}

// Bands of the size the threads really split at, and blobs and noise of the
// kind the benchmark times.
TEST_P(Labelling, LargeImagesAtTheRealSplit)
{
    const int32_t rows = 1031, cols = 1029;
    std::mt19937 random(99);
    std::vector<uint8_t> blobs(static_cast<size_t>(rows) * cols, 0);
    // 3000 discs of radius 0 to 11 at random centres, clipped to the image; radius 0 sets a single
    // pixel.
    for (int k = 0; k < 3000; ++k) {
        const int32_t r0 = static_cast<int32_t>(random() % rows), c0 = static_cast<int32_t>(random() % cols);
        const int32_t radius = static_cast<int32_t>(random() % 12);
        for (int32_t r = std::max(0, r0 - radius); r <= std::min(rows - 1, r0 + radius); ++r)
            for (int32_t c = std::max(0, c0 - radius); c <= std::min(cols - 1, c0 + radius); ++c)
                if ((r - r0) * (r - r0) + (c - c0) * (c - c0) <= radius * radius)
                    blobs[static_cast<size_t>(r) * cols + c] = 255;
    }
    std::vector<uint8_t> noise = RandomMask(blobs.size(), 0.5, random);
    // Every pixel is set, so the whole image is one component.
    std::vector<uint8_t> full(blobs.size(), 1);
    for (const std::vector<uint8_t>* mask : {&blobs, &noise, &full}) {
        for (int32_t connectivity : {4, 8}) {
            const TLabels expected = ReferenceLabel(*mask, rows, cols, connectivity);
            for (int32_t threads : {1, 2, 3}) {
                // No second argument here, unlike the other tests, so the image is split as the
                // thread count gives it.
                SetThreadCount(threads);
                ASSERT_EQ(Label(*mask, rows, cols, connectivity), expected)
                    << "connectivity " << connectivity << " threads " << threads;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, Labelling, AllKernelPaths(), KernelPathTestName);

TEST(ImageLabel, WithoutRowsOrColumnsWritesNothing)
{
    // Zero or negative rows or columns must return 0 and leave all 15 labels at kUnwritten.
    const int32_t kShapes[][2] = {{0, 5}, {5, 0}, {0, 0}, {-1, 4}, {-3, -5}};
    std::vector<uint8_t> mask(15, 255);
    for (const auto& shape : kShapes) {
        std::vector<int32_t> labels(15, kUnwritten);
        EXPECT_EQ(ImageLabel(TGrayImage{mask.data(), shape[0], shape[1]}, labels.data(), 8), 0);
        EXPECT_EQ(labels, std::vector<int32_t>(15, kUnwritten)) << shape[0] << "x" << shape[1];
    }
}

TEST(ImageLabel, ConnectivitiesOtherThanEightMeanFour)
{
    const TPicture picture = Draw({"#.#", ".#.", "#.#"});
    // The picture is an X: five components with 4-connectivity and one with 8, so any of these
    // values read as 8 would show.
    for (int32_t connectivity : {0, 1, 6, 9, -8, INT32_MIN})
        EXPECT_EQ(Label(picture.mask, 3, 3, connectivity), Label(picture.mask, 3, 3, 4)) << connectivity;
}

}  // namespace
