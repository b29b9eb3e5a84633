/* The interpreter's configuration as an extension module built with
 * mingw-w64 for a Windows CPython (2.7 or 3.x, 32- or 64-bit) sees it. The
 * rest of Python's headers are the same on every system; this one file
 * describes the Windows build (the one a Windows installation ships is
 * written for Microsoft's compiler and names its import library itself).
 * Only what the headers consult is defined. Python.h reads patchlevel.h
 * first, so PY_MAJOR_VERSION is known here. */
#ifndef Py_CONFIG_H
#define Py_CONFIG_H

#define MS_WINDOWS
#define MS_WIN32
#define NT_THREADS
#define WITH_THREAD
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL
/* Python 2's unicode is UTF-16 there, as wchar_t. */
#if PY_MAJOR_VERSION < 3
#define Py_WIN_WIDE_FILENAMES
#define Py_UNICODE_SIZE 2
#define HAVE_USABLE_WCHAR_T
#define Py_USING_UNICODE
#endif
#define Py_NT_THREADS

#if defined(_WIN64)
#define MS_WIN64
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_UINTPTR_T 8
#define SIZEOF_HKEY 8
#define PY_FORMAT_SIZE_T "ll"
#else
#define SIZEOF_VOID_P 4
#define SIZEOF_SIZE_T 4
#define SIZEOF_UINTPTR_T 4
#define SIZEOF_HKEY 4
#define PY_FORMAT_SIZE_T ""
#endif

#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_DOUBLE 8
#define SIZEOF_FLOAT 4
#define SIZEOF_WCHAR_T 2
#define SIZEOF_TIME_T 8
#define SIZEOF_OFF_T 4
#define SIZEOF_FPOS_T 8
#define SIZEOF__BOOL 1
#define ALIGNOF_SIZE_T SIZEOF_SIZE_T
#define ALIGNOF_LONG 4

#define HAVE_LONG_LONG 1
#define PY_LONG_LONG long long
#define PY_LLONG_MIN LLONG_MIN
#define PY_LLONG_MAX LLONG_MAX
#define PY_ULLONG_MAX ULLONG_MAX
#define HAVE_UINTPTR_T 1
#define HAVE_INTPTR_T 1
#define HAVE_SSIZE_T 1
#define HAVE_STDARG_PROTOTYPES
#define HAVE_PROTOTYPES
#define HAVE_WCHAR_H 1
#define HAVE_STDDEF_H 1
#define HAVE_STDLIB_H 1
#define HAVE_ERRNO_H 1
#define HAVE_SIGNAL_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_FCNTL_H 1
#define HAVE_IO_H 1
#define HAVE_PROCESS_H 1
#define HAVE_DIRECT_H 1
#define STDC_HEADERS 1
#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1
#define PY_DWORD_MAX 4294967295U
#define USE_SOCKET
#define WORD_BIT 32
#define HAVE_COPYSIGN 1
#define HAVE_HYPOT 1
#define HAVE_ROUND 1

#include <float.h>
#include <limits.h>
#include <stdio.h>
#include <io.h>
#include <basetsd.h>

#endif
