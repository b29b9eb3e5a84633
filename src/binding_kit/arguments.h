// The binding kit both extension modules are built on: an operation's
// parameters become the parser's format and targets, images are held for the
// call, the operation runs without the interpreter lock where that is safe,
// a refused allocation becomes MemoryError and refused parameters
// (std::invalid_argument) ValueError.
//
// RunMethod reads the operation's parameter list and parses the argument
// tuple to match, one format code per parameter: an image (TImage<Pixel>, or
// TOutputImageOf<Pixel> for an image the operation writes) takes three
// arguments (buffer object or, where the face allows it, address; rows;
// cols), its buffer holding rows * cols pixels of the type, aligned for it; a
// TBorderOf<Pixel> two (mode code, constant level), a TReach two (rows, cols); an
// array of fixed length (TArray, TOutputArray) one buffer object, a plane of
// other values (TPlane, TOutputPlane) a buffer and its rows and cols; an
// enumeration one checked code "i" (TEnumCodes says its last code); an int32_t
// the code "i", a uint8_t "b", a uint16_t "H", an int64_t "L", a float "f", a
// double "d" and a string "s". The kinds of an 8-bit image and border are
// "image", "output_image" and "border"; other pixel types add their name
// ("image[uint16]"), and a level of a pixel type is that type's kind. The face (veskdll or vesk._core) parses the tuple and builds
// the result; see RunMethod. Each argument also names its kind (Kind()), so
// that a face can publish a routine's parameter list for the callers that
// build its argument tuples (ArgumentKinds).
#ifndef BINDING_KIT_ARGUMENTS_H
#define BINDING_KIT_ARGUMENTS_H

#include "image.h"
#include "image_source.h"
#include "neighbourhood.h"

#include <Python.h>

#include <climits>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

// An image the operation writes (its buffer must be writable).
template <typename Pixel>
struct TOutputImageOf {
    TImage<Pixel> image;
};
typedef TOutputImageOf<uint8_t> TOutputImage;

template <typename T, typename = void>
struct TArgument;

// The name of an element type in an argument's kind.
template <typename T>
constexpr const char* ElementName()
{
    static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> || std::is_same_v<T, int32_t> ||
                      std::is_same_v<T, int64_t> || std::is_same_v<T, double>,
                  "name the element type here");
    if constexpr (std::is_same_v<T, uint8_t>)
        return "uint8";
    else if constexpr (std::is_same_v<T, uint16_t>)
        return "uint16";
    else if constexpr (std::is_same_v<T, int32_t>)
        return "int32";
    else if constexpr (std::is_same_v<T, int64_t>)
        return "int64";
    else
        return "float64";
}

// A kind typed by pixel: the 8-bit one plain ("image"), others with their
// type's name ("image[uint16]").
template <typename Pixel>
std::string PixelKind(const char* kind)
{
    return std::is_same_v<Pixel, uint8_t> ? std::string(kind) : std::string(kind) + "[" + ElementName<Pixel>() + "]";
}

// A buffer argument holding at least `bytes` bytes, aligned for T.
template <typename T>
bool CheckValues(TImageSource& source, int64_t bytes, const char* what)
{
    if (!CheckImageSource(source, bytes))
        return false;
    if (source.length < bytes || reinterpret_cast<uintptr_t>(source.pixels) % alignof(T) != 0) {
        PyErr_Format(PyExc_ValueError, "%s must be an aligned buffer of %lld bytes", what, static_cast<long long>(bytes));
        return false;
    }
    return true;
}

// An image: its source, then rows and cols. Whether an integer is accepted as
// an address is the face's choice (see RunMethod).
struct TAnyImageArgument {};

template <typename Pixel>
struct TImageArgument : TAnyImageArgument {
    static constexpr const char* kFormat = "O&ii";
    TImageSource source;
    int32_t rows = 0;
    int32_t cols = 0;

