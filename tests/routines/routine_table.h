// One table of the image unit's routines, for the equivalence and bounds
// tests and the fuzzer: each entry runs the optimised routine or its plain
// reference version on image a (and b), with parameters that its argument
// generator draws from a source of values. The tests choose where the images
// lie and where the values come from; the table says how each routine is called.
#ifndef ROUTINE_TABLE_H
#define ROUTINE_TABLE_H

#include "vesk.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// What a parameter means, so that a source can offer the values that matter for it.
enum class TValueKind {
    Threshold, Byte, Breakpoint, KernelSize, Mindist, Connectivity,
    Reach, Border, Divisor, Amount, Sigma, Truncate, MorphologyOp, Footprint, Iterations,
    ConvolveKernel, ConvolveDivisor, ConvolveOffset, ClaheGridSide, ClaheClip,
};

class TValueSource {
public:
    virtual ~TValueSource() = default;
    virtual int32_t Int(TValueKind kind) = 0;
    virtual float Real() = 0;          // plevel
    virtual TCombineOp Op() = 0;
    virtual const char* Name() = 0;    // an operation name, as text
};

// A routine's parameters as its generator drew them.
struct TArguments {
    int32_t ints[4] = {0, 0, 0, 0};
    float real = 0.0f;
    TCombineOp op = TCombineOp::Add;
    const char* name = "";
};

// Values a routine gives back (its result, statistics, checks of its
// scratch image), in a fixed order: the two versions must give the same.
using TResults = std::vector<int32_t>;
using TRun = void (*)(TGrayImage a, TGrayImage b, const TArguments& arguments, TResults& results);

struct TRoutine {
    const char* name;
    int images;      // 0 (a name only), 1, or 2 (a written, b only read)
    bool countOnly;  // uses rows * cols alone: safe on shapes whose product merely wraps
    TRun optimised;
    TRun reference;
    TArguments (*generate)(TValueSource& source);
};

// Every routine, in a fixed order (the fuzzer's inputs select them by index).
const std::vector<TRoutine>& Routines();
const TRoutine& FindRoutine(const char* name);
// The entries as pointers, for parameterised tests: all of them, or only
// those that take images.
std::vector<const TRoutine*> RoutineList(bool imagesOnly);

// Values of interest for each kind, for the tests. Draw d of a routine whose
// parameters have s0, s1, ... values of interest: while the whole grid of
// them has at most kGridDraws points, the draws are the grid's points;
// otherwise the first parameter takes each of its values in turn, four
// times, and the others are picked at random.
class TDrawnValues : public TValueSource {
public:
    static constexpr size_t kGridDraws = 64;

    explicit TDrawnValues(uint32_t seed) : random_(seed) {}
    // How many draws cover routine's parameters; call before Draw.
    int Draws(const TRoutine& routine);
    TArguments Draw(const TRoutine& routine, int draw);

    int32_t Int(TValueKind kind) override;
    float Real() override;
    TCombineOp Op() override;
    const char* Name() override;

private:
    size_t Index(size_t size);

    std::mt19937 random_;
    std::vector<size_t> sizes_;
    bool measuring_ = false;
    bool grid_ = true;
    size_t draw_ = 0;
    size_t parameter_ = 0;
};

// The pixels of image (none when it has no pixels).
std::vector<uint8_t> PixelsOf(TGrayImage image);

#endif
