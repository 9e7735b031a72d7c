"""The boolean flags of every entry point, by the boolean rule, and the argument wording
of merging."""

import sys

import numpy
import pytest

from support.messages import F, make_messages

Msg = make_messages({"ArgMsg": [F.int32("a", 1)]})["ArgMsg"]

FLAGS = [
    ("from_binary", "ignore_unknown_fields",
     lambda flag: Msg.from_binary(b"\x08\x01", ignore_unknown_fields=flag)),
    ("_merge_from_binary", "ignore_unknown_fields", lambda flag: Msg()._merge_from_binary(b"\x08\x01", flag)),
    ("_merge_from", "ignore_unknown_fields", lambda flag: Msg()._merge_from(Msg(a=1), flag)),
    ("to_binary", "write_unknown_fields", lambda flag: Msg(a=1).to_binary(write_unknown_fields=flag)),
]

NumpyBoolWithoutConversion = type("bool_", (), {"__module__": "numpy"})


class _RaisingBool:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


NumpyBoolThatRaises = type("bool", (_RaisingBool,), {"__module__": "numpy"})


@pytest.mark.parametrize("call", [c[2] for c in FLAGS], ids=[c[0] for c in FLAGS])
@pytest.mark.parametrize("flag", [True, False, numpy.True_, numpy.bool_(False)])
def test_boolean_flags_accept_booleans(call, flag):
    call(flag)


@pytest.mark.parametrize("entry, param, call", FLAGS, ids=[c[0] for c in FLAGS])
@pytest.mark.parametrize("flag, exc, text", [
    (1, TypeError, "'int' object is not an instance of 'bool'"),
    (None, TypeError, "'None' is not an instance of 'bool'"),
    (numpy.int64(1), TypeError, "'int64' object is not an instance of 'bool'"),
    (NumpyBoolWithoutConversion(), TypeError,
     "object of type 'bool_' does not define a '__bool__' conversion"),
    (NumpyBoolThatRaises(), ZeroDivisionError, "no truth"),
], ids=["int", "None", "numpy-int", "numpy-bool-without-bool", "numpy-bool-raising"])
def test_boolean_flags_refuse_everything_else(entry, param, call, flag, exc, text):
    with pytest.raises(exc) as info:
        call(flag)
    assert str(info.value) == text
    if sys.version_info >= (3, 11) and exc is TypeError:
        assert info.value.__notes__ == [f"while processing '{param}'"]


@pytest.mark.parametrize("call, text", [
    (lambda m: m._merge_from(m, False, True), "NativeMessage._merge_from() takes 2 positional arguments but 3 were given"),
    (lambda m: m._merge_from(m, False, source=m), "NativeMessage._merge_from() got multiple values for argument 'source'"),
    (lambda m: m._merge_from(), "NativeMessage._merge_from() missing 2 required positional arguments: 'source' and "
                                "'ignore_unknown_fields'"),
    (lambda m: m._merge_from(ignore_unknown_fields=False),
     "NativeMessage._merge_from() missing 1 required positional argument: 'source'"),
])
def test_merge_argument_errors(call, text):
    m = Msg(a=1)
    with pytest.raises(TypeError) as info:
        call(m)
    assert str(info.value) == text
    assert m.a == 1 and m._present == []