    auto ParserTargets() { return std::make_tuple(&ConvertImageSource, &source, &rows, &cols); }
    // A shape whose exact pixel count leaves the 32-bit range describes no
    // buffer; processing its wrapped count would touch the wrong bytes.
    bool Check()
    {
        if (!PixelCountFits(rows, cols)) {
            PyErr_SetString(PyExc_OverflowError, "rows * cols exceeds the 32-bit pixel count");
            return false;
        }
        const int64_t bytes = static_cast<int64_t>(PixelCount(rows, cols)) * static_cast<int64_t>(sizeof(Pixel));
        if constexpr (sizeof(Pixel) == 1)
            return CheckImageSource(source, bytes);  // veskdll's addresses have no length to check
        else
            return bytes <= 0 ? CheckImageSource(source, bytes) : CheckValues<Pixel>(source, bytes, "an image");
    }
    bool MayReleaseLock() const { return source.holdsStill; }
    TImage<Pixel> Value() const { return TImage<Pixel>{reinterpret_cast<Pixel*>(source.pixels), rows, cols}; }
};

template <typename Pixel>
struct TArgument<TImage<Pixel>> : TImageArgument<Pixel> {
    static std::string Kind() { return PixelKind<Pixel>("image"); }
};

template <typename Pixel>
struct TArgument<TOutputImageOf<Pixel>> : TImageArgument<Pixel> {
    static std::string Kind() { return PixelKind<Pixel>("output_image"); }
    TArgument() { this->source.written = true; }
    TOutputImageOf<Pixel> Value() const { return TOutputImageOf<Pixel>{TImageArgument<Pixel>::Value()}; }
};

// A buffer of Count values of T that the operation reads (TArray) or writes
// (TOutputArray), and a rows x cols plane of T that it reads (TPlane) or
// writes (TOutputPlane).
template <typename T, size_t Count>
struct TArray {
    const T* values;
};
template <typename T, size_t Count>
struct TOutputArray {
    T* values;
};
template <typename T>
struct TPlane {
    const T* values;
    int32_t rows;
    int32_t cols;
};
template <typename T>
struct TOutputPlane {
    T* values;
    int32_t rows;
    int32_t cols;
};

template <typename T, size_t Count>
struct TArgument<TArray<T, Count>> {
    static constexpr const char* kFormat = "O&";
    static std::string Kind() { return std::string("array[") + ElementName<T>() + "," + std::to_string(Count) + "]"; }
    TImageSource source;
    auto ParserTargets() { return std::make_tuple(&ConvertImageSource, &source); }
    bool Check() { return CheckValues<T>(source, static_cast<int64_t>(Count * sizeof(T)), "an array argument"); }
    bool MayReleaseLock() const { return source.holdsStill; }
    TArray<T, Count> Value() const { return TArray<T, Count>{reinterpret_cast<const T*>(source.pixels)}; }
};

template <typename T, size_t Count>
struct TArgument<TOutputArray<T, Count>> {
    static constexpr const char* kFormat = "O&";
    static std::string Kind()
    {
        return std::string("output_array[") + ElementName<T>() + "," + std::to_string(Count) + "]";
    }
    TImageSource source;
    TArgument() { source.written = true; }
    auto ParserTargets() { return std::make_tuple(&ConvertImageSource, &source); }
    bool Check() { return CheckValues<T>(source, static_cast<int64_t>(Count * sizeof(T)), "an output array"); }
    bool MayReleaseLock() const { return source.holdsStill; }
    TOutputArray<T, Count> Value() const { return TOutputArray<T, Count>{reinterpret_cast<T*>(source.pixels)}; }
};

template <typename Plane, typename T, bool Written>
struct TPlaneArgument {
    static constexpr const char* kFormat = "O&ii";
    static std::string Kind() { return std::string(Written ? "output_plane[" : "plane[") + ElementName<T>() + "]"; }
    TImageSource source;
    int32_t rows = 0;
    int32_t cols = 0;
    TPlaneArgument() { source.written = Written; }
    auto ParserTargets() { return std::make_tuple(&ConvertImageSource, &source, &rows, &cols); }
    bool Check()
    {
        if (rows < 0 || cols < 0 || !PixelCountFits(rows, cols)) {
            PyErr_SetString(PyExc_ValueError, "a plane needs rows and cols >= 0 with a 32-bit count");
            return false;
        }
        return CheckValues<T>(source, static_cast<int64_t>(rows) * cols * static_cast<int64_t>(sizeof(T)), "a plane");
    }
    bool MayReleaseLock() const { return source.holdsStill; }
    Plane Value() const { return Plane{reinterpret_cast<decltype(Plane::values)>(source.pixels), rows, cols}; }
};

template <typename T>
struct TArgument<TPlane<T>> : TPlaneArgument<TPlane<T>, T, false> {};
template <typename T>
struct TArgument<TOutputPlane<T>> : TPlaneArgument<TOutputPlane<T>, T, true> {};

