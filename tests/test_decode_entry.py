"""The decoding entry points: arguments, input kinds, the class protocol and the
state a failed decode leaves behind."""

import numpy as np
import pytest

from support.leaks import block_growth
from support.messages import F, OpenIntEnum, ScalarType as ST, ext, make_messages
from support.notes import assert_param_note
from support.subclasses import ByteArraySub, BytesSub
from support.wire import ld, tag, varint, vr
from tessaro._descriptors import DescEnum, DescEnumValue

classes = make_messages({
    "Msg": [
        F.int32("a", 1).explicit(),
        F.list("xs", 2, ST.INT32),
        F.message("sub", 3, "Msg"),
        F.string("s", 4),
    ],
    "Big": [F.int32("a", 1), F.int32("far", 400).explicit()],
    "Narrow": [F.int32("a", 1)],
    "Outer": [F.message("big", 1, "Big")],
})
Msg, Big, Narrow, Outer = (classes[n] for n in ("Msg", "Big", "Narrow", "Outer"))


# --- arguments -------------------------------------------------------------------

def test_keyword_arguments():
    assert Msg.from_binary(data=vr(1, 3)).a == 3
    assert Msg.from_binary(vr(7, 1), ignore_unknown_fields=True)._unknown_fields is None
    m = Msg()
    assert m._merge_from_binary(data=vr(1, 4), ignore_unknown_fields=False) is None
    assert m.a == 4


@pytest.mark.parametrize("call, text", [
    (lambda: Msg.from_binary(), "NativeMessage.from_binary() missing 1 required positional argument: 'data'"),
    (lambda: Msg.from_binary(b"", True), "NativeMessage.from_binary() takes 1 positional argument but 2 were given"),
    (lambda: Msg.from_binary(b"", ignore=True), "NativeMessage.from_binary() got an unexpected keyword argument 'ignore'"),
    (lambda: Msg.from_binary(b"", data=b""), "NativeMessage.from_binary() got multiple values for argument 'data'"),
    (lambda: Msg()._merge_from_binary(b""),
     "NativeMessage._merge_from_binary() missing 1 required positional argument: 'ignore_unknown_fields'"),
    (lambda: Msg()._merge_from_binary(b"", False, 1),
     "NativeMessage._merge_from_binary() takes 2 positional arguments but 3 were given"),
])
def test_argument_errors(call, text):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == text


@pytest.mark.parametrize("flag", [np.bool_(True), np.True_])
def test_numpy_boolean_flag(flag):
    assert Msg.from_binary(vr(7, 1), ignore_unknown_fields=flag)._unknown_fields is None
    m = Msg()
    m._merge_from_binary(vr(7, 1), np.bool_(False))
    assert m._unknown_fields == {7: [vr(7, 1)]}


@pytest.mark.parametrize("flag", [None, 0, 1, "yes"])
def test_non_boolean_flag_is_refused(flag):
    expected = ("'None' is not an instance of 'bool'" if flag is None
                else f"'{type(flag).__name__}' object is not an instance of 'bool'")
    for call in (lambda: Msg.from_binary(b"", ignore_unknown_fields=flag),
                 lambda: Msg()._merge_from_binary(b"", flag)):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == expected
        assert_param_note(info.value, "ignore_unknown_fields")


# --- input kinds ---------------------------------------------------------------------

@pytest.mark.parametrize("make", [bytes, BytesSub, bytearray, ByteArraySub])
def test_bytes_and_bytearray_with_subclasses(make):
    data = make(vr(1, 5) + ld(4, b"hi"))
    m = Msg.from_binary(data)
    assert (m.a, m.s) == (5, "hi")
    m = Msg()
    m._merge_from_binary(data, False)
    assert (m.a, m.s) == (5, "hi")


def test_empty_bytearray():
    assert Msg.from_binary(bytearray()) == Msg()


@pytest.mark.parametrize("data, name", [
    (memoryview(b""), "'memoryview' object"),
    ("", "'str' object"),
    (None, "'None'"),
    ([8, 1], "'list' object"),
])
def test_other_inputs_are_refused(data, name):
    for call in (lambda: Msg.from_binary(data), lambda: Msg()._merge_from_binary(data, False)):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == f"{name} is not an instance of 'bytes | bytearray'"
        assert_param_note(info.value, "data")


def test_input_is_checked_before_the_flag():
    with pytest.raises(TypeError, match="bytes | bytearray"):
        Msg.from_binary("", ignore_unknown_fields=None)


def test_bytearray_changed_during_the_decode_does_not_change_the_result():
    original = vr(5, 42) + vr(1, 7) + ld(4, b"text")
    buf = bytearray(original)

    class Meddling(OpenIntEnum):
        ZERO = 0

        @classmethod
        def _missing_(cls, value):
            buf[:] = b"\xff" * 3  # shrink the buffer and fill it with garbage
            return super()._missing_(value)

    Meddling._desc = DescEnum("Meddling", [DescEnumValue(0, "ZERO")], open=True, type=Meddling)
    M = make_messages({"M": [F.int32("a", 1), F.string("s", 4), F.enum("e", 5, Meddling)]})["M"]
    m = M.from_binary(buf)
    assert buf == b"\xff" * 3
    assert (m.a, m.s, int(m.e)) == (7, "text", 42)


