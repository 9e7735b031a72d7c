"""Encoding single values: every scalar type with its checks, enums, nested messages and groups."""

import struct

import pytest

from support.messages import F, ScalarType, make_enum, make_message, make_messages, oneof
from support.subclasses import BytesSub, FloatSub, IntSub, StrSub
from support.wire import h

S = ScalarType


_one_field_classes = {}


def one_field(stype):
    """A message with a single explicit-presence field `v` number 1 of the type."""
    if stype not in _one_field_classes:
        _one_field_classes[stype] = make_message(f"OneField{stype.name}", [F.scalar("v", 1, stype).explicit()])
    return _one_field_classes[stype]


def encode_one(stype, value):
    m = one_field(stype)()
    m.v = value  # assignment sets the presence bit whatever the value, None included
    return m.to_binary()


class ShownInt(int):
    def __str__(self):
        return "shown"


VALUE_CASES = [
    (S.INT32, 0, "0800"),
    (S.INT32, 1, "0801"),
    (S.INT32, 300, "08ac02"),
    (S.INT32, -1, "08ffffffffffffffffff01"),
    (S.INT32, 2**31 - 1, "08ffffffff07"),
    (S.INT32, -(2**31), "0880808080f8ffffffff01"),
    (S.INT32, IntSub(5), "0805"),
    (S.INT64, -1, "08ffffffffffffffffff01"),
    (S.INT64, 2**63 - 1, "08ffffffffffffffff7f"),
    (S.INT64, -(2**63), "0880808080808080808001"),
    (S.UINT32, 2**32 - 1, "08ffffffff0f"),
    (S.UINT64, 2**63, "0880808080808080808001"),
    (S.UINT64, 2**64 - 1, "08ffffffffffffffffff01"),
    (S.SINT32, -1, "0801"),
    (S.SINT32, 1, "0802"),
    (S.SINT32, 2**31 - 1, "08feffffff0f"),
    (S.SINT32, -(2**31), "08ffffffff0f"),
    (S.SINT64, -1, "0801"),
    (S.SINT64, 2**63 - 1, "08feffffffffffffffff01"),
    (S.SINT64, -(2**63), "08ffffffffffffffffff01"),
    (S.FIXED32, 1, "0d01000000"),
    (S.FIXED32, 2**32 - 1, "0dffffffff"),
    (S.FIXED64, 1, "090100000000000000"),
    (S.FIXED64, 2**64 - 1, "09ffffffffffffffff"),
    (S.SFIXED32, -1, "0dffffffff"),
    (S.SFIXED32, -(2**31), "0d00000080"),
    (S.SFIXED64, -1, "09ffffffffffffffff"),
    (S.BOOL, True, "0801"),
    (S.BOOL, False, "0800"),
    (S.STRING, "", "0a00"),
    (S.STRING, "hi", "0a026869"),
    (S.STRING, "\u00e9\u20ac", "0a05c3a9e282ac"),
    (S.STRING, StrSub("x"), "0a0178"),
    (S.BYTES, b"", "0a00"),
    (S.BYTES, b"\x00\xff", "0a0200ff"),
    (S.BYTES, BytesSub(b"z"), "0a017a"),
    (S.DOUBLE, 1.5, "09000000000000f83f"),
    (S.DOUBLE, -0.0, "090000000000000080"),
    (S.DOUBLE, FloatSub(2.0), "090000000000000040"),
    (S.DOUBLE, float("inf"), "09000000000000f07f"),
    (S.FLOAT, 1.5, "0d0000c03f"),
    (S.FLOAT, float("inf"), "0d0000807f"),
    (S.FLOAT, float("-inf"), "0d000080ff"),
    (S.FLOAT, 1e-50, "0d00000000"),
    (S.FLOAT, 1e-45, "0d01000000"),  # rounds to the smallest subnormal
    (S.FLOAT, 3.4028235677973362e38, "0dffff7f7f"),  # the largest double that still rounds to FLT_MAX
    (S.FLOAT, -3.4028235677973362e38, "0dffff7fff"),
    (S.FLOAT, 1 + 2**-24, "0d0000803f"),  # halfway: ties to even, down
    (S.FLOAT, 1 + 3 * 2**-24, "0d0200803f"),  # halfway: ties to even, up
    (S.FLOAT, FloatSub(0.5), "0d0000003f"),
]


