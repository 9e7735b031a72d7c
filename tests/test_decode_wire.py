"""Decoding scalars, varints, tags and lengths from hand-made wire bytes."""

import math
import struct

import pytest

from support.messages import F, ScalarType, make_message
from support.wire import end_of_buffer, ld, tag, varint, vr


# --- scalar values ---------------------------------------------------------

ST = ScalarType

# One message with one implicit field per scalar type, numbered by type code.
Scalars = make_message("Scalars", [F.scalar(f"f{int(t)}", int(t), t) for t in ScalarType])

TEN_BYTE_MINUS_ONE = b"\xff" * 9 + b"\x01"

SCALAR_CASES = [
    # (type, payload after the tag, expected value)
    (ST.INT32, varint(150), 150),
    (ST.INT32, TEN_BYTE_MINUS_ONE, -1),
    (ST.INT32, b"\xff\xff\xff\xff\x0f", -1),
    (ST.INT32, varint(1 << 31), -(1 << 31)),
    (ST.INT32, varint((1 << 32) + 7), 7),
    (ST.UINT32, varint((1 << 32) + 5), 5),
    (ST.UINT32, varint((1 << 32) - 1), (1 << 32) - 1),
    (ST.INT64, varint(1 << 63), -(1 << 63)),
    (ST.INT64, TEN_BYTE_MINUS_ONE, -1),
    (ST.UINT64, TEN_BYTE_MINUS_ONE, (1 << 64) - 1),
    (ST.UINT64, b"\x80\x00", 0),
    (ST.BOOL, varint(1 << 32), True),
    (ST.BOOL, b"\x80\x00", False),
    (ST.BOOL, varint(1), True),
    (ST.SINT32, varint(0), 0),
    (ST.SINT32, varint(1), -1),
    (ST.SINT32, varint(2), 1),
    (ST.SINT32, varint(3), -2),
    (ST.SINT32, varint(4294967294), 2147483647),
    (ST.SINT32, varint(4294967295), -2147483648),
    (ST.SINT32, varint((1 << 32) + 3), -2),
    (ST.SINT64, varint((1 << 64) - 2), (1 << 63) - 1),
    (ST.SINT64, varint((1 << 64) - 1), -(1 << 63)),
    (ST.SINT64, varint(3), -2),
    (ST.FIXED32, struct.pack("<I", 0xFFFFFFFF), 0xFFFFFFFF),
    (ST.SFIXED32, struct.pack("<i", -5), -5),
    (ST.FIXED64, struct.pack("<Q", (1 << 64) - 1), (1 << 64) - 1),
    (ST.SFIXED64, struct.pack("<q", -(1 << 63)), -(1 << 63)),
    (ST.FLOAT, struct.pack("<f", 0.1), 0.10000000149011612),
    (ST.FLOAT, struct.pack("<f", -2.5), -2.5),
    (ST.DOUBLE, struct.pack("<d", 0.1), 0.1),
    (ST.DOUBLE, struct.pack("<d", -0.0), -0.0),
    (ST.STRING, varint(5) + "héllo".encode()[:5], "héll"),
    (ST.STRING, varint(0), ""),
    (ST.STRING, varint(4) + "😀".encode(), "😀"),
    (ST.BYTES, varint(3) + b"\x00\xff\x80", b"\x00\xff\x80"),
    (ST.BYTES, varint(0), b""),
]


def wire_type_of(t: ScalarType) -> int:
    if t in (ST.DOUBLE, ST.FIXED64, ST.SFIXED64):
        return 1
    if t in (ST.FLOAT, ST.FIXED32, ST.SFIXED32):
        return 5
    if t in (ST.STRING, ST.BYTES):
        return 2
    return 0


@pytest.mark.parametrize("stype, payload, expected", SCALAR_CASES,
                         ids=[f"{c[0].name}-{i}" for i, c in enumerate(SCALAR_CASES)])
def test_scalar_values(stype, payload, expected):
    m = Scalars.from_binary(tag(int(stype), wire_type_of(stype)) + payload)
    got = getattr(m, f"f{int(stype)}")
    assert type(got) is type(expected)
    assert got == expected
    if isinstance(expected, float):
        assert math.copysign(1.0, got) == math.copysign(1.0, expected)
    assert m._unknown_fields is None


def test_float_keeps_nan_and_infinity():
    m = Scalars.from_binary(tag(2, 5) + struct.pack("<f", float("inf")) +
                            tag(1, 1) + struct.pack("<d", float("nan")))
    assert m.f2 == float("inf")
    assert math.isnan(m.f1)


def test_bool_results_are_the_interpreters_objects():
    assert Scalars.from_binary(vr(8, 7)).f8 is True
    assert Scalars.from_binary(vr(8, 0)).f8 is False


