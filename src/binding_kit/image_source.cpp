#include "image_source.h"

#include <cstdint>
#include <cstring>

namespace {

// Holds a new reference for the rest of the scope.
struct TReference {
    PyObject* object;
    explicit TReference(PyObject* o) : object(o) {}
    ~TReference() { Py_XDECREF(object); }
    TReference(const TReference&) = delete;
    TReference& operator=(const TReference&) = delete;
};

bool SetAddress(uint64_t value, uint8_t*& pixels)
{
    if (value > UINTPTR_MAX) {
        PyErr_SetString(PyExc_OverflowError, "image address does not fit a pointer");
        return false;
    }
    pixels = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(value));
    return true;
}

// index is the result of PyNumber_Index: an int or a long.
bool ConvertAddress(PyObject* index, uint8_t*& pixels)
{
    TReference number(PyNumber_Long(index));
    if (number.object == nullptr)
        return false;

    const long long value = PyLong_AsLongLong(number.object);
    if (value == -1 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError))
            return false;
        PyErr_Clear();
        const unsigned long long wide = PyLong_AsUnsignedLongLong(number.object);
        if (wide == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_SetString(PyExc_OverflowError, "image address must lie in -2**31 .. 2**64-1");
            return false;
        }
        return SetAddress(wide, pixels);
    }
    if (value < INT32_MIN) {
        PyErr_SetString(PyExc_OverflowError, "image address must lie in -2**31 .. 2**64-1");
        return false;
    }
    // A negative value carries a 32-bit address in two's complement.
    return SetAddress(value < 0 ? static_cast<uint32_t>(value) : static_cast<uint64_t>(value), pixels);
}

// Text exports a buffer too, but its bytes are no image.
bool IsText(PyObject* object)
{
#if PY_MAJOR_VERSION >= 3
    return PyUnicode_Check(object);
#else
    return PyUnicode_Check(object) || PyString_Check(object);
#endif
}

bool ExportsBuffer(PyObject* object)
{
    if (IsText(object))
        return false;
#if PY_MAJOR_VERSION >= 3
    return PyObject_CheckBuffer(object);
#else
    return PyObject_CheckBuffer(object) || PyObject_CheckReadBuffer(object);
#endif
}

// Pointers and object references are no pixels: writing them corrupts what
// they refer to, reading them reads addresses. Their codes in a buffer format
// are struct's "O" and "P", PEP 3118's "&" (pointer to) and "X{}" (function
// pointer), and ctypes' "z" and "Z" (char and wchar_t strings); a "Z" before
// "f", "d" or "g" is a complex number instead. Field names of a structure
// lie between colons and hold no codes.
bool HoldsPointers(const char* format)
{
    if (format == nullptr)  // unsigned bytes
        return false;
    for (const char* code = format; *code != '\0'; ++code) {
        switch (*code) {
        case ':':
            code = std::strchr(code + 1, ':');
            if (code == nullptr)
                return false;
            break;
        case 'O':
        case 'P':
        case '&':
        case 'X':
        case 'z':
            return true;
        case 'Z':
            if (code[1] != 'f' && code[1] != 'd' && code[1] != 'g')
                return true;
            ++code;
            break;
        default:
            break;
        }
    }
    return false;
}


// The type named `attribute` in module `module` once that module is imported
// (before that no object of it exists), else null; kept once found, as the
// types of extension modules live as long as the process.
PyTypeObject* ImportedType(const char* module, const char* attribute, PyTypeObject*& kept)
{
    if (kept != nullptr)
        return kept;
    PyObject* owner = PyDict_GetItemString(PyImport_GetModuleDict(), module);
    if (owner == nullptr)
        return nullptr;
    PyObject* found = PyObject_GetAttrString(owner, attribute);
    if (found == nullptr || !PyType_Check(found)) {
        Py_XDECREF(found);
        PyErr_Clear();
        return nullptr;
    }
    kept = reinterpret_cast<PyTypeObject*>(found);  // the reference is kept
    return kept;
}

bool IsInstanceOf(PyObject* object, const char* module, const char* attribute, PyTypeObject*& kept)
{
    PyTypeObject* type = ImportedType(module, attribute, kept);
    return type != nullptr && PyObject_TypeCheck(object, type);
}

PyTypeObject* gNumpyArray = nullptr;
PyTypeObject* gArrayArray = nullptr;
PyTypeObject* gMmap = nullptr;

