// Where an image argument's pixels lie, for both extension modules: at an
// integer address (veskdll only, which the script vouches for) or in the
// buffer an object exports, held until the call returns and checked for size.
#ifndef BINDING_KIT_IMAGE_SOURCE_H
#define BINDING_KIT_IMAGE_SOURCE_H

#include <Python.h>

#include <cstdint>

struct TImageSource {
    bool addressAllowed = false;  // an integer is an address (veskdll), else refused
    bool written = false;         // the call changes this image, so its buffer must be writable
    uint8_t* pixels = nullptr;
    Py_ssize_t length = -1;       // bytes in the buffer; -1 for an address
    Py_buffer view{};             // held while view.obj is set
    // Whether the lock may be released while the call holds this buffer: only
    // when its exporter refuses to resize or free the memory while it is
    // exported (see ExporterHoldsStill).
    bool holdsStill = true;
    // Python 2: an exporter whose pointer is taken once every argument is
    // parsed (borrowed from the argument tuple); see ConvertImageSource.
    PyObject* deferredExporter = nullptr;

    TImageSource() = default;
    ~TImageSource();
    TImageSource(const TImageSource&) = delete;
    TImageSource& operator=(const TImageSource&) = delete;
};

// "O&" converter for an image. With addressAllowed, an integer is an address:
// any integer from -2**31 to 2**64-1, a negative value being the 32-bit
// two's-complement address (-1 is 0xFFFFFFFF); other integers raise
// OverflowError, and so, on a 32-bit build, does a value above 2**32-1 (it
// fits no pointer there). A numpy integer scalar is an address too, but a numpy
// array of any shape, even a 0-d one with an integer value, is an image. An
// object without an integer value that exports a C-contiguous buffer gives
// the address of the buffer's first byte; the buffer protocol's error reaches
// the script when the buffer is not contiguous, or read-only for an image the
// call changes, and TypeError when its items are pointers or object
// references. Text and other objects raise TypeError.
//
// Python 2's array.array and mmap only have the old buffer protocol, and a
// `buffer` object's view does not pin the object beneath it: a later
// argument's conversion could resize or close either. Their pointer is taken
// by CheckImageSource instead, when no more Python code runs.
int ConvertImageSource(PyObject* object, void* source);
// Run once every argument is parsed: takes a deferred exporter's pointer and
// raises ValueError when a buffer holds fewer than `bytes` > 0 bytes.
bool CheckImageSource(TImageSource& source, int64_t bytes);

#endif