// The codes of an enumeration handed over as an argument: 0 .. kLast, its
// kind's name and what an error calls it. A face specialises it for each
// enumeration its routines take.
template <typename Enum>
struct TEnumCodes;

template <>
struct TEnumCodes<TBorderMode> {
    static constexpr TBorderMode kLast = TBorderMode::Constant;
    static constexpr const char* kKind = "border_mode";
    static constexpr const char* kWhat = "border mode";
};

// An enumeration by its code, refused unless it names a value: a routine
// that selects its kernel by the value must never see another.
template <typename Enum>
struct TArgument<Enum, std::enable_if_t<std::is_enum_v<Enum>>> {
    static constexpr const char* kFormat = "i";
    static std::string Kind() { return TEnumCodes<Enum>::kKind; }
    int32_t code = 0;
    auto ParserTargets() { return std::make_tuple(&code); }
    bool Check() const
    {
        if (code < 0 || code > static_cast<int32_t>(TEnumCodes<Enum>::kLast)) {
            PyErr_Format(PyExc_ValueError, "unknown %s %d", TEnumCodes<Enum>::kWhat, static_cast<int>(code));
            return false;
        }
        return true;
    }
    bool MayReleaseLock() const { return true; }
    Enum Value() const { return static_cast<Enum>(code); }
};

// The parse code of a level of a pixel type: "b" (0 .. 255), "H" (0 .. 65535, unchecked by the
// parser: the faces check their levels first).
template <typename Pixel>
constexpr char kLevelCode = sizeof(Pixel) == 1 ? 'b' : 'H';

// A border mode by its code and the constant level.
template <typename Pixel>
struct TArgument<TBorderOf<Pixel>> {
    static constexpr char kFormat[3] = {'i', kLevelCode<Pixel>, '\0'};
    static std::string Kind() { return PixelKind<Pixel>("border"); }
    TArgument<TBorderMode> mode;
    std::conditional_t<sizeof(Pixel) == 1, uint8_t, unsigned short> cval = 0;
    auto ParserTargets() { return std::make_tuple(&mode.code, &cval); }
    bool Check() const { return mode.Check(); }
    bool MayReleaseLock() const { return true; }
    TBorderOf<Pixel> Value() const { return TBorderOf<Pixel>{mode.Value(), static_cast<Pixel>(cval)}; }
};

template <>
struct TArgument<TReach> {
    static constexpr const char* kFormat = "ii";
    static std::string Kind() { return "reach"; }
    TReach reach{0, 0};
    auto ParserTargets() { return std::make_tuple(&reach.rows, &reach.cols); }
    bool Check()
    {
        if (reach.rows < 0 || reach.cols < 0 || reach.rows > (INT32_MAX - 1) / 2 || reach.cols > (INT32_MAX - 1) / 2) {
            PyErr_SetString(PyExc_ValueError, "a window's reach must lie in 0 .. 2**30 - 1");
            return false;
        }
        return true;
    }
    bool MayReleaseLock() const { return true; }
    TReach Value() const { return reach; }
};

template <typename T, char Code, const char* Name>
struct TScalarArgument {
    static constexpr char kCode[2] = {Code, '\0'};
    static constexpr const char* kFormat = kCode;
    static std::string Kind() { return Name; }
    T value{};
    auto ParserTargets() { return std::make_tuple(&value); }
    bool Check() const { return true; }
    T Value() const { return value; }
    bool MayReleaseLock() const { return true; }
};

static_assert(sizeof(int) == sizeof(int32_t), "the \"i\" code fills an int");
static_assert(sizeof(long long) == sizeof(int64_t), "the \"L\" code fills a long long");
inline constexpr char kInt32Kind[] = "int32", kUint8Kind[] = "uint8", kUint16Kind[] = "uint16", kInt64Kind[] = "int64",
                      kFloatKind[] = "float", kDoubleKind[] = "double", kStrKind[] = "str";
template <>
struct TArgument<int32_t> : TScalarArgument<int32_t, 'i', kInt32Kind> {};
template <>
struct TArgument<uint8_t> : TScalarArgument<uint8_t, 'b', kUint8Kind> {};
template <>
struct TArgument<uint16_t> : TScalarArgument<unsigned short, 'H', kUint16Kind> {};
template <>
struct TArgument<int64_t> : TScalarArgument<long long, 'L', kInt64Kind> {};
template <>
struct TArgument<float> : TScalarArgument<float, 'f', kFloatKind> {};
template <>
struct TArgument<double> : TScalarArgument<double, 'd', kDoubleKind> {};
template <>
struct TArgument<const char*> : TScalarArgument<const char*, 's', kStrKind> {};

