// The module's face: its entry, its method table and the wrappers.
//
// Every wrapper has the same shape: RunMethod parses the argument tuple into
// the parameters of a vesk routine (or of a small adapter written here), runs
// it and builds the result.
#include "arguments.h"
#include "PythonEngine.h"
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

PyObject* Histogram(PyObject*, PyObject* args)
{
    return RunMethod(args, "Histogram", +[](TGrayImage image) -> PyObject* {
        THistStats stats;
        ImageHistStats(image, stats);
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
    });
}

PyObject* HistogramEqualize(PyObject*, PyObject* args)
{
    return RunMethod(args, "HistogramEqualize", ImageHistogramEqualize);
}

PyObject* ContrastStretch(PyObject*, PyObject* args)
{
    return RunMethod(args, "ContrastStretch", ImageStretch);
}

PyObject* ContrastStretchAuto(PyObject*, PyObject* args)
{
    return RunMethod(args, "ContrastStretchAuto", ImageStretchAuto);
}

PyObject* Threshold(PyObject*, PyObject* args)
{
    return RunMethod(args, "Threshold", ImageThreshold);
}

PyObject* Sobel(PyObject*, PyObject* args)
{
    return RunMethod(args, "Sobel", ImageSobel);
}

PyObject* Smooth(PyObject*, PyObject* args)
{
    return RunMethod(args, "Smooth", ImageSmooth);
}

PyObject* Unsharp(PyObject*, PyObject* args)
{
    return RunMethod(args, "Unsharp", ImageUnsharp);
}

PyObject* Subtract(PyObject*, PyObject* args)
{
    return RunMethod(args, "Subtract", +[](TGrayImage a, TGrayImage b) { ImageCombineInto(a, b, TCombineOp::Subtract); });
}

PyObject* Add(PyObject*, PyObject* args)
{
    return RunMethod(args, "Add", +[](TGrayImage a, TGrayImage b) { ImageCombineInto(a, b, TCombineOp::Add); });
}

PyObject* Max(PyObject*, PyObject* args)
{
    return RunMethod(args, "Max", ImageMax);
}

PyObject* Lift(PyObject*, PyObject* args)
{
    return RunMethod(args, "Lift", ImageLift);
}

PyObject* Offset(PyObject*, PyObject* args)
{
    return RunMethod(args, "Offset", +[](TGrayImage image, int32_t b) { ImageOffset(image, LowByte(b)); });
}

PyObject* Linscale(PyObject*, PyObject* args)
{
    return RunMethod(args, "Linscale",
                     +[](TGrayImage image, int32_t a, int32_t b) { ImageLinScale(image, LowByte(a), LowByte(b)); });
}

PyObject* Threshold2(PyObject*, PyObject* args)
{
    return RunMethod(args, "Threshold2", ImageThreshold2);
}

PyObject* SubtractEx(PyObject*, PyObject* args)
{
    return RunMethod(args, "SubtractEx", +[](TGrayImage a, TGrayImage b) { ImageCombineInto(a, b, TCombineOp::AbsDiff); });
}

PyObject* Op(PyObject*, PyObject* args)
{
    return RunMethod(args, "Op", +[](TGrayImage a, TGrayImage b, const char* operation) {
        TCombineOp op;
        if (FindBitwiseOp(operation, op))
            ImageCombineInto(a, b, op);
    });
}

PyObject* Dilate(PyObject*, PyObject* args)
{
    return RunMethod(args, "Dilate", ImageDilate);
}

PyObject* Erode(PyObject*, PyObject* args)
{
    return RunMethod(args, "Erode", ImageErode);
}

struct TMethodEntry {
    const char* name;
    PyCFunction wrapper;
    const char* doc;
};

// Registration order and docstrings are part of the interface.
const TMethodEntry kMethods[] = {
    {"Histogram", Histogram, "histogram(imptr,rows,cols) -> []"},
    {"HistogramEqualize", HistogramEqualize, "histogramequalize(imptr,rows,cols) -> []"},
    {"ContrastStretch", ContrastStretch, "contraststretch(imptr,rows,cols,r1,r2,s1,s2) -> []"},
    {"ContrastStretchAuto", ContrastStretchAuto, "contraststretchauto(imptr,rows,cols,plevel,mindist) -> []"},
    {"Threshold", Threshold, "threshold(imptr,rows,cols,thresh) -> []"},
    {"Sobel", Sobel, "sobel(imptr,rows,cols) -> []"},
    {"Smooth", Smooth, "Smooth(imptr,rows,cols,kernelsize) -> []"},
    {"Unsharp", Unsharp, "Unsharp(imptr,rows,cols,kernelsize) -> []"},
    {"Subtract", Subtract, "Subtract(imptra,rowsa,colsa,imptrb,rowsb,colsb) -> imptra"},
    {"Add", Add, "Add(imptra,rowsa,colsa,imptrb,rowsb,colsb) -> imptra"},
    {"Max", Max, "Max(imptr,rows,cols) -> max"},
    {"Lift", Lift, "Lift(imptr,rows,cols) -> "},
    {"Offset", Offset, "Offset(imptr,rows,cols,b) -> "},
    {"Linscale", Linscale, "Linscale(imptr,rows,cols,a,b) -> "},
    {"Threshold2", Threshold2, "threshold(imptr,rows,cols,thresh1,thresh2) -> []"},
    {"SubtractEx", SubtractEx, "SubtractEx(imptra,rowsa,colsa,imptrb,rowsb,colsb) -> imptra"},
    {"Op", Op, "Op(imptra,rowsa,colsa,imptrb,rowsb,colsb,operation) -> imptra"},
    {"Dilate", Dilate, "Dilate(imptr,rows,cols) -> "},
    {"Erode", Erode, "Erode(imptr,rows,cols) -> "},
};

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
    } catch (...) {
    }
}

}  // namespace

TPythonEngine& GetPythonEngine()
{
    return *gEngine;
}

#if PY_MAJOR_VERSION >= 3
PyMODINIT_FUNC PyInit_veskdll()
{
    InitializeModule();
    return gModule != nullptr ? gModule->Module() : nullptr;
}
#else
// Python 2's PyMODINIT_FUNC does not export the symbol from a library built
// with hidden visibility.
extern "C" __attribute__((visibility("default"))) void initveskdll()
{
    InitializeModule();
}
#endif
