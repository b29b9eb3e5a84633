/*
 * Converts a Python integer into an image address written through the converter's out pointer. It
 * accepts -2**31 to 2**64-1 and maps negatives to their 32-bit two's-complement value. Each
 * failure sets a Python exception and returns 0.
 */
#include "arguments.h"

#include <cstdint>

namespace {

// Holds a new reference for the rest of the scope.
struct TReference {
    PyObject* object;
    explicit TReference(PyObject* o) : object(o) {}
    ~TReference() { Py_XDECREF(object); }
    TReference(const TReference&) = delete;
    TReference& operator=(const TReference&) = delete;
};

// Stores value as a uint8_t* in the slot that address points to; a value above UINTPTR_MAX,
// possible on 32-bit builds, raises OverflowError.
bool SetAddress(uint64_t value, void* address)
{
    if (value > UINTPTR_MAX) {
        PyErr_SetString(PyExc_OverflowError, "image address does not fit a pointer");
        return false;
    }
    *static_cast<uint8_t**>(address) = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(value));
    return true;
}

}  // namespace

int ConvertAddress(PyObject* object, void* address)
{
    // Integers only, as the "i" code: a float, a string or None is a TypeError.
    TReference index(PyNumber_Index(object));
    if (index.object == nullptr)
        return 0;
    TReference number(PyNumber_Long(index.object));
    if (number.object == nullptr)
        return 0;

    const long long value = PyLong_AsLongLong(number.object);
    // PyLong_AsLongLong returns -1 both for the value -1 and on error, so PyErr_Occurred tells
    // them apart.
    if (value == -1 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError))
            return 0;
        // Only overflow is retried unsigned, covering 2**63 .. 2**64-1: 2**63 fails the signed
        // read but succeeds here.
        PyErr_Clear();
        const unsigned long long wide = PyLong_AsUnsignedLongLong(number.object);
        if (wide == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_SetString(PyExc_OverflowError, "image address must lie in -2**31 .. 2**64-1");
            return 0;
        }
        return SetAddress(wide, address);
    }
    if (value < INT32_MIN || (sizeof(void*) < 8 && value > INT32_MAX)) {
        PyErr_SetString(PyExc_OverflowError, sizeof(void*) < 8 ? "image address must fit a signed 32-bit integer"
                                                               : "image address must lie in -2**31 .. 2**64-1");
        return 0;
    }
    // A negative value carries a 32-bit address in two's complement.
    return SetAddress(value < 0 ? static_cast<uint32_t>(value) : static_cast<uint64_t>(value), address);
}
