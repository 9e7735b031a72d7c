"""pytest plugin: which test reaches which error of the extension.

    python -m pytest -p hardening._error_coverage [TESTS]

watches every exception that passes through a Python frame while the tests run, matches
its class and text (and notes) against the table below, and prints, at the end, each
error with the first tests that met it, and the errors that no test met. With
TESSARO_ERROR_COVERAGE_OUT=FILE it also writes the table there as Markdown.

Only the main thread is watched; line events are turned off, so the cost is one Python
call per frame.
"""

from __future__ import annotations

import os
import re
import sys

NUM = r"-?\d+"


def _mismatch(expected: str) -> str:
    return rf"('\S+' object|'None') is not an instance of '{re.escape(expected)}'"


# (area, exception class, text pattern, required note or None)
ERRORS = [
    # decoding
    ("decoding", "ValueError", r"invalid varint", None),
    ("decoding", "ValueError", rf"unexpected end of buffer: needed {NUM} bytes but only {NUM} available", None),
    ("decoding", "ValueError", r"invalid field number: 0", None),
    ("decoding", "ValueError", r"invalid wire type: [67]", None),
    ("decoding", "RecursionError", r"exceeded maximum recursion depth 100 while parsing message", None),
    ("decoding", "RecursionError", rf"exceeded maximum recursion depth 100 while skipping field {NUM}", None),
    ("decoding", "ValueError", rf"Unexpected end group tag for field {NUM}", None),
    ("decoding", "ValueError", r"Unterminated group in unknown field", None),
    ("decoding", "ValueError", r"unterminated group", None),
    ("decoding", "ValueError", rf"mismatched group end tag: expected {NUM}, got {NUM}", None),
    ("decoding", "UnicodeDecodeError", r"'utf-8' codec can't decode .*", None),
    ("decoding", "TypeError", _mismatch("bytes | bytearray"), "while processing 'data'"),
    ("decoding", "TypeError", _mismatch("bool"), "while processing 'ignore_unknown_fields'"),
    ("decoding", "TypeError", r"from_binary\(\) missing 1 required positional argument: 'data'", None),
    ("decoding", "TypeError", r"_merge_from_binary\(\) missing 1 required positional argument: '\w+'", None),
    ("decoding", "AttributeError", r"type object '\S+' has no attribute '_ext_marshaler'", None),
    # encoding
    ("encoding", "TypeError", _mismatch("bool"), "while processing 'write_unknown_fields'"),
    ("encoding", "TypeError", r"expected <class '[^']+'>, got '<class '[^']+'>'", None),
    ("encoding", "TypeError", r"expected Oneof, got '<class '[^']+'>'", None),
    ("encoding", "ValueError", r"unknown oneof field '.*'", None),
    ("encoding", "ValueError", r"cannot encode \S+ to binary: required field not set", None),
    ("encoding", "IndexError", r"list index out of range", None),
    ("encoding", "TypeError", r"expected int, got <class '[^']+'>", None),
    ("encoding", "TypeError", r"expected float, got <class '[^']+'>", None),
    ("encoding", "TypeError", r"expected bool, got <class '[^']+'>", None),
    ("encoding", "TypeError", r"expected string, got <class '[^']+'>", None),
    ("encoding", "TypeError", r"expected bytes, got <class '[^']+'>", None),
    ("encoding", "OverflowError", r"value .+ out of range for int32", None),
    ("encoding", "OverflowError", r"value .+ out of range for int64", None),
    ("encoding", "OverflowError", r"value .+ out of range for uint32", None),
    ("encoding", "OverflowError", r"value .+ out of range for uint64", None),
    ("encoding", "OverflowError", r"value -?\d+ out of range for float32", None),
    ("encoding", "OverflowError", r"(Python )?int too (big|large) to convert.*", None),
    ("encoding", "OverflowError", r"can't convert negative (int|value) to unsigned.*", None),
    ("encoding", "ValueError", rf"invalid enum value {NUM} for enum '.*'", None),
    ("encoding", "TypeError", r"'\S+' object cannot be interpreted as an integer", None),
    ("encoding", "UnicodeEncodeError", r"'utf-8' codec can't encode .*", None),
    # copy and merge
    ("copy and merge", "TypeError", r"invalid source message type, expected \S+, got \S+", None),
    ("copy and merge", "TypeError", _mismatch("NativeMessage"), "while processing 'source'"),
    ("copy and merge", "TypeError", _mismatch("bool"), "while processing 'ignore_unknown_fields'"),
    ("copy and merge", "TypeError", r"_merge_from\(\) missing 1 required positional argument: '\w+'", None),
    ("copy and merge", "TypeError", r"_merge_from\(\) takes 2 positional arguments but \d+ were given", None),
    ("copy and merge", "TypeError", r"_merge_from\(\) got multiple values for argument '\w+'", None),
    ("copy and merge", "TypeError", r"__deepcopy__\(\) missing 1 required positional argument: '_memo'", None),
    ("copy and merge", "*", r"dictionary changed size during iteration", None),
    ("copy and merge", "*", r"dictionary keys changed during iteration", None),
    # descriptor reading
    ("descriptor reading", "ValueError", r"invalid field descriptor", None),
    ("descriptor reading", "ValueError", rf"invalid presence: {NUM}", None),
    ("descriptor reading", "ValueError", r"invalid field value type", None),
    ("descriptor reading", "ValueError", r"invalid list element type", None),
    ("descriptor reading", "ValueError", r"invalid map value type", None),
    ("descriptor reading", "ValueError", rf"invalid scalar type: {NUM}", None),
    ("descriptor reading", "ValueError", r"enum must have at least one value", None),
    ("descriptor reading", "KeyError", r"'default value specified for unknown field .*'", None),
    ("descriptor reading", "OverflowError", r"out of range integral type conversion attempted", None),
    ("descriptor reading", "TypeError", r"unhashable type: '\w+'", None),
    # type mismatches, wherever they arise
    ("type mismatch", "TypeError", _mismatch("type"), None),
    ("type mismatch", "TypeError", _mismatch("list"), None),
    ("type mismatch", "TypeError", _mismatch("dict"), None),
    ("type mismatch", "TypeError", _mismatch("int"), None),
    ("type mismatch", "TypeError", _mismatch("str"), None),
    ("type mismatch", "TypeError", _mismatch("bool"), None),
    ("type mismatch", "TypeError", _mismatch("bytes"), None),
    ("type mismatch", "TypeError", _mismatch("NativeMessage"), None),
    ("type mismatch", "TypeError", _mismatch("MessageMarshaler"), None),
    ("type mismatch", "TypeError", _mismatch("DescMessage"), None),
    ("type mismatch", "TypeError", _mismatch("DescEnum"), None),
    ("boolean rule", "TypeError", r"object of type '\S+' does not define a '__bool__' conversion", None),
]

