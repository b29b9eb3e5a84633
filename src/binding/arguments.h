// Parsing a method's positional arguments and running its operation.
//
// RunMethod reads the operation's parameter list and parses the argument
// tuple to match, one format code per parameter: an image takes three
// arguments (address or buffer object, rows, cols), an int32_t the code "i",
// a float "f" and a string "s". The operation's result becomes None (void),
// an int (int32_t) or the list of a histogram's counts (THistStats). An operation that
// returns nothing works in place on its first image; its other images, and
// every image of an operation that returns a value, are only read.
#ifndef VESKDLL_ARGUMENTS_H
#define VESKDLL_ARGUMENTS_H

#include "PythonEngine.h"
#include "vesk.h"

#include <new>
#include <string>
#include <tuple>
#include <type_traits>

TPythonEngine& GetPythonEngine();

// Where an image argument's pixels lie: at an integer address, which the
// script vouches for, or in the buffer an object exports, which the argument
// holds until the call returns and whose size it checks.
struct TImageSource {
    bool written = false;     // the call changes this image, so its buffer must be writable
    uint8_t* pixels = nullptr;
    Py_ssize_t length = -1;   // bytes in the buffer; -1 for an address
    Py_buffer view{};         // held while view.obj is set
    // Python 2: an exporter whose pointer is taken once every argument is
    // parsed (borrowed from the argument tuple); see ConvertImageSource.
    PyObject* deferredExporter = nullptr;
};

// "O&" converter for an image. An integer is an address: on a 64-bit build
// any integer from -2**31 to 2**64-1, a negative value being the 32-bit
// two's-complement address (-1 is 0xFFFFFFFF); other integers raise
// OverflowError. A numpy integer scalar is an address too, but a numpy array
// of any shape, even a 0-d one with an integer value, is an image. An object
// without an integer value that exports a C-contiguous buffer gives the
// address of the buffer's first byte; the buffer protocol's error reaches the
// script when the buffer is not contiguous, or read-only for an image the
// call changes, and TypeError when its items are pointers or object
// references. Text and other objects raise TypeError.
//
// Python 2's array.array and mmap only have the old buffer protocol, and a
// `buffer` object's view does not pin the object beneath it: a later
// argument's conversion could resize or close either. Their pointer is taken
// by CheckImageSource instead, when no more Python code runs.
int ConvertImageSource(PyObject* object, void* source);
// Run once every argument is parsed: takes a deferred exporter's pointer and
// raises ValueError when a buffer holds fewer than pixelCount > 0 bytes.
bool CheckImageSource(TImageSource& source, int32_t pixelCount);
void ReleaseImageSource(TImageSource& source);

template <typename T>
struct TArgument;

template <>
struct TArgument<TGrayImage> {
    static constexpr const char* kFormat = "O&ii";
    TImageSource source;
    int32_t rows = 0;
    int32_t cols = 0;

    TArgument() = default;
    ~TArgument() { ReleaseImageSource(source); }
    TArgument(const TArgument&) = delete;
    TArgument& operator=(const TArgument&) = delete;

    auto Targets() { return std::make_tuple(&ConvertImageSource, &source, &rows, &cols); }
    // A shape whose exact pixel count leaves the 32-bit range describes no
    // buffer; processing its wrapped count would touch the wrong bytes.
    bool Check(TPythonEngine& engine)
    {
        if (!PixelCountFits(rows, cols)) {
            engine.RaiseOverflow("rows * cols exceeds the 32-bit pixel count");
            return false;
        }
        return CheckImageSource(source, PixelCount(rows, cols));
    }
    TGrayImage Value() const { return TGrayImage{source.pixels, rows, cols}; }
    // Python 2's old-style buffers cannot be held, and holding a buffer
    // object does not pin the object beneath it, so a call on either keeps
    // the interpreter lock: no other thread may resize the object meanwhile.
    bool HeldWithoutLock() const { return source.deferredExporter == nullptr; }
};

