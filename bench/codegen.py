"""Straight-line reader functions generated from a schema: per message type
one function that touches every field the way hand-written code would, and
calls the function of a nested type for every nested message it holds."""

from __future__ import annotations

import keyword
from typing import Callable, Dict, List


def attr(obj: str, name: str) -> str:
    """Attribute access in source form; names that are keywords go through getattr."""
    if name.isidentifier() and not keyword.iskeyword(name):
        return f"{obj}.{name}"
    return f"getattr({obj}, {name!r})"


class ReaderModule:
    """Collects one function per message type, then compiles them together."""

    def __init__(self) -> None:
        self._names: Dict[object, str] = {}
        self._bodies: List[str] = []
        self._pending: List[tuple] = []

    def function_for(self, key: object, lines_of: Callable[[object], List[str]], what: object) -> str:
        """Name of the function reading `what`; `lines_of(what)` gives its body
        and is called once, after the current function is done."""
        name = self._names.get(key)
        if name is None:
            name = f"read_{len(self._names)}"
            self._names[key] = name
            self._pending.append((name, lines_of, what))
        return name

    def compile(self) -> Dict[str, Callable]:
        while self._pending:
            name, lines_of, what = self._pending.pop()
            body = lines_of(what) or ["pass"]
            self._bodies.append(f"def {name}(m):\n" + "".join(f"    {line}\n" for line in body))
        namespace: Dict[str, object] = {}
        exec(compile("\n".join(self._bodies), "<bench readers>", "exec"), namespace)
        return {key: namespace[name] for key, name in self._names.items()}

    @property
    def source(self) -> str:
        return "\n".join(self._bodies)
