/*
 * Implements the interpreter binding and the module builder. LoadDll must succeed before a
 * TPythonModule's Initialize, which closes the method table and creates the module. From then on
 * AddMethod is refused and AddText becomes usable. The entry-point wrappers forward to the C API
 * and turn its status codes into bools.
 */
#include "PythonEngine.h"

#include <cstdarg>
#include <stdexcept>

TPythonEngine::~TPythonEngine()
{
    // Finalises only an interpreter this binding attached to, and only while it is still running.
    if (AutoFinalize && loaded_ && Py_IsInitialized())
        Py_Finalize();
}

void TPythonEngine::LoadDll()
{
    // The library is loaded into the interpreter's own process, so its entry
    // points are those of the interpreter that imports it; attaching means
    // checking that this interpreter is running and is the one we were built for.
    if (!Py_IsInitialized())
        throw std::runtime_error("no running interpreter");
    const char* version = Py_GetVersion();
    // Checks only the major digit and the following dot: "3.11..." passes a Python 3 build, while
    // "2.7..." fails it.
    if (version[0] != '0' + PY_MAJOR_VERSION || version[1] != '.')
        throw std::runtime_error("interpreter version does not match the build");
    loaded_ = true;
}

bool TPythonEngine::ParseTuple(PyObject* args, const char* format, ...)
{
    va_list targets;
    va_start(targets, format);
    // Parsing must happen between va_start and va_end.
    const int parsed = PyArg_VaParse(args, format, targets);
    va_end(targets);
    return parsed != 0;
}

PyObject* TPythonEngine::ReturnNone()
{
    // An empty format builds None as a new reference.
    return Py_BuildValue("");
}

PyObject* TPythonEngine::BuildInt(long value)
{
    return Py_BuildValue("i", static_cast<int>(value));
}

PyObject* TPythonEngine::NewList(Py_ssize_t length)
{
    return PyList_New(length);
}

PyObject* TPythonEngine::NewInt(long value)
{
#if PY_MAJOR_VERSION >= 3
    return PyLong_FromLong(value);
#else
    return PyInt_FromLong(value);
#endif
}

bool TPythonEngine::SetListItem(PyObject* list, Py_ssize_t index, PyObject* item)
{
    // PyList_SetItem returns 0 on success and takes over item's reference either way.
    return PyList_SetItem(list, index, item) == 0;
}

void TPythonModule::AddMethod(const char* name, PyCFunction wrapper, const char* doc)
{
    if (module_ != nullptr)
        throw std::logic_error("method added after the module was created");
    methods_.push_back(PyMethodDef{name, wrapper, METH_VARARGS, doc});
}

void TPythonModule::Initialize()
{
    if (Engine == nullptr || !Engine->IsLoaded())
        throw std::runtime_error("module has no loaded engine");
    // The all-null entry marks the table's end for the interpreter.
    methods_.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    const char* doc = DocString.empty() ? nullptr : DocString.c_str();
#if PY_MAJOR_VERSION >= 3
    // The definition and the table are members, so they live as long as this object, which the
    // interpreter's module points into.
    definition_ = PyModuleDef{PyModuleDef_HEAD_INIT, ModuleName.c_str(), doc, -1, methods_.data(),
                              nullptr, nullptr, nullptr, nullptr};
    module_ = PyModule_Create(&definition_);
#else
    module_ = Py_InitModule4(ModuleName.c_str(), methods_.data(), doc, nullptr,
                             PYTHON_API_VERSION);
#endif
    if (module_ == nullptr)
        throw std::runtime_error("module creation failed");
}

void TPythonModule::AddText(const char* name, const char* text)
{
    // Without a created module this throws before any interpreter call.
    if (module_ == nullptr || PyModule_AddStringConstant(module_, name, text) != 0)
        throw std::runtime_error("module attribute could not be added");
}