@pytest.mark.parametrize(("stype", "value", "expected"), VALUE_CASES,
                         ids=[f"{c[0].name}-{c[1]!r}" for c in VALUE_CASES])
def test_scalar_bytes(stype, value, expected):
    assert encode_one(stype, value) == h(expected)


@pytest.mark.parametrize("value", [float("nan"), -float("nan")])
def test_float_nan_stays_nan(value):
    out = encode_one(S.FLOAT, value)
    assert out[0] == 0x0D and len(out) == 5
    (back,) = struct.unpack("<f", out[1:])
    assert back != back


def zeros_after(digits, total):
    return digits + "0" * (total - len(digits.lstrip("-")))


ERROR_CASES = [
    # integer type checks
    (S.INT32, True, TypeError, "expected int, got <class 'bool'>"),
    (S.INT64, True, TypeError, "expected int, got <class 'bool'>"),
    (S.UINT64, False, TypeError, "expected int, got <class 'bool'>"),
    (S.SINT32, 1.0, TypeError, "expected int, got <class 'float'>"),
    (S.FIXED32, "1", TypeError, "expected int, got <class 'str'>"),
    (S.SFIXED64, None, TypeError, "expected int, got <class 'NoneType'>"),
    # range errors replacing the conversion's error
    (S.INT32, 2**31, OverflowError, "value 2147483648 out of range for int32"),
    (S.INT32, -(2**31) - 1, OverflowError, "value -2147483649 out of range for int32"),
    (S.INT32, 2**64, OverflowError, "value 18446744073709551616 out of range for int32"),
    (S.INT32, ShownInt(2**40), OverflowError, "value shown out of range for int32"),
    (S.INT64, 2**63, OverflowError, "value 9223372036854775808 out of range for int64"),
    (S.INT64, -(2**63) - 1, OverflowError, "value -9223372036854775809 out of range for int64"),
    (S.UINT32, -1, OverflowError, "value -1 out of range for uint32"),
    (S.UINT32, 2**32, OverflowError, "value 4294967296 out of range for uint32"),
    (S.UINT64, -1, OverflowError, "value -1 out of range for uint64"),
    (S.UINT64, 2**64, OverflowError, "value 18446744073709551616 out of range for uint64"),
    # the conversion's own errors
    (S.SFIXED32, 2**31, OverflowError, "out of range integral type conversion attempted"),
    (S.SINT32, -(2**31) - 1, OverflowError, "out of range integral type conversion attempted"),
    (S.FIXED32, -1, OverflowError, "out of range integral type conversion attempted"),
    (S.FIXED32, 2**32, OverflowError, "out of range integral type conversion attempted"),
    # float checks
    (S.DOUBLE, 3, TypeError, "expected float, got <class 'int'>"),
    (S.FLOAT, True, TypeError, "expected float, got <class 'bool'>"),
    (S.DOUBLE, "1.0", TypeError, "expected float, got <class 'str'>"),
    (S.FLOAT, 1e39, OverflowError, "value 1" + "0" * 39 + " out of range for float32"),
    (S.FLOAT, 3.5e38, OverflowError, "value 35" + "0" * 37 + " out of range for float32"),
    (S.FLOAT, -3.5e38, OverflowError, "value -35" + "0" * 37 + " out of range for float32"),
    (S.FLOAT, 3.4028235677973366e38, OverflowError,
     "value " + zeros_after("34028235677973366", 39) + " out of range for float32"),
    (S.FLOAT, 1.7976931348623157e308, OverflowError,
     "value " + zeros_after("17976931348623157", 309) + " out of range for float32"),
    # bool, string, bytes
    (S.BOOL, 1, TypeError, "expected bool, got <class 'int'>"),
    (S.BOOL, None, TypeError, "expected bool, got <class 'NoneType'>"),
    (S.STRING, b"x", TypeError, "expected string, got <class 'bytes'>"),
    (S.STRING, 5, TypeError, "expected string, got <class 'int'>"),
    (S.BYTES, bytearray(b"x"), TypeError, "expected bytes, got <class 'bytearray'>"),
    (S.BYTES, memoryview(b"x"), TypeError, "expected bytes, got <class 'memoryview'>"),
    (S.BYTES, "x", TypeError, "expected bytes, got <class 'str'>"),
]


