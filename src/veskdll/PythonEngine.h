// The platform layer between the module and the interpreter that loads it.
//
// TPythonEngine is the interpreter binding: it attaches to the interpreter
// that is importing the module and gives the module the entry points it
// uses. TPythonModule holds the method table and creates the interpreter
// module from it. Both build against either Python 2 or Python 3.
#ifndef PYTHON_ENGINE_H
#define PYTHON_ENGINE_H

#include <Python.h>

#include <string>
#include <vector>

class TPythonEngine {
public:
    TPythonEngine() = default;  // a component without owner
    ~TPythonEngine();
    TPythonEngine(const TPythonEngine&) = delete;
    TPythonEngine& operator=(const TPythonEngine&) = delete;

    // When true, releasing the binding finalises the interpreter it attached to.
    bool AutoFinalize = true;

    // Attaches to the running interpreter; throws std::runtime_error when there
    // is none, or when it is not the major version this library was built for.
    void LoadDll();
    bool IsLoaded() const { return loaded_; }

    // Interpreter entry points the module uses.
    bool ParseTuple(PyObject* args, const char* format, ...);
    PyObject* ReturnNone();
    PyObject* BuildInt(long value);
    PyObject* NewList(Py_ssize_t length);
    PyObject* NewInt(long value);
    bool SetListItem(PyObject* list, Py_ssize_t index, PyObject* item);  // steals item

private:
    bool loaded_ = false;
};

class TPythonModule {
public:
    TPythonModule() = default;  // a component without owner
    ~TPythonModule() = default;  // frees the method table; touches no interpreter entry point
    TPythonModule(const TPythonModule&) = delete;
    TPythonModule& operator=(const TPythonModule&) = delete;

    TPythonEngine* Engine = nullptr;
    std::string ModuleName;
    std::string DocString;  // empty: the module gets no docstring

    // Appends one METH_VARARGS entry. name and doc must outlive the module.
    void AddMethod(const char* name, PyCFunction wrapper, const char* doc);
    // Creates and registers the interpreter module; throws std::runtime_error
    // on failure. The table is fixed from then on.
    void Initialize();
    // Adds a text attribute to the created module; throws std::runtime_error on failure.
    void AddText(const char* name, const char* text);
    // The interpreter module (borrowed), or null before Initialize.
    PyObject* Module() const { return module_; }

private:
    std::vector<PyMethodDef> methods_;
#if PY_MAJOR_VERSION >= 3
    PyModuleDef definition_{};
#endif
    PyObject* module_ = nullptr;
};

#endif
