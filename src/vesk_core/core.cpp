// vesk._core: the private extension module behind the Python 3 package vesk.
//
// A thin layer over the image unit. Images arrive as objects exporting a
// C-contiguous buffer, followed by rows and cols; the package has already
// checked dtype, dimensions, values and shapes and made inputs contiguous, so
// this layer only parses, checks that each buffer holds its pixels, and runs
// the routine with the interpreter lock released. Routines that change an
// image work in place on the buffer given first.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "arguments.h"
#include "vesk.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <tuple>

namespace {

// A buffer held for the duration of a call, released on every path: the
// tables and counts that travel with an image.
struct TBuffer {
    int flags;
    Py_buffer view{};
    bool held = false;

    explicit TBuffer(int bufferFlags) : flags(bufferFlags) {}
    ~TBuffer()
    {
        if (held)
            PyBuffer_Release(&view);
    }
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;

    uint8_t* Bytes() const { return static_cast<uint8_t*>(view.buf); }
    // Raises ValueError naming `what` unless the buffer holds `bytes` bytes.
    bool Holds(Py_ssize_t bytes, const char* what) const
    {
        if (view.len >= bytes)
            return true;
        PyErr_Format(PyExc_ValueError, "%s buffer holds %zd bytes, %zd needed", what, view.len, bytes);
        return false;
    }
};

const int kReadable = PyBUF_C_CONTIGUOUS;
const int kWritable = PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE;

// "O&" converter filling a TBuffer with the flags it was made with.
int ConvertBuffer(PyObject* object, void* target)
{
    TBuffer& buffer = *static_cast<TBuffer*>(target);
    if (PyObject_GetBuffer(object, &buffer.view, buffer.flags) != 0)
        return 0;
    buffer.held = true;
    return 1;
}

// How this module's functions parse and answer: images are buffers (never
// addresses), and a routine that returns nothing works in place on its first
// image.
struct TCoreFace {
    static constexpr bool kAddressesAllowed = false;
    static constexpr bool kVoidWritesFirstImage = true;

    template <typename... Targets>
    static bool ParseTuple(PyObject* args, const char* format, Targets... targets)
    {
        return PyArg_ParseTuple(args, format, targets...) != 0;
    }
    static PyObject* None() { Py_RETURN_NONE; }
    static PyObject* Build(int32_t value) { return PyLong_FromLong(value); }
};

// Runs the image work with the interpreter lock released; a scratch image
// that cannot be allocated raises MemoryError.
template <typename Work>
bool RunReleased(Work work)
{
    try {
        RunUnlocked(true, work);
        return true;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return false;
    }
}

const char* InPlaceName(PyCFunction wrapper);

template <auto Routine>
PyObject* InPlace(PyObject*, PyObject* args)
{
    static const std::string format = ParseFormat(Routine, InPlaceName(InPlace<Routine>));
    return RunMethod<TCoreFace>(args, format.c_str(), Routine);
}

// An image argument parsed by hand: a buffer, then rows and cols.
struct TImageArgument {
    TBuffer buffer;
    int rows = 0;
    int cols = 0;

