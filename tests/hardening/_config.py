"""Bounds of the hardening tests, set from the environment.

TESSARO_HYPOTHESIS_EXAMPLES: examples per property test (CI sets a small number, a
long local run a large one). TESSARO_STRESS_SECONDS: running time of each thread test.
TESSARO_LEAK_ROUNDS: calls per measuring window in the leak tests.
"""

import os

from hypothesis import HealthCheck, settings

EXAMPLES = int(os.environ.get("TESSARO_HYPOTHESIS_EXAMPLES", "60"))
STRESS_SECONDS = float(os.environ.get("TESSARO_STRESS_SECONDS", "2"))
LEAK_ROUNDS = int(os.environ.get("TESSARO_LEAK_ROUNDS", "3000"))

PROPERTY = settings(
    max_examples=EXAMPLES,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large,
                           HealthCheck.filter_too_much],
)
