"""A careful timeit loop: statements compiled by timeit (no wrapper call
per iteration), the number of loops ranged automatically, several repeats,
garbage collection off while a repeat runs (timeit does that), and the
median of the per-call times.

`measure_group` times the sides of one comparison in turns, repeat by
repeat, so that a slow drift of the machine hits every side alike.
"""

from __future__ import annotations

import gc
import statistics
import timeit
from dataclasses import dataclass
from typing import Dict, Mapping, Tuple


@dataclass(frozen=True)
class Settings:
    # Wall time one repeat should take at least.
    target_seconds: float
    repeats: int
    warmup_calls: int


FULL = Settings(target_seconds=0.2, repeats=7, warmup_calls=20)
QUICK = Settings(target_seconds=0.005, repeats=2, warmup_calls=2)


@dataclass
class Timing:
    median: float  # seconds per call
    minimum: float
    number: int  # calls per repeat
    repeats: int
    spread: float  # (max - min) / median over the repeats

    def as_json(self) -> dict:
        return {"median_s": self.median, "min_s": self.minimum, "loops": self.number,
                "repeats": self.repeats, "spread": self.spread}


# stmt, namespace
Case = Tuple[str, Mapping[str, object]]


def _timer(case: Case) -> timeit.Timer:
    stmt, namespace = case
    return timeit.Timer(stmt, globals=dict(namespace))


def _calibrate(timer: timeit.Timer, settings: Settings) -> int:
    number = 1
    while True:
        elapsed = timer.timeit(number)
        if elapsed >= settings.target_seconds:
            return number
        if elapsed <= 0:
            number *= 10
            continue
        # Aim a little above the target so that the next try normally ends it.
        guess = int(number * 1.2 * settings.target_seconds / elapsed) + 1
        number = max(number + 1, min(guess, number * 100))


def measure_group(cases: Mapping[str, Case], settings: Settings) -> Dict[str, Timing]:
    """Time each named case; the repeats of the cases alternate."""
    timers = {name: _timer(case) for name, case in cases.items()}
    for timer in timers.values():
        timer.timeit(settings.warmup_calls)
    gc.collect()
    numbers = {name: _calibrate(timer, settings) for name, timer in timers.items()}
    samples: Dict[str, list] = {name: [] for name in timers}
    names = list(timers)
    for r in range(settings.repeats):
        # Alternate the order as well, so no side always runs right after the other.
        order = names if r % 2 == 0 else names[::-1]
        for name in order:
            gc.collect()
            samples[name].append(timers[name].timeit(numbers[name]) / numbers[name])
    result = {}
    for name, values in samples.items():
        median = statistics.median(values)
        result[name] = Timing(median=median, minimum=min(values), number=numbers[name],
                              repeats=len(values),
                              spread=(max(values) - min(values)) / median if median else 0.0)
    return result


def measure(case: Case, settings: Settings) -> Timing:
    return measure_group({"only": case}, settings)["only"]