    explicit TImageArgument(int flags) : buffer(flags) {}
    bool Check() const
    {
        if (rows < 0 || cols < 0) {
            PyErr_SetString(PyExc_ValueError, "rows and cols must not be negative");
            return false;
        }
        if (!PixelCountFits(rows, cols)) {
            PyErr_SetString(PyExc_OverflowError, "rows * cols exceeds the 32-bit pixel count");
            return false;
        }
        return buffer.Holds(static_cast<Py_ssize_t>(rows) * cols, "image");
    }
    TGrayImage Value() const { return TGrayImage{buffer.Bytes(), rows, cols}; }
};

// histogram(image, rows, cols, counts): counts, a buffer of 256 int64, receives the counts.
PyObject* Histogram(PyObject*, PyObject* args)
{
    TImageArgument image(kReadable);
    TBuffer counts(kWritable);
    if (!PyArg_ParseTuple(args, "O&iiO&:histogram", ConvertBuffer, &image.buffer, &image.rows, &image.cols,
                          ConvertBuffer, &counts)
        || !image.Check() || !counts.Holds(256 * sizeof(int64_t), "counts"))
        return nullptr;
    const TGrayImage view = image.Value();
    int64_t wide[256];
    if (!RunReleased([&] {
            THistStats stats;
            ImageHistStats(view, stats);
            std::copy(stats.counts, stats.counts + 256, wide);
        }))
        return nullptr;
    std::memcpy(counts.Bytes(), wide, sizeof wide);  // the buffer need not be aligned for int64
    Py_RETURN_NONE;
}

// max(image, rows, cols) -> int
PyObject* Max(PyObject*, PyObject* args)
{
    TImageArgument image(kReadable);
    if (!PyArg_ParseTuple(args, "O&ii:max", ConvertBuffer, &image.buffer, &image.rows, &image.cols)
        || !image.Check())
        return nullptr;
    const TGrayImage view = image.Value();
    int32_t level = 0;
    if (!RunReleased([&] { level = ImageMax(view); }))
        return nullptr;
    return PyLong_FromLong(level);
}

// map_levels(image, rows, cols, table): table, a buffer of 256 bytes.
PyObject* MapLevels(PyObject*, PyObject* args)
{
    TImageArgument image(kWritable);
    TBuffer table(kReadable);
    if (!PyArg_ParseTuple(args, "O&iiO&:map_levels", ConvertBuffer, &image.buffer, &image.rows, &image.cols,
                          ConvertBuffer, &table)
        || !image.Check() || !table.Holds(256, "table"))
        return nullptr;
    const TGrayImage view = image.Value();
    if (!RunReleased([&] { ImageMapLevels(view, table.Bytes()); }))
        return nullptr;
    Py_RETURN_NONE;
}

// combine(a, b, target, rows, cols, op): op(a, b) into target, all of one
// shape; target is a itself or lies apart from it. op is a TCombineOp value.
PyObject* Combine(PyObject*, PyObject* args)
{
    TBuffer a(kReadable), b(kReadable), target(kWritable);
    int rows = 0, cols = 0, op = 0;
    if (!PyArg_ParseTuple(args, "O&O&O&iii:combine", ConvertBuffer, &a, ConvertBuffer, &b, ConvertBuffer, &target,
                          &rows, &cols, &op))
        return nullptr;
    if (op < static_cast<int>(TCombineOp::Add) || op > static_cast<int>(TCombineOp::And)) {
        PyErr_Format(PyExc_ValueError, "unknown operation %d", op);
        return nullptr;
    }
    if (rows < 0 || cols < 0 || !PixelCountFits(rows, cols)) {
        PyErr_SetString(PyExc_ValueError, "rows and cols must be non-negative with a 32-bit pixel count");
        return nullptr;
    }
    const Py_ssize_t bytes = static_cast<Py_ssize_t>(rows) * cols;
    if (!a.Holds(bytes, "image a") || !b.Holds(bytes, "image b") || !target.Holds(bytes, "target"))
        return nullptr;
    const TGrayImage imageA{a.Bytes(), rows, cols}, imageB{b.Bytes(), rows, cols}, imageTarget{target.Bytes(), rows, cols};
    if (!RunReleased([&] { ImageCombineTo(imageA, imageB, static_cast<TCombineOp>(op), imageTarget); }))
        return nullptr;
    Py_RETURN_NONE;
}

// find_bitwise(name) -> the TCombineOp value of "or", "xor" or "and" (ASCII
// case-insensitive), or None.
PyObject* FindBitwise(PyObject*, PyObject* args)
{
    const char* name = nullptr;
    Py_ssize_t length = 0;
    if (!PyArg_ParseTuple(args, "s#:find_bitwise", &name, &length))
        return nullptr;
    TCombineOp op;
    // A name with a NUL inside is no name of an operation.
    if (static_cast<size_t>(length) != std::char_traits<char>::length(name) || !FindBitwiseOp(name, op))
        Py_RETURN_NONE;
    return PyLong_FromLong(static_cast<long>(op));
}

// Reads 256 int64 counts from a buffer.
bool ReadCounts(const TBuffer& buffer, int64_t counts[256])
{
    if (!buffer.Holds(256 * sizeof(int64_t), "counts"))
        return false;
    std::memcpy(counts, buffer.view.buf, 256 * sizeof(int64_t));
    return true;
}

// equalization_table(counts, pixels) -> bytes of 256 levels. The package
// checks that counts are non-negative and pixels positive.
PyObject* EqualizationTableOf(PyObject*, PyObject* args)
{
    TBuffer countsBuffer(kReadable);
    long long pixels = 0;
    if (!PyArg_ParseTuple(args, "O&L:equalization_table", ConvertBuffer, &countsBuffer, &pixels))
        return nullptr;
    int64_t counts[256];
    if (!ReadCounts(countsBuffer, counts))
        return nullptr;
    if (pixels <= 0) {
        PyErr_SetString(PyExc_ValueError, "pixels must be positive");
        return nullptr;
    }
    uint8_t table[256];
    EqualizationTable(counts, pixels, table);
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(table), 256);
}

// stretch_limits(counts, plevel, mindist) -> (r1, r2)
PyObject* StretchLimits(PyObject*, PyObject* args)
{
    TBuffer countsBuffer(kReadable);
    float plevel = 0.0f;
    int mindist = 0;
    if (!PyArg_ParseTuple(args, "O&fi:stretch_limits", ConvertBuffer, &countsBuffer, &plevel, &mindist))
        return nullptr;
    int64_t counts[256];
    if (!ReadCounts(countsBuffer, counts))
        return nullptr;
    const THistSummary summary = SummarizeHistogram(counts);
    const TStretchLimits limits = FindStretchLimits(counts, summary.maxCount, summary.peakLevel, plevel, mindist);
    return Py_BuildValue("(ii)", limits.r1, limits.r2);
}

