// Parsing a method's positional arguments and running its operation.
//
// RunMethod reads the operation's parameter list and parses the argument
// tuple to match, one format code per parameter: an image takes three
// arguments (address, rows, cols), an int32_t the code "i", a float "f" and a
// string "s". The operation's result becomes None (void), an int (int32_t)
// or is returned as it is (PyObject*).
#ifndef VESKDLL_ARGUMENTS_H
#define VESKDLL_ARGUMENTS_H

#include "PythonEngine.h"
#include "vesk.h"

#include <new>
#include <string>
#include <tuple>
#include <type_traits>

TPythonEngine& GetPythonEngine();

// "O&" converter for an image address. On a 64-bit build it takes any integer
// from -2**31 to 2**64-1: a negative value is the 32-bit two's-complement
// address (-1 is 0xFFFFFFFF), any other value the address itself. Other
// integers raise OverflowError, other types TypeError.
int ConvertAddress(PyObject* object, void* address);

template <typename T>
struct TArgument;

template <>
struct TArgument<TGrayImage> {
    static constexpr const char* kFormat = "O&ii";
    TGrayImage image{nullptr, 0, 0};

    auto Targets() { return std::make_tuple(&ConvertAddress, &image.imptr, &image.rows, &image.cols); }
    // A shape whose exact pixel count leaves the 32-bit range describes no
    // buffer; processing its wrapped count would touch the wrong bytes.
    bool Check(TPythonEngine& engine) const
    {
        if (PixelCountFits(image.rows, image.cols))
            return true;
        engine.RaiseOverflow("rows * cols exceeds the 32-bit pixel count");
        return false;
    }
    TGrayImage Value() const { return image; }
};

template <typename T>
struct TScalarArgument {
    T value{};
    auto Targets() { return std::make_tuple(&value); }
    bool Check(TPythonEngine&) const { return true; }
    T Value() const { return value; }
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

template <typename Result, typename Operation, typename... Values>
PyObject* BuildResult(TPythonEngine& engine, Operation operation, Values... values)
{
    if constexpr (std::is_void_v<Result>) {
        operation(values...);
        return engine.ReturnNone();
    } else if constexpr (std::is_same_v<Result, int32_t>) {
        return engine.BuildInt(operation(values...));
    } else {
        static_assert(std::is_same_v<Result, PyObject*>, "operations return void, int32_t or PyObject*");
        return operation(values...);
    }
}

// The wrapper convention shared by every method: parse the tuple (on failure
// the parser's exception is already set), check the images, run the
// operation, build the result. A scratch allocation that fails becomes
// MemoryError; operations allocate before they write any caller pixel.
template <typename Result, typename... Params>
PyObject* RunMethod(PyObject* args, const char* name, Result (*operation)(Params...))
{
    TPythonEngine& engine = GetPythonEngine();
    std::tuple<TArgument<std::decay_t<Params>>...> arguments;
    const std::string format = (std::string() + ... + TArgument<std::decay_t<Params>>::kFormat) + ":" + name;

    const bool parsed = std::apply(
        [&](auto&... argument) {
            return std::apply([&](auto... targets) { return engine.ParseTuple(args, format.c_str(), targets...); },
                              std::tuple_cat(argument.Targets()...));
        },
        arguments);
    if (!parsed)
        return nullptr;
    if (!std::apply([&](auto&... argument) { return (argument.Check(engine) && ...); }, arguments))
        return nullptr;
    try {
        return std::apply(
            [&](auto&... argument) { return BuildResult<Result>(engine, operation, argument.Value()...); },
            arguments);
    } catch (const std::bad_alloc&) {
        return engine.RaiseNoMemory();
    }
}

#endif