// The parse format of an operation's parameters, one code per parameter,
// ending in the method's name for the parser's messages.
template <typename Result, typename... Params>
std::string ParseFormat(Result (*)(Params...), const char* name)
{
    return (std::string() + ... + TArgument<std::decay_t<Params>>::kFormat) + ":" + name;
}

// The kinds of an operation's parameters, in order, as Kind() names them.
template <typename Result, typename... Params>
std::vector<std::string> ArgumentKinds(Result (*)(Params...))
{
    return {TArgument<std::decay_t<Params>>::Kind()...};
}

// Returns work(), run with the interpreter lock released when release is
// true, so that other Python threads run meanwhile: work calls no
// interpreter entry point. The lock is taken back in the plain flow and on
// an exception, never from a destructor: at exit Python 3 ends a thread that
// asks for the lock by unwinding its stack, which a destructor (noexcept)
// would turn into std::terminate.
template <typename Work>
auto RunUnlocked(bool release, Work work) -> decltype(work())
{
    if (!release)
        return work();
    PyThreadState* const state = PyEval_SaveThread();
    if constexpr (std::is_void_v<decltype(work())>) {
        try {
            work();
        } catch (...) {
            PyEval_RestoreThread(state);
            throw;
        }
        PyEval_RestoreThread(state);
    } else {
        decltype(work()) result{};
        try {
            result = work();
        } catch (...) {
            PyEval_RestoreThread(state);
            throw;
        }
        PyEval_RestoreThread(state);
        return result;
    }
}

// The wrapper convention both faces share: parse the tuple (on failure the
// parser's exception is already set), check the images, run the operation
// (without the interpreter lock unless an image's exporter may move its
// memory meanwhile), and build the result with Face::Build, or Face::None for
// an operation that returns nothing. A scratch allocation that fails becomes
// MemoryError, and a parameter the routine refuses (std::invalid_argument)
// ValueError; operations allocate before they write any caller pixel.
// Buffers are released when the arguments go out of scope, on every path.
//
// Face supplies: kAddressesAllowed (an integer is an image's address);
// kVoidWritesFirstImage (an operation that returns nothing works in place on
// its first image, as veskdll's do); ParseTuple(args, format, targets...),
// None() and Build(result).
template <typename Face, typename Result, typename... Params>
PyObject* RunMethod(PyObject* args, const char* format, Result (*operation)(Params...))
{
    std::tuple<TArgument<std::decay_t<Params>>...> arguments;
    auto each = [&](auto visit) { return std::apply([&](auto&... argument) { return visit(argument...); }, arguments); };
    bool first = true;
    each([&](auto&... argument) {
        auto prepare = [&](auto& one) {
            if constexpr (std::is_base_of_v<TAnyImageArgument, std::decay_t<decltype(one)>>) {
                one.source.addressAllowed = Face::kAddressesAllowed;
                if (first && std::is_void_v<Result> && Face::kVoidWritesFirstImage)
                    one.source.written = true;
            }
            first = false;
        };
        (prepare(argument), ...);
        return true;
    });
    const bool parsed = each([&](auto&... argument) {
        return std::apply([&](auto... targets) { return Face::ParseTuple(args, format, targets...); },
                          std::tuple_cat(argument.ParserTargets()...));
    });
    if (!parsed || !each([](auto&... argument) { return (argument.Check() && ...); }))
        return nullptr;
    const bool release = each([](auto&... argument) { return (argument.MayReleaseLock() && ...); });
    try {
        if constexpr (std::is_void_v<Result>) {
            each([&](auto&... argument) {
                RunUnlocked(release, [&] { operation(argument.Value()...); });
                return true;
            });
            return Face::None();
        } else {
            return Face::Build(each([&](auto&... argument) {
                return RunUnlocked(release, [&] { return operation(argument.Value()...); });
            }));
        }
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::invalid_argument& error) {
        // A parameter the routine refuses (the faces check theirs first).
        PyErr_SetString(PyExc_ValueError, error.what());
        return nullptr;
    }
}

#endif
