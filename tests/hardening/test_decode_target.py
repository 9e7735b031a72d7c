"""The fuzzer's invariants over its seed corpus and over cheap mutations of it.

This keeps the harness working between fuzzing runs, and puts the same inputs through
the sanitizer run of the test suite.
"""

import os
import random

import pytest

from hardening import _decode_target
from hardening._config import EXAMPLES

SEEDS = os.path.join(os.path.dirname(__file__), "..", "..", "fuzz", "seeds")


def seeds():
    return sorted(os.listdir(SEEDS))


def read(name):
    with open(os.path.join(SEEDS, name), "rb") as fh:
        return fh.read()


@pytest.mark.parametrize("name", seeds())
def test_seed(name):
    _decode_target.check(read(name))


def mutate(rng, data: bytes, others) -> bytes:
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        op = rng.randrange(6)
        if op == 0 and len(data) > 1:
            i = rng.randrange(1, len(data))
            data[i] ^= 1 << rng.randrange(8)
        elif op == 1 and len(data) > 1:
            del data[rng.randrange(1, len(data)):]
        elif op == 2:
            i = rng.randrange(1, len(data) + 1)
            data[i:i] = bytes([rng.choice([0x00, 0x7F, 0x80, 0xFF, 0x0B, 0x0C, 0x08, 0x12])])
        elif op == 3 and len(data) > 2:
            i = rng.randrange(1, len(data))
            j = rng.randrange(i, len(data))
            data[i:i] = data[i:j + 1]
        elif op == 4:
            data += rng.choice(others)[1:]
        else:
            data[0] = rng.randrange(32)
    return bytes(data)


def test_mutated_seeds():
    corpus = [read(n) for n in seeds()]
    rng = random.Random(99)
    for _ in range(EXAMPLES * 50):
        _decode_target.check(mutate(rng, rng.choice(corpus), corpus))