@pytest.mark.parametrize(("stype", "value", "exc", "text"), ERROR_CASES,
                         ids=[f"{c[0].name}-{c[1]!r}"[:60] for c in ERROR_CASES])
def test_scalar_errors(stype, value, exc, text):
    with pytest.raises(exc) as info:
        encode_one(stype, value)
    assert type(info.value) is exc
    assert str(info.value) == text


@pytest.mark.parametrize(("stype", "value", "text"), [
    (S.FIXED64, -1, "can't convert negative int to unsigned"),
    (S.FIXED64, 2**64, "int too big to convert"),
    (S.SFIXED64, 2**63, "int too big to convert"),
    (S.SINT64, -(2**63) - 1, "int too big to convert"),
    (S.FIXED32, 2**64, "int too big to convert"),
    (S.SINT32, 2**64, "int too big to convert"),
])
def test_scalar_errors_keep_the_interpreters_overflow(stype, value, text):
    with pytest.raises(OverflowError) as info:
        encode_one(stype, value)
    assert str(info.value) == text


def test_string_with_lone_surrogate_raises_the_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        encode_one(S.STRING, "a\ud800")


def test_failing_str_in_an_error_text_goes_to_the_unraisable_hook(monkeypatch):
    class BadStr(int):
        def __str__(self):
            raise RuntimeError("no text")

    seen = []
    monkeypatch.setattr("sys.unraisablehook", lambda u: seen.append(u.exc_value))
    with pytest.raises(OverflowError) as info:
        encode_one(S.INT32, BadStr(2**40))
    assert str(info.value) == "value <unprintable BadStr object> out of range for int32"
    assert len(seen) == 1 and str(seen[0]) == "no text"


# --- enums -------------------------------------------------------------------------------

OpenColor, _ = make_enum("test.OpenColor", {"RED": 0, "GREEN": 1}, open=True)
ClosedColor, _ = make_enum("test.ClosedColor", {"RED": 0, "GREEN": 1}, open=False)
EnumHolder = make_message("EnumHolder", [F.enum("open", 1, OpenColor).explicit(),
                                         F.enum("closed", 2, ClosedColor).explicit()])


def enum_holder(**values):
    m = EnumHolder()
    for name, value in values.items():
        setattr(m, name, value)
    return m


class Index:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


@pytest.mark.parametrize(("value", "expected"), [
    (OpenColor.GREEN, "0801"),
    (2, "0802"),
    (True, "0801"),
    (-1, "08ffffffffffffffffff01"),
    (Index(3), "0803"),
    (2**31 - 1, "08ffffffff07"),
])
def test_open_enum_writes_any_32_bit_number(value, expected):
    assert enum_holder(open=value).to_binary() == h(expected)


def test_closed_enum_writes_known_numbers():
    assert enum_holder(closed=ClosedColor.GREEN).to_binary() == h("1001")
    assert enum_holder(closed=1).to_binary() == h("1001")


def test_closed_enum_refuses_unknown_number():
    with pytest.raises(ValueError) as info:
        enum_holder(closed=2).to_binary()
    assert str(info.value) == "invalid enum value 2 for enum 'test.ClosedColor'"


