"""Counting what repeated runs of an operation leave allocated."""

import gc
import sys

__all__ = ["block_growth"]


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