// kernel_reach(kernelsize) -> how far the Smooth and Unsharp window reaches
// from its centre, the halo a tile needs and the border band kept.
PyObject* KernelReachOf(PyObject*, PyObject* args)
{
    int kernelsize = 0;
    if (!PyArg_ParseTuple(args, "i:kernel_reach", &kernelsize))
        return nullptr;
    if (kernelsize <= 0) {
        PyErr_SetString(PyExc_ValueError, "kernelsize must be positive");
        return nullptr;
    }
    return PyLong_FromLong(KernelReach(kernelsize));
}

// For the benchmark, which compares thread counts in one process: the count
// this module's calls use from now on; 0 goes back to the default.
PyObject* SetThreadCountOf(PyObject*, PyObject* args)
{
    int count = 0;
    if (!PyArg_ParseTuple(args, "i:set_thread_count", &count))
        return nullptr;
    SetThreadCount(count);
    Py_RETURN_NONE;
}

PyMethodDef gMethods[] = {
    {"histogram", Histogram, METH_VARARGS, "histogram(image, rows, cols, counts): 256 int64 counts into counts"},
    {"max", Max, METH_VARARGS, "max(image, rows, cols) -> the brightest level"},
    {"map_levels", MapLevels, METH_VARARGS, "map_levels(image, rows, cols, table): p -> table[p]"},
    {"combine", Combine, METH_VARARGS, "combine(a, b, target, rows, cols, op): op(a, b) into target"},
    {"find_bitwise", FindBitwise, METH_VARARGS, "find_bitwise(name) -> the operation code, or None"},
    {"equalization_table", EqualizationTableOf, METH_VARARGS, "equalization_table(counts, pixels) -> 256 bytes"},
    {"stretch_limits", StretchLimits, METH_VARARGS, "stretch_limits(counts, plevel, mindist) -> (r1, r2)"},
    {"kernel_reach", KernelReachOf, METH_VARARGS, "kernel_reach(kernelsize) -> the Smooth window's reach"},
    {"set_thread_count", SetThreadCountOf, METH_VARARGS, "set_thread_count(n): threads per call, 0 for the default"},
    // In place on the first image.
    {"equalize", InPlace<ImageHistogramEqualize>, METH_VARARGS, "equalize(image, rows, cols)"},
    {"stretch", InPlace<ImageStretch>, METH_VARARGS, "stretch(image, rows, cols, r1, r2, s1, s2)"},
    {"stretch_auto", InPlace<ImageStretchAuto>, METH_VARARGS, "stretch_auto(image, rows, cols, plevel, mindist)"},
    {"threshold", InPlace<ImageThreshold>, METH_VARARGS, "threshold(image, rows, cols, thresh)"},
    {"threshold2", InPlace<ImageThreshold2>, METH_VARARGS, "threshold2(image, rows, cols, thresh1, thresh2)"},
    {"offset", InPlace<ImageOffset>, METH_VARARGS, "offset(image, rows, cols, b), b in 0..255"},
    {"linscale", InPlace<ImageLinScale>, METH_VARARGS, "linscale(image, rows, cols, a, b), a and b in 0..255"},
    {"lift", InPlace<ImageLift>, METH_VARARGS, "lift(image, rows, cols)"},
    {"sobel", InPlace<ImageSobel>, METH_VARARGS, "sobel(image, rows, cols)"},
    {"smooth", InPlace<ImageSmooth>, METH_VARARGS, "smooth(image, rows, cols, kernelsize)"},
    {"unsharp", InPlace<ImageUnsharp>, METH_VARARGS, "unsharp(image, rows, cols, kernelsize)"},
    {"dilate", InPlace<ImageDilate>, METH_VARARGS, "dilate(image, rows, cols)"},
    {"erode", InPlace<ImageErode>, METH_VARARGS, "erode(image, rows, cols)"},
    {nullptr, nullptr, 0, nullptr},
};

// The name a wrapper is registered under, for the parser's messages.
const char* InPlaceName(PyCFunction wrapper)
{
    for (const PyMethodDef& method : gMethods)
        if (method.ml_meth == wrapper)
            return method.ml_name;
    return "vesk._core";
}

PyModuleDef gModule = {PyModuleDef_HEAD_INIT, "vesk._core",
                       "Private: the image unit's routines behind the vesk package. Use vesk instead.", -1,
                       gMethods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// Built with hidden visibility; before Python 3.9 PyMODINIT_FUNC does not
// export the entry, so it is marked here.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__core()
{
    PyObject* module = PyModule_Create(&gModule);
    if (module == nullptr)
        return nullptr;
    static const struct {
        const char* name;
        TCombineOp op;
    } kOps[] = {{"ADD", TCombineOp::Add}, {"SUBTRACT", TCombineOp::Subtract}, {"ABSDIFF", TCombineOp::AbsDiff}};
    for (const auto& op : kOps) {
        if (PyModule_AddIntConstant(module, op.name, static_cast<long>(op.op)) != 0) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}
