"""Wire-format bytes built by hand, for the decoder and encoder tests."""

from __future__ import annotations

__all__ = ["end_of_buffer", "h", "ld", "tag", "varint", "vr"]


def h(text: str) -> bytes:
    """Bytes from hex text (spaces allowed)."""
    return bytes.fromhex(text)


def varint(n: int) -> bytes:
    """Shortest varint of n; negative numbers as their 64-bit two's complement."""
    n &= (1 << 64) - 1
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def tag(number: int, wire_type: int) -> bytes:
    return varint((number << 3) | wire_type)


def ld(number: int, payload: bytes) -> bytes:
    """A length-delimited record."""
    return tag(number, 2) + varint(len(payload)) + payload


def vr(number: int, value: int) -> bytes:
    """A varint record."""
    return tag(number, 0) + varint(value)


def end_of_buffer(needed: int, available: int) -> str:
    """The decoder's text for input that ends inside a value."""
    return f"unexpected end of buffer: needed {needed} bytes but only {available} available"
