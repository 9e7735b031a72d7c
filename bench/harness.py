"""What the main process and the pure-Python peer share: preparing a side
for a workload, choosing the cases to run, describing the machine."""

from __future__ import annotations

import fnmatch
import os
import platform
import subprocess
import sys
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterable, Optional, Sequence


@dataclass
class Prepared:
    side: Any
    cls: type
    decoded: Any
    builder: Callable[[], Any]
    reader: Callable[[Any], None]
    cases: Dict[str, tuple]
    results: Dict[str, Any]


def prepare(side, workload, data: bytes) -> Prepared:
    cls = side.message_class(workload.message)
    decoded = side.parse(cls, data)
    builder = workload.builder(side, decoded)
    reader = side.make_reader(cls)
    return Prepared(side=side, cls=cls, decoded=decoded, builder=builder, reader=reader,
                    cases=side.cases(cls, data, decoded, builder, reader),
                    results=side.results_of(cls, decoded, builder))


def selected(workload: str, operation: str, patterns: Optional[Sequence[str]]) -> bool:
    """Whether `workload/operation` matches one of the patterns: shell-style
    wildcards, or a plain word matching the workload or the operation."""
    if not patterns:
        return True
    key = f"{workload}/{operation}"
    for p in patterns:
        if any(ch in p for ch in "*?["):
            if fnmatch.fnmatchcase(key, p):
                return True
        elif p in (workload, operation, key):
            return True
    return False


def any_selected(workload: str, operations: Iterable[str], patterns) -> bool:
    return any(selected(workload, op, patterns) for op in operations)


def _cpu_model() -> str:
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as fh:
            for line in fh:
                if line.lower().startswith(("model name", "hardware", "cpu model")):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    if sys.platform == "darwin":
        try:
            return subprocess.run(["sysctl", "-n", "machdep.cpu.brand_string"], capture_output=True,
                                  text=True, check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            pass
    return platform.processor() or "unknown"


def machine_info() -> Dict[str, Any]:
    import google.protobuf
    from google.protobuf.internal import api_implementation
    return {
        "python": platform.python_version(),
        "python_implementation": platform.python_implementation(),
        "python_build": " ".join(platform.python_build()),
        "python_compiler": platform.python_compiler(),
        "executable": sys.executable,
        "platform": platform.platform(),
        "machine": platform.machine(),
        "cpu": _cpu_model(),
        "cpu_count": os.cpu_count(),
        "protobuf": google.protobuf.__version__,
        "protobuf_backend": api_implementation.Type(),
    }
