"""The note an argument error carries on interpreters that have notes."""

import sys

__all__ = ["HAS_NOTES", "assert_param_note"]

HAS_NOTES = sys.version_info >= (3, 11)


def assert_param_note(exc: BaseException, name: str) -> None:
    """On 3.11 and later the error's notes are exactly the one naming the
    parameter `name`; earlier interpreters have no notes to check."""
    if HAS_NOTES:
        got = getattr(exc, "__notes__", [])
        assert got == [f"while processing '{name}'"], got
