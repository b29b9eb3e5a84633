// The module's face: its entry, its method table and the wrappers.
//
// Every method is Method<operation>: the binding kit's RunMethod parses the
// argument tuple into the parameters of an image routine (or of a small
// adapter written here), runs it and builds the result through the platform
// layer. The table below is the module's face.
#include "PythonEngine.h"
#include "arguments.h"
#include "module_entry.h"
#include "vesk.h"

namespace {

// The module's only state, kept from import until the library is unloaded.
TPythonEngine* gEngine = nullptr;
TPythonModule* gModule = nullptr;

// Unload: release the binding, then the module object. Neither calls into
// the interpreter, which may already be gone by then.
struct TUnitFinalization {
    ~TUnitFinalization()
    {
        delete gEngine;
        gEngine = nullptr;
        delete gModule;
        gModule = nullptr;
    }
} gUnitFinalization;

// Integer arguments that act on a byte count modulo 256.
uint8_t LowByte(int32_t value)
{
    return static_cast<uint8_t>(value);
}

// The methods whose work is more than one routine of the image unit.

THistStats HistogramOf(TGrayImage image)
{
    THistStats stats;
    ImageHistStats(image, stats);
    return stats;
}

void OffsetImage(TGrayImage image, int32_t b)
{
    ImageOffset(image, LowByte(b));
}

void LinScaleImage(TGrayImage image, int32_t a, int32_t b)
{
    ImageLinScale(image, LowByte(a), LowByte(b));
}

void AddImages(TGrayImage a, TGrayImage b)
{
    ImageCombineInPlace(a, b, TCombineOp::Add);
}

void SubtractImages(TGrayImage a, TGrayImage b)
{
    ImageCombineInPlace(a, b, TCombineOp::Subtract);
}

void AbsDiffImages(TGrayImage a, TGrayImage b)
{
    ImageCombineInPlace(a, b, TCombineOp::AbsDiff);
}

// An unknown operation name leaves image a as it is.
void CombineImagesByName(TGrayImage a, TGrayImage b, const char* operation)
{
    TCombineOp op;
    if (FindBitwiseOp(operation, op))
        ImageCombineInPlace(a, b, op);
}

TPythonEngine& GetPythonEngine()
{
    return *gEngine;
}

// How this module's methods parse and answer: an integer is an image's
// address, an operation that returns nothing works in place on its first
// image, and results are built through the platform layer.
struct TVeskdllFace {
    static constexpr bool kAddressesAllowed = true;
    static constexpr bool kVoidWritesFirstImage = true;

    template <typename... Targets>
    static bool ParseTuple(PyObject* args, const char* format, Targets... targets)
    {
        return GetPythonEngine().ParseTuple(args, format, targets...);
    }
    static PyObject* None() { return GetPythonEngine().ReturnNone(); }
    static PyObject* Build(int32_t value) { return GetPythonEngine().BuildInt(value); }
    // A histogram's result: the list of its 256 counts.
    static PyObject* Build(const THistStats& stats)
    {
        TPythonEngine& engine = GetPythonEngine();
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
};

const char* MethodName(PyCFunction wrapper);

// The wrapper of every method: parse the arguments into the operation's
// parameters, run it, build its result.
template <auto Operation>
PyObject* Method(PyObject*, PyObject* args)
{
    static const std::string format = ParseFormat(Operation, MethodName(Method<Operation>));
    return RunMethod<TVeskdllFace>(args, format.c_str(), Operation);
}

struct TMethodEntry {
    const char* name;
    PyCFunction wrapper;
    const char* doc;
};

// Registration order and docstrings are part of the interface.
const TMethodEntry kMethods[] = {
    {"Histogram", Method<HistogramOf>, "histogram(imptr,rows,cols) -> []"},
    {"HistogramEqualize", Method<ImageHistogramEqualize>, "histogramequalize(imptr,rows,cols) -> []"},
    {"ContrastStretch", Method<ImageStretch>, "contraststretch(imptr,rows,cols,r1,r2,s1,s2) -> []"},
    {"ContrastStretchAuto", Method<ImageStretchAuto>, "contraststretchauto(imptr,rows,cols,plevel,mindist) -> []"},
    {"Threshold", Method<ImageThreshold>, "threshold(imptr,rows,cols,thresh) -> []"},
    {"Sobel", Method<ImageSobel>, "sobel(imptr,rows,cols) -> []"},
    {"Smooth", Method<ImageSmooth>, "Smooth(imptr,rows,cols,kernelsize) -> []"},
    {"Unsharp", Method<ImageUnsharp>, "Unsharp(imptr,rows,cols,kernelsize) -> []"},
    {"Subtract", Method<SubtractImages>, "Subtract(imptra,rowsa,colsa,imptrb,rowsb,colsb) -> imptra"},
    {"Add", Method<AddImages>, "Add(imptra,rowsa,colsa,imptrb,rowsb,colsb) -> imptra"},
    {"Max", Method<ImageMax<uint8_t>>, "Max(imptr,rows,cols) -> max"},
    {"Lift", Method<ImageLift>, "Lift(imptr,rows,cols) -> "},
    {"Offset", Method<OffsetImage>, "Offset(imptr,rows,cols,b) -> "},
    {"Linscale", Method<LinScaleImage>, "Linscale(imptr,rows,cols,a,b) -> "},
    {"Threshold2", Method<ImageThreshold2>, "threshold(imptr,rows,cols,thresh1,thresh2) -> []"},
    {"SubtractEx", Method<AbsDiffImages>, "SubtractEx(imptra,rowsa,colsa,imptrb,rowsb,colsb) -> imptra"},
    {"Op", Method<CombineImagesByName>, "Op(imptra,rowsa,colsa,imptrb,rowsb,colsb,operation) -> imptra"},
    {"Dilate", Method<ImageDilate>, "Dilate(imptr,rows,cols) -> "},
    {"Erode", Method<ImageErode>, "Erode(imptr,rows,cols) -> "},
};

// The name a wrapper is registered under, for the parser's messages.
const char* MethodName(PyCFunction wrapper)
{
    for (const TMethodEntry& method : kMethods)
        if (method.wrapper == wrapper)
            return method.name;
    return "veskdll";
}

// The eight initialisation steps. Any exception is discarded; if the module
// was not created by then, the interpreter fails the import itself.
void InitializeModule()
{
    try {
        gEngine = new TPythonEngine();
        gEngine->AutoFinalize = false;
        gEngine->LoadDll();
        gModule = new TPythonModule();
        gModule->Engine = gEngine;
        gModule->ModuleName = "veskdll";
        for (const TMethodEntry& method : kMethods)
            gModule->AddMethod(method.name, method.wrapper, method.doc);
        gModule->Initialize();
        gModule->AddText("__version__", VESKDLL_VERSION);
    } catch (...) {
    }
}

}  // namespace

#if PY_MAJOR_VERSION >= 3
MODULE_ENTRY(PyObject*) PyInit_veskdll()
{
    InitializeModule();
    return gModule != nullptr ? gModule->Module() : nullptr;
}
#else
MODULE_ENTRY(void) initveskdll()
{
    InitializeModule();
}
#endif