_COMPILED = [(area, cls, re.compile(text), note, text) for area, cls, text, note in ERRORS]
MAX_TESTS = 3

_hits: dict = {i: [] for i in range(len(ERRORS))}
_current = [None]


def _record(exc) -> None:
    # One exception passes through several frames; the test is noted once per error.
    try:
        text = str(exc) if not isinstance(exc, KeyError) else repr(exc.args[0]) if exc.args else ""
    except Exception:  # noqa: BLE001 - an unprintable exception matches nothing
        return
    names = {c.__name__ for c in type(exc).__mro__}
    notes = getattr(exc, "__notes__", None) or ()
    for i, (_, cls, pattern, note, _) in enumerate(_COMPILED):
        if cls != "*" and cls not in names:
            continue
        if not pattern.fullmatch(text):
            continue
        if note is not None and note not in notes:
            continue
        hit = _hits[i]
        if len(hit) < MAX_TESTS and _current[0] is not None and _current[0] not in hit:
            hit.append(_current[0])


def _local(frame, event, arg):
    if event == "exception":
        _record(arg[1])
    return _local


def _global(frame, event, arg):
    frame.f_trace_lines = False
    return _local


def pytest_runtest_setup(item):
    _current[0] = item.nodeid
    sys.settrace(_global)


def pytest_runtest_teardown(item):
    sys.settrace(None)
    _current[0] = None


def pytest_runtest_call(item):
    _current[0] = item.nodeid
    sys.settrace(_global)


def table() -> str:
    lines = ["| area | exception | text | reached by |", "|---|---|---|---|"]
    for i, (area, cls, text, note) in enumerate(ERRORS):
        shown = text.replace("|", "\\|") + (f" (note: {note})" if note else "")
        tests = "<br>".join(_hits[i]) if _hits[i] else "**not reached**"
        lines.append(f"| {area} | {cls} | `{shown}` | {tests} |")
    return "\n".join(lines)


def pytest_terminal_summary(terminalreporter):
    sys.settrace(None)
    missing = [ERRORS[i] for i, h in _hits.items() if not h]
    terminalreporter.section("error coverage")
    terminalreporter.write_line(f"{len(ERRORS) - len(missing)} of {len(ERRORS)} errors reached")
    for area, cls, text, note in missing:
        terminalreporter.write_line(f"not reached: [{area}] {cls} {text} {note or ''}")
    out = os.environ.get("TESSARO_ERROR_COVERAGE_OUT")
    if out:
        with open(out, "w") as fh:
            fh.write(table() + "\n")