# --- the class protocol -----------------------------------------------------------

def test_subclass_inherits_the_marshaler():
    class Derived(Msg):
        pass

    m = Derived.from_binary(vr(1, 2))
    assert type(m) is Derived and m.a == 2


def test_class_never_registered():
    Unreg = make_messages({"Unreg": [F.int32("a", 1)]}, initialize=False)["Unreg"]
    with pytest.raises(AttributeError, match="_ext_marshaler"):
        Unreg.from_binary(b"")


def test_marshaler_of_the_wrong_kind():
    class Wrong(Msg):
        _ext_marshaler = 5

    with pytest.raises(TypeError) as info:
        Wrong.from_binary(b"")
    assert str(info.value) == "'int' object is not an instance of 'MessageMarshaler'"


def test_new_returning_something_else():
    class Odd(Msg):
        def __new__(cls, *args, **kwargs):
            return object()

    with pytest.raises(TypeError) as info:
        Odd.from_binary(vr(1, 1))
    assert str(info.value) == "'object' object is not an instance of 'NativeMessage'"


def test_new_returning_an_instance_of_another_class():
    class Other(Msg):
        def __new__(cls, *args, **kwargs):
            return Narrow.__new__(Narrow)

    m = Other.from_binary(vr(1, 3) + ld(4, b"s"))
    assert type(m) is Narrow and (m.a, m.s) == (3, "s")


def test_presence_bit_beyond_the_dense_set_is_kept():
    # A message field may hold an instance of another class, whose presence set only
    # covers that class's own field numbers; the bit of field 400 must not be lost.
    outer = Outer()
    narrow = Narrow()
    ext().generic_setattr(outer, "big", narrow)
    outer._merge_from_binary(ld(1, vr(400, 9) + vr(1, 2)), False)
    assert outer.big is narrow and (narrow.a, narrow.far) == (2, 9)
    assert narrow._get_field_number_present(400) is True
    assert 400 in narrow._present


# --- state after errors ---------------------------------------------------------------

def test_merge_keeps_what_came_before_the_error():
    m = Msg()
    d = m._get_or_init_unknown_fields()
    data = vr(1, 5) + vr(2, 1) + vr(9, 3) + ld(3, vr(1, 8) + vr(2, 4)) + tag(4, 2) + varint(3) + b"x"
    with pytest.raises(ValueError, match="unexpected end of buffer"):
        m._merge_from_binary(data, False)
    assert (m.a, m.xs, m.sub.a, m.sub.xs, m.s) == (5, [1], 8, [4], "")
    assert m._present == [1, 3] and d == {9: [vr(9, 3)]}


def test_merge_into_a_nested_message_keeps_the_partial_content():
    m = Msg()
    inner = Msg()
    m.sub = inner
    with pytest.raises(ValueError, match="invalid varint"):
        m._merge_from_binary(ld(3, vr(1, 6) + vr(2, 1) + tag(2, 0) + b"\x80"), False)
    assert m.sub is inner and (inner.a, inner.xs) == (6, [1])


def test_third_record_malformed():
    m = Msg()
    with pytest.raises(ValueError) as info:
        m._merge_from_binary(vr(1, 1) + ld(4, b"ok") + b"\x00", False)
    assert str(info.value) == "invalid field number: 0"
    assert (m.a, m.s) == (1, "ok")


def test_store_errors_pass_through():
    class Refused(Exception):
        pass

    class Guarded(Msg):
        @property
        def s(self):
            return ""

        @s.setter
        def s(self, value):
            raise Refused(value)

    m = Guarded.__new__(Guarded)
    with pytest.raises(Refused):
        m._merge_from_binary(vr(1, 1) + ld(4, b"x"), False)
    assert m.a == 1


def test_decoding_leaks_no_references():
    inputs = [
        vr(1, 5) + vr(2, 1) + ld(2, varint(3)) + ld(3, vr(1, 1) + ld(3, b"")) + ld(4, b"s"),
        vr(9, 1) + ld(10, b"unknown") + tag(11, 3) + vr(1, 1) + tag(11, 4),
        vr(1, 5) + ld(3, vr(1, 1) + tag(2, 0) + b"\x80"),    # fails inside a nested message
        ld(4, b"\xc3\x28"),                                  # fails decoding text
        tag(11, 3) + vr(1, 1),                               # fails skipping a group
    ]

    def decode_all():
        for data in inputs:
            for source in (data, bytearray(data)):
                for ignore in (False, True):
                    try:
                        Msg.from_binary(source, ignore_unknown_fields=ignore)
                    except ValueError:
                        pass
                    try:
                        Msg()._merge_from_binary(source, ignore)
                    except ValueError:
                        pass

    assert block_growth(decode_all, warmup=3, rounds=50) < 20