def test_long_varint_fast_path_matches_slow_path():
    # The same ten-byte varint decodes alike with plenty of input behind it and at the end.
    tail = vr(5, 1)
    m = Scalars.from_binary(tag(4, 0) + TEN_BYTE_MINUS_ONE + tail)
    assert m.f4 == (1 << 64) - 1 and m.f5 == 1
    assert Scalars.from_binary(tag(4, 0) + TEN_BYTE_MINUS_ONE).f4 == (1 << 64) - 1


# --- malformed scalars -------------------------------------------------------

MALFORMED = [
    # (input, exception, text)
    (tag(5, 0) + b"\xff" * 9 + b"\x02", ValueError, "invalid varint"),
    (tag(5, 0) + b"\xff" * 10 + b"\x01", ValueError, "invalid varint"),
    (tag(5, 0) + b"\xff" * 10 + b"\x01" + vr(1, 1) * 3, ValueError, "invalid varint"),
    (tag(5, 0) + b"\x80", ValueError, "invalid varint"),
    (tag(5, 0), ValueError, "invalid varint"),
    (tag(1, 1) + b"\x00" * 7, ValueError, end_of_buffer(8, 7)),
    (tag(2, 5) + b"\x00" * 3, ValueError, end_of_buffer(4, 3)),
    (tag(7, 5), ValueError, end_of_buffer(4, 0)),
    (tag(9, 2) + varint(5) + b"abcd", ValueError, end_of_buffer(5, 4)),
    (tag(12, 2) + varint(1 << 40), ValueError, end_of_buffer(1 << 40, 0)),
    (tag(12, 2) + b"\xff" * 9 + b"\x01", ValueError, end_of_buffer((1 << 64) - 1, 0)),
    (tag(9, 2) + b"\x85", ValueError, "invalid varint"),
]


@pytest.mark.parametrize("data, exc, text", MALFORMED)
def test_malformed_scalars(data, exc, text):
    with pytest.raises(exc) as info:
        Scalars.from_binary(data)
    assert type(info.value) is exc
    assert str(info.value) == text


def test_invalid_utf8_raises_the_interpreters_error():
    with pytest.raises(UnicodeDecodeError):
        Scalars.from_binary(ld(9, b"\xc3\x28"))


# --- tags ------------------------------------------------------------------

TAGS = [
    (b"\x88\x00" + b"\x05", 5),               # padded to two bytes
    (b"\x88\x80\x80\x80\x00" + b"\x05", 5),   # padded to five bytes
]


Int = make_message("Int", [F.int32("a", 1)])


@pytest.mark.parametrize("data, value", TAGS)
def test_padded_tags(data, value):
    m = Int.from_binary(data)
    assert m.a == value and m._unknown_fields is None


TAG_ERRORS = [
    (b"\x88\x80\x80\x80\x80\x00", ValueError, "invalid varint"),  # six bytes
    (b"\xff\xff\xff\xff\x1f", ValueError, "invalid varint"),      # 2**32 or more
    (b"\xff\xff\xff\xff\x0f", ValueError, "invalid wire type: 7"),  # 4294967295
    (b"\x88", ValueError, "invalid varint"),
    (b"\x00", ValueError, "invalid field number: 0"),
    (b"\x07", ValueError, "invalid field number: 0"),
    (b"\x80\x00", ValueError, "invalid field number: 0"),
    (tag(1, 7), ValueError, "invalid wire type: 7"),
    (tag(3, 6), ValueError, "invalid wire type: 6"),
    (tag(20, 6), ValueError, "invalid wire type: 6"),
    (tag(9, 4), ValueError, "Unexpected end group tag for field 9"),
]


@pytest.mark.parametrize("data, exc, text", TAG_ERRORS)
def test_tag_errors(data, exc, text):
    with pytest.raises(exc) as info:
        Scalars.from_binary(data)
    assert str(info.value) == text


def test_empty_input_gives_the_template():
    m = Scalars.from_binary(b"")
    assert m == Scalars()
    assert m._present == [] and m._unknown_fields is None


def test_later_record_replaces_earlier():
    m = Scalars.from_binary(vr(5, 1) + ld(9, b"a") + vr(5, 2) + ld(9, b"b"))
    assert (m.f5, m.f9) == (2, "b")


def test_decoded_message_keeps_nothing_of_the_input():
    import sys
    data = bytes(ld(12, b"x" * 100) + ld(9, b"y" * 100))
    before = sys.getrefcount(data)
    m = Scalars.from_binary(data)
    assert sys.getrefcount(data) == before
    assert m.f12 == b"x" * 100 and m.f9 == "y" * 100
