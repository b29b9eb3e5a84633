"""Pixel memory placed right against an inaccessible page.

A GuardedRegion is `size` bytes inside readable pages that lie between two
inaccessible pages. The region either ends exactly where the upper
inaccessible page begins (at_end) or starts right after the lower one, so a
read or write just past that edge faults. The readable bytes around the
region hold a fill pattern, so a stray write on the other side shows too.
A PlainRegion is the same region in ordinary memory, for comparing results.
"""
import ctypes

from support import Mapping, PAGE, PROT_NONE, map_high, signed32


_PATTERN = bytearray((7 * i + 3) & 0xFF for i in range(1 << 16))


def fill_pattern(count):
    return _PATTERN[:count] if count <= len(_PATTERN) else bytearray((7 * i + 3) & 0xFF for i in range(count))


class GuardedRegion(object):
    def __init__(self, size, at_end, high=False):
        self.size = size
        self.readable = max(PAGE, (size + PAGE - 1) // PAGE * PAGE)
        total = self.readable + 2 * PAGE
        self.mapping = map_high(total) if high else Mapping(total)
        self.high = high
        self.mapping.protect(0, PAGE, PROT_NONE)
        self.mapping.protect(PAGE + self.readable, PAGE, PROT_NONE)
        self.mapping.write(PAGE, fill_pattern(self.readable))
        self.start = PAGE + (self.readable - size if at_end else 0)

    def address(self, offset=0):
        """The address of byte `offset` of the region, as a script passes it."""
        address = self.mapping.address + self.start + offset
        return signed32(address) if self.high else address

    def write(self, data):
        self.mapping.write(self.start, data)

    def read(self):
        return self.mapping.bytes(self.start, self.size)

    def surroundings(self):
        """The readable bytes outside the region: (before, after)."""
        before = self.mapping.bytes(PAGE, self.start - PAGE)
        after = self.mapping.bytes(self.start + self.size, PAGE + self.readable - self.start - self.size)
        return before, after

    def untouched_surroundings(self):
        pattern = fill_pattern(self.readable)
        offset = self.start - PAGE
        return self.surroundings() == (pattern[:offset], pattern[offset + self.size:])

    def close(self):
        self.mapping.close()


class PlainRegion(object):
    def __init__(self, size):
        self.size = size
        self.buffer = (ctypes.c_ubyte * (size + 1))()

    def address(self, offset=0):
        return ctypes.addressof(self.buffer) + offset

    def write(self, data):
        ctypes.memmove(self.buffer, bytes(bytearray(data)), len(data))

    def read(self):
        return bytearray(self.buffer[:self.size])

    def close(self):
        pass


class View(object):
    """An image at byte `offset` of a region."""

    def __init__(self, region, offset, rows, cols):
        self.region, self.offset, self.rows, self.cols = region, offset, rows, cols

    def args(self):
        return (self.region.address(self.offset), self.rows, self.cols)
