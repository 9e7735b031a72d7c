"""Plain subclasses of built-in value types, for the checks that must accept
subclasses as well as the exact types."""

__all__ = ["ByteArraySub", "BytesSub", "FloatSub", "IntSub", "StrSub"]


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
