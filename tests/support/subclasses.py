"""Plain subclasses of built-in value types, for the checks that must accept
subclasses as well as the exact types."""

__all__ = ["ByteArraySub", "BytesSub", "FloatSub", "IntSub", "NoAppendList", "StrSub"]


class IntSub(int):
    pass


class FloatSub(float):
    pass


class StrSub(str):
    pass


class BytesSub(bytes):
    pass


class ByteArraySub(bytearray):
    pass


class NoAppendList(list):
    """A list whose `append` fails the test: code that fills it must use the
    list itself, not the method a subclass may override."""

    def append(self, item):  # pragma: no cover - must not run
        raise AssertionError("append called")