@pytest.mark.parametrize(("value", "exc", "text"), [
    (2**31, OverflowError, "out of range integral type conversion attempted"),
    (-(2**31) - 1, OverflowError, "out of range integral type conversion attempted"),
    ("1", TypeError, "'str' object cannot be interpreted as an integer"),
    (1.0, TypeError, "'float' object cannot be interpreted as an integer"),
    (None, TypeError, "'NoneType' object cannot be interpreted as an integer"),
])
def test_enum_conversion_errors(value, exc, text):
    with pytest.raises(exc) as info:
        enum_holder(open=value).to_binary()
    assert str(info.value) == text


def test_enum_beyond_64_bits_keeps_the_interpreters_overflow():
    with pytest.raises(OverflowError) as info:
        enum_holder(closed=2**64).to_binary()
    assert "out of range integral" not in str(info.value)


# --- nested messages and groups -------------------------------------------------------------

NEST = make_messages({
    "Leaf": [F.int32("n", 1)],
    "Other": [F.int32("n", 1)],
    "Holder": [
        F.message("child", 1, "Leaf"),
        F.message("group", 2, "Leaf").delimited(),
        F.list("children", 3, "Leaf"),
        F.list("groups", 4, "Leaf").delimited(),
        F.message("o_msg", 5, "Leaf").in_oneof("pick"),
        F.map("by_key", 6, S.INT32, "Leaf"),
    ],
})
Leaf, Other, Holder = NEST["Leaf"], NEST["Other"], NEST["Holder"]


@pytest.mark.parametrize(("kwargs", "expected"), [
    ({"child": Leaf(n=1)}, "0a020801"),
    ({"child": Leaf()}, "0a00"),
    ({"group": Leaf(n=1)}, "13080114"),
    ({"group": Leaf()}, "1314"),
    ({"children": [Leaf(n=1), None, Leaf(n=2)]}, "1a0208011a001a020802"),
    ({"groups": [Leaf(n=1), None]}, "230801242324"),
    ({"pick": oneof("o_msg", None)}, "2a00"),
    ({"by_key": {1: None}}, "32040801" + "1200"),
])
def test_nested_messages_and_groups(kwargs, expected):
    assert Holder(**kwargs).to_binary() == h(expected)


def test_nested_body_longer_than_127_bytes_gets_a_two_byte_length():
    blob = make_message("Blob", [F.bytes("b", 1)])
    Outer = make_message("BlobOuter", [F.message("inner", 1, blob)])
    payload = b"x" * 200
    inner = b"\x0a" + bytes([0xC8, 0x01]) + payload
    assert Outer(inner=blob(b=payload)).to_binary() == b"\x0a" + bytes([0xCB, 0x01]) + inner


def test_subclass_of_the_declared_class_passes():
    Sub = type("LeafSub", (Leaf,), {})
    assert Holder(child=Sub(n=3)).to_binary() == h("0a020803")


@pytest.mark.parametrize("value", [5, "x", object()])
def test_message_field_holding_a_non_message(value):
    with pytest.raises(TypeError) as info:
        Holder(child=value).to_binary()
    assert str(info.value) == f"'{type(value).__name__}' object is not an instance of 'NativeMessage'"


def test_message_field_holding_another_message_class():
    with pytest.raises(TypeError) as info:
        Holder(child=Other(n=1)).to_binary()
    assert str(info.value) == f"expected {Leaf}, got '{Other}'"


def test_unregistered_nested_class_fails_until_registered():
    from support.messages import register

    classes = make_messages({"LateLeaf": []}, initialize=False)
    Late = classes["LateLeaf"]
    Parent = make_message("LateParent", [F.message("child", 1, Late)])
    with pytest.raises(TypeError) as info:
        Parent(child=1).to_binary()
    assert str(info.value) == "'int' object is not an instance of 'NativeMessage'"
    orphan = Late.__new__(Late)
    with pytest.raises(AttributeError):
        Parent(child=orphan).to_binary()
    register(Late)
    assert Parent(child=orphan).to_binary() == h("0a00")