template <typename T>
struct TScalarArgument {
    T value{};
    auto Targets() { return std::make_tuple(&value); }
    bool Check(TPythonEngine&) const { return true; }
    T Value() const { return value; }
    bool HeldWithoutLock() const { return true; }
};

template <>
struct TArgument<int32_t> : TScalarArgument<int32_t> {
    static_assert(sizeof(int) == sizeof(int32_t), "the \"i\" code fills an int");
    static constexpr const char* kFormat = "i";
};

template <>
struct TArgument<float> : TScalarArgument<float> {
    static constexpr const char* kFormat = "f";
};

template <>
struct TArgument<const char*> : TScalarArgument<const char*> {
    static constexpr const char* kFormat = "s";
};

inline PyObject* BuildValue(TPythonEngine& engine, int32_t value)
{
    return engine.BuildInt(value);
}

// A histogram's result: the list of its 256 counts.
inline PyObject* BuildValue(TPythonEngine& engine, const THistStats& stats)
{
    PyObject* list = engine.NewList(256);
    if (list == nullptr)
        return nullptr;
    for (int level = 0; level < 256; ++level) {
        PyObject* count = engine.NewInt(stats.counts[level]);
        if (count == nullptr || !engine.SetListItem(list, level, count)) {
            Py_DECREF(list);
            return nullptr;
        }
    }
    return list;
}

// Runs the operation, with the interpreter lock released when unlocked, and
// builds its result with the lock held.
template <typename Result, typename Operation, typename... Values>
PyObject* BuildResult(TPythonEngine& engine, bool unlocked, Operation operation, Values... values)
{
    if constexpr (std::is_void_v<Result>) {
        engine.RunUnlocked(unlocked, [&] { operation(values...); });
        return engine.ReturnNone();
    } else {
        return BuildValue(engine, engine.RunUnlocked(unlocked, [&] { return operation(values...); }));
    }
}

// The parse format of an operation's parameters, one code per parameter,
// ending in the method's name for the parser's messages.
template <typename Result, typename... Params>
std::string ParseFormat(Result (*)(Params...), const char* name)
{
    return (std::string() + ... + TArgument<std::decay_t<Params>>::kFormat) + ":" + name;
}

// The wrapper convention shared by every method: parse the tuple (on failure
// the parser's exception is already set), check the images, run the
// operation with the interpreter lock released, build the result. A scratch allocation that fails becomes
// MemoryError; operations allocate before they write any caller pixel.
// Buffers held by the image arguments are released when they go out of
// scope, on every path.
template <typename Result, typename First, typename... Rest>
PyObject* RunMethod(PyObject* args, const char* format, Result (*operation)(First, Rest...))
{
    static_assert(std::is_same_v<std::decay_t<First>, TGrayImage>, "every method takes an image first");
    TPythonEngine& engine = GetPythonEngine();
    std::tuple<TArgument<std::decay_t<First>>, TArgument<std::decay_t<Rest>>...> arguments;
    if constexpr (std::is_void_v<Result>)
        std::get<0>(arguments).source.written = true;

    const bool parsed = std::apply(
        [&](auto&... argument) {
            return std::apply([&](auto... targets) { return engine.ParseTuple(args, format, targets...); },
                              std::tuple_cat(argument.Targets()...));
        },
        arguments);
    if (!parsed)
        return nullptr;
    if (!std::apply([&](auto&... argument) { return (argument.Check(engine) && ...); }, arguments))
        return nullptr;
    const bool unlocked = std::apply([](auto&... argument) { return (argument.HeldWithoutLock() && ...); }, arguments);
    try {
        return std::apply(
            [&](auto&... argument) { return BuildResult<Result>(engine, unlocked, operation, argument.Value()...); },
            arguments);
    } catch (const std::bad_alloc&) {
        return engine.RaiseNoMemory();
    }
}

#endif
