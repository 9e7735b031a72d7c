"""Counting what repeated runs of an operation leave allocated.

`block_growth` counts the interpreter's allocated blocks over one window, a quick check
for the unit tests. `measure` watches more over two windows, for the leak tests of
every public operation: the reference counts of the objects the operation touches, the
memory traced by tracemalloc, the bytes in use in the C heap (glibc's mallinfo2, where
available) and the resident set size.
"""

from __future__ import annotations

import ctypes
import gc
import os
import sys
import tracemalloc
from dataclasses import dataclass
from typing import Callable

__all__ = ["UNDER_ASAN", "WARMUP", "Growth", "block_growth", "heap_in_use", "measure", "rss"]

# Calls of the operation before `measure` watches, to reach a steady state.
WARMUP = 300


def block_growth(run, *, rounds: int, warmup: int = 0) -> int:
    """Allocated blocks gained over `rounds` calls of `run`, counted after
    `warmup` calls so that the interpreter's own caches have settled."""
    for _ in range(warmup):
        run()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(rounds):
        run()
    gc.collect()
    return sys.getallocatedblocks() - before


class _Mallinfo2(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
                 "uordblks", "fordblks", "keepcost")]


UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")


def _heap_reader():
    if not sys.platform.startswith("linux") or UNDER_ASAN:
        return None
    try:
        libc = ctypes.CDLL(None)
        fn = libc.mallinfo2
    except (OSError, AttributeError):
        return None
    fn.restype = _Mallinfo2

    def read():
        info = fn()
        return info.uordblks + info.hblkhd

    return read


heap_in_use = _heap_reader()


def rss() -> int:
    try:
        with open("/proc/self/statm") as fh:
            return int(fh.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    except OSError:
        return 0


@dataclass
class Growth:
    refs: list
    traced: int
    heap: int
    rss: int


def _settle():
    # The interpreter's method cache keeps the names it was asked for, and some lookups
    # (a match statement's class pattern, for one) make a new name string each time.
    sys._clear_type_cache()
    gc.collect()


def _window(op, objects, rounds):
    _settle()
    refs0 = [sys.getrefcount(o) for o in objects]
    traced0 = tracemalloc.get_traced_memory()[0]
    heap0 = heap_in_use() if heap_in_use else 0
    rss0 = rss()
    for _ in range(rounds):
        op()
    _settle()
    heap1 = heap_in_use() if heap_in_use else 0
    traced1 = tracemalloc.get_traced_memory()[0]
    refs1 = [sys.getrefcount(o) for o in objects]
    rss1 = rss()
    return Growth([b - a for a, b in zip(refs0, refs1)], traced1 - traced0, heap1 - heap0,
                  rss1 - rss0)


def measure(op: Callable[[], object], objects, rounds: int) -> Growth:
    """The growth over `rounds` calls, after `WARMUP` calls, in the smaller of two windows one after the other:
    a leak grows in both, while caches of the interpreter and of the allocator that fill
    up once (they exist) grow in the first only."""
    tracemalloc.start()
    try:
        for _ in range(WARMUP):
            op()
        first = _window(op, objects, rounds)
        second = _window(op, objects, rounds)
    finally:
        tracemalloc.stop()
    return Growth([min(a, b) for a, b in zip(first.refs, second.refs)],
                  min(first.traced, second.traced), min(first.heap, second.heap),
                  min(first.rss, second.rss))