// Whether the memory an exporter gives out stays where it is while the
// export is held. bytes never change; bytearray, array.array and mmap refuse
// to resize or close while exported; a memoryview, or a numpy array that does
// not own its memory, is as good as the object beneath it; a numpy array that
// owns its memory refuses to resize while referenced, unless its caller turns
// that check off (resize(refcheck=False), documented as unsafe for shared
// arrays). Any other exporter (ctypes arrays, whose resize ignores exports,
// and objects this module does not know) may move its memory under a call,
// which then keeps the interpreter lock so that no other thread runs.
bool ExporterHoldsStill(PyObject* object)
{
    for (int depth = 0; depth < 32; ++depth) {
        if (PyBytes_Check(object) || PyByteArray_Check(object) || IsInstanceOf(object, "array", "array", gArrayArray) ||
            IsInstanceOf(object, "mmap", "mmap", gMmap))
            return true;
        if (PyMemoryView_Check(object)) {
            object = PyMemoryView_GET_BASE(object);
            if (object == nullptr)
                return false;
            continue;
        }
        if (IsInstanceOf(object, "numpy", "ndarray", gNumpyArray)) {
            PyObject* base = PyObject_GetAttrString(object, "base");
            if (base == nullptr) {
                PyErr_Clear();
                return false;
            }
            // The array keeps its base alive, so the borrowed pointer stays valid.
            Py_DECREF(base);
            if (base == Py_None)
                return true;
            object = base;
            continue;
        }
        return false;
    }
    return false;
}


bool HoldBuffer(PyObject* object, TImageSource& source)
{
    const int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (source.written ? PyBUF_WRITABLE : 0);
    if (PyObject_GetBuffer(object, &source.view, flags) != 0) {
        source.view.obj = nullptr;
        return false;
    }
    if (HoldsPointers(source.view.format)) {
        PyErr_Format(PyExc_TypeError, "an image holds pixels, not pointers or objects (buffer format '%.50s')",
                     source.view.format);
        PyBuffer_Release(&source.view);
        return false;
    }
    source.pixels = static_cast<uint8_t*>(source.view.buf);
    source.length = source.view.len;
    source.holdsStill = ExporterHoldsStill(object);
    return true;
}

#if PY_MAJOR_VERSION < 3
bool ReadLegacyBuffer(TImageSource& source)
{
    if (source.written) {
        void* pixels = nullptr;
        if (PyObject_AsWriteBuffer(source.deferredExporter, &pixels, &source.length) != 0)
            return false;
        source.pixels = static_cast<uint8_t*>(pixels);
    } else {
        const void* pixels = nullptr;
        if (PyObject_AsReadBuffer(source.deferredExporter, &pixels, &source.length) != 0)
            return false;
        // Only read: the operation gets no write access to this image.
        source.pixels = static_cast<uint8_t*>(const_cast<void*>(pixels));
    }
    return true;
}
#endif


// A numpy array is an image whatever its shape, though a 0-d array of an
// integer type has an integer value.
bool IsNumpyArray(PyObject* object)
{
    return PyObject_CheckBuffer(object) && IsInstanceOf(object, "numpy", "ndarray", gNumpyArray);
}

}  // namespace

int ConvertImageSource(PyObject* object, void* target)
{
    TImageSource& source = *static_cast<TImageSource*>(target);
    if (source.addressAllowed && PyIndex_Check(object) && !IsNumpyArray(object)) {
        TReference index(PyNumber_Index(object));
        if (index.object != nullptr)
            return ConvertAddress(index.object, source.pixels);
        // An exporter whose integer conversion refuses it is an image.
        if (!PyErr_ExceptionMatches(PyExc_TypeError) || !ExportsBuffer(object))
            return 0;
        PyErr_Clear();
    } else if (!ExportsBuffer(object)) {
        PyErr_Format(PyExc_TypeError,
                     source.addressAllowed ? "an image is an integer address or an object exporting a buffer, not %.200s"
                                           : "an image is an object exporting a buffer, not %.200s",
                     Py_TYPE(object)->tp_name);
        return 0;
    }
#if PY_MAJOR_VERSION < 3
    if (!PyObject_CheckBuffer(object) || PyBuffer_Check(object)) {
        source.deferredExporter = object;
        source.holdsStill = false;
        return true;
    }
#endif
    return HoldBuffer(object, source);
}

bool CheckImageSource(TImageSource& source, int64_t bytes)
{
#if PY_MAJOR_VERSION < 3
    // A buffer object has the new protocol, over an object that has the old one.
    if (source.deferredExporter != nullptr &&
        !(PyObject_CheckBuffer(source.deferredExporter) ? HoldBuffer(source.deferredExporter, source)
                                                        : ReadLegacyBuffer(source)))
        return false;
#endif
    if (source.length >= 0 && bytes > 0 && source.length < bytes) {
        PyErr_Format(PyExc_ValueError, "image buffer holds %zd bytes but rows * cols is %lld", source.length,
                     static_cast<long long>(bytes));
        return false;
    }
    return true;
}

TImageSource::~TImageSource()
{
    if (view.obj != nullptr)
        PyBuffer_Release(&view);
}
