"""Shared helpers for the module tests (Python 2.7 and 3).

The module under test is imported from VESKDLL_MODULE_DIR, which the build
sets to the folder holding the module built for the running interpreter.
"""
import ctypes
import os
import sys
import unittest

_module_dir = os.environ.get("VESKDLL_MODULE_DIR")
if _module_dir:
    sys.path.insert(0, _module_dir)

import veskdll  # noqa: E402

from methods import BY_NAME, TWO_IMAGE_METHODS, valid_values  # noqa: E402

FULL_TIER = os.environ.get("VESKDLL_TESTS") == "full"


def slow(test):
    """Marks a test of minutes (or a whole build) for the full tier only
    (scripts/test.sh --all): pytest's `slow` marker, and under Python 2's
    unittest a skip unless VESKDLL_TESTS=full."""
    test = unittest.skipUnless(FULL_TIER, "full tier only (scripts/test.sh --all)")(test)
    try:
        import pytest
    except ImportError:
        return test
    return pytest.mark.slow(test)

_libc = ctypes.CDLL(None, use_errno=True)
_libc.mmap.restype = ctypes.c_void_p
_libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
_libc.munmap.restype = ctypes.c_int
_libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
_libc.mprotect.restype = ctypes.c_int
_libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]

PROT_NONE, PROT_READ, PROT_WRITE = 0, 1, 2
MAP_PRIVATE, MAP_ANONYMOUS, MAP_32BIT, MAP_FIXED_NOREPLACE = 0x02, 0x20, 0x40, 0x100000
MAP_FAILED = ctypes.c_void_p(-1).value
PAGE = 4096


class Mapping(object):
    """An anonymous read-write mapping; close() unmaps it."""

    def __init__(self, size, flags=0, hint=None):
        self.size = max(PAGE, (size + PAGE - 1) // PAGE * PAGE)
        address = _libc.mmap(hint, self.size, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0)
        if address in (None, MAP_FAILED):
            raise OSError(ctypes.get_errno(), "mmap failed")
        if hint is not None and address != hint:
            _libc.munmap(address, self.size)
            raise OSError(0, "mmap did not honour the address hint")
        self.address = address

    def bytes(self, offset, count):
        return bytearray(ctypes.string_at(self.address + offset, count))

    def write(self, offset, data):
        ctypes.memmove(self.address + offset, bytes(bytearray(data)), len(data))

    def protect(self, offset, size, prot):
        if _libc.mprotect(self.address + offset, size, prot) != 0:
            raise OSError(ctypes.get_errno(), "mprotect failed")

    def close(self):
        if self.address is not None:
            _libc.munmap(self.address, self.size)
            self.address = None


# A 32-bit process: every address lies below 2**32, and no integer above
# 2**32-1 is a pointer.
POINTER_BITS = 8 * ctypes.sizeof(ctypes.c_void_p)
LOW_ADDRESS = 0x30000000


def map_low(size):
    """Memory below 2**31: its address fits the "i" code as it is. A 64-bit
    process asks for any such place (MAP_32BIT, which only x86-64 has), a
    32-bit one for a fixed one."""
    if POINTER_BITS == 32:
        return Mapping(size, MAP_FIXED_NOREPLACE, LOW_ADDRESS)
    return Mapping(size, MAP_32BIT)


HIGH_ADDRESS = 0x90000000


def map_high(size, address=HIGH_ADDRESS):
    """Memory at `address` in [2**31, 2**32): passed as a negative 32-bit address."""
    return Mapping(size, MAP_FIXED_NOREPLACE, address)


def signed32(address):
    """The 32-bit address as the signed value a 32-bit script would pass."""
    return address - (1 << 32) if address >= (1 << 31) else address


class Image(object):
    """A caller-owned pixel buffer in ordinary (64-bit) memory."""

    def __init__(self, rows, cols, pixels=None, spare=0):
        self.rows, self.cols = rows, cols
        count = max(rows * cols, 0)
        self.buffer = (ctypes.c_ubyte * (count + spare + 1))()
        if pixels is not None:
            for i, value in enumerate(pixels):
                self.buffer[i] = value
        self.address = ctypes.addressof(self.buffer)

    def pixels(self, count=None):
        return list(self.buffer[:max(self.rows * self.cols, 0) if count is None else count])

    def args(self):
        return (self.address, self.rows, self.cols)


class MappedImage(object):
    """An image written into a Mapping at `offset`, the rest of the mapping
    filled with SENTINEL. The module is given `address`: by default the
    pixels' real address, or another form of it (say its signed32 value)."""

    SENTINEL = 0xA5

    def __init__(self, mapping, rows, cols, pixels, offset=0, address=None):
        self.mapping, self.offset = mapping, offset
        self.rows, self.cols = rows, cols
        self.count = max(rows * cols, 0)
        mapping.write(0, [self.SENTINEL] * mapping.size)
        mapping.write(offset, pixels)
        self.address = mapping.address + offset if address is None else address

    def pixels(self):
        return list(self.mapping.bytes(self.offset, self.count))

    def outside(self):
        """The mapping's bytes other than the pixels."""
        everything = self.mapping.bytes(0, self.mapping.size)
        return list(everything[:self.offset] + everything[self.offset + self.count:])

    def args(self):
        return (self.address, self.rows, self.cols)


def image_arguments(images):
    """The flat (address, rows, cols, ...) arguments of the given images."""
    flat = ()
    for image in images:
        flat += image.args()
    return flat


def call(name, a, b=None, extra=None):
    """Calls method `name` on image args tuple `a` (and `b` for the two-image
    methods, `a` again when b is None) with `extra` or its valid values."""
    images = tuple(a) + (tuple(a if b is None else b) if name in TWO_IMAGE_METHODS else ())
    return getattr(veskdll, name)(*(images + tuple(valid_values(BY_NAME[name]) if extra is None else extra)))


# What each two-image call makes of a pixel x of image a and the pixel y of b
# at the same place, by method: (arguments after the images, model). Op has
# one per operation name.
_PIXEL_MODELS = {
    "Add": [((), lambda x, y: min(255, x + y))],
    "Subtract": [((), lambda x, y: max(0, x - y))],
    "SubtractEx": [((), lambda x, y: abs(x - y))],
    "Op": [(("or",), lambda x, y: x | y), (("xor",), lambda x, y: x ^ y), (("and",), lambda x, y: x & y)],
}
# Every two-image call the tests make: (method, arguments after the images, model).
COMBINATIONS = [(name, extra, model) for name in TWO_IMAGE_METHODS for extra, model in _PIXEL_MODELS[name]]


def process_status_kib(field):
    """A size from /proc/self/status, such as "VmRSS" or "VmSize", in KiB."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s in /proc/self/status" % field)


def another_thread_runs_during(call, attempts=20):
    """Whether a ticker thread runs in the middle third of call(), in one of
    several attempts (a loaded machine may not schedule it during one):
    holding the interpreter lock, a call lets it run at most
    before it starts or after it ends. Returns (ran, seconds of the last call)."""
    import threading
    import time
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.time())

    if hasattr(sys, "setswitchinterval"):
        sys.setswitchinterval(0.001)
    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        for _ in range(attempts):
            started = time.time()
            call()
            ended = time.time()
            third = (ended - started) / 3
            if any(started + third <= t <= ended - third for t in list(ticks)):
                return True, ended - started
        return False, ended - started
    finally:
        stop.set()
        ticker.join()

