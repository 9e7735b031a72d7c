"""The immutable Oneof value class."""

import sys
import typing
import weakref

import pytest

import tessaro_ext._tessaro_ext as ext

Oneof = ext.Oneof
NAN = float("nan")


class Boom(Exception):
    pass


class RaisingEq:
    def __eq__(self, other):
        raise Boom("eq")

    __hash__ = object.__hash__


class BadTruth:
    def __bool__(self):
        raise Boom("truth")


class TruthyEq:
    """`==` answers an object whose truth test raises."""

    def __eq__(self, other):
        return BadTruth()

    __hash__ = object.__hash__


class Counting:
    calls = 0

    def __eq__(self, other):
        Counting.calls += 1
        return True

    __hash__ = object.__hash__


# --- the class ----------------------------------------------------------------------------

def test_class_identity():
    assert Oneof.__name__ == "Oneof"
    assert Oneof.__module__ == "tessaro._oneof"
    assert Oneof.__text_signature__ == "(field, value)"
    assert Oneof.__doc__ is None or Oneof.__doc__ == ""
    assert Oneof.__match_args__ == ("field", "value")
    assert Oneof.__hash__ is None
    assert "tessaro._oneof" not in sys.modules


def test_class_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Sub", (Oneof,), {})


def test_instances_are_immutable_and_have_no_dict():
    o = Oneof("a", 1)
    for name in ("field", "value", "other"):
        with pytest.raises(AttributeError):
            setattr(o, name, 2)
        with pytest.raises(AttributeError):
            delattr(o, name)
    assert not hasattr(o, "__dict__")
    assert (o.field, o.value) == ("a", 1)


def test_no_weak_references():
    with pytest.raises(TypeError):
        weakref.ref(Oneof("a", 1))


def test_no_hash():
    with pytest.raises(TypeError):
        hash(Oneof("a", 1))


# --- construction ---------------------------------------------------------------------------

def test_construction_keeps_both_objects():
    field, value = object(), [1, 2]
    o = Oneof(field, value)
    assert o.field is field and o.value is value
    assert Oneof(field="a", value=1) == Oneof("a", 1)
    assert Oneof("a", value=1) == Oneof("a", 1)


@pytest.mark.parametrize(
    ("args", "kwargs", "text"),
    [
        (("a",), {}, "Oneof.__new__() missing 1 required positional argument: 'value'"),
        ((), {}, "Oneof.__new__() missing 2 required positional arguments: 'field' and 'value'"),
        (("a", 1, 2), {}, "Oneof.__new__() takes 2 positional arguments but 3 were given"),
        (("a",), {"field": "b"}, "Oneof.__new__() got multiple values for argument 'field'"),
        (("a", 1), {"other": 2}, "Oneof.__new__() got an unexpected keyword argument 'other'"),
    ],
)
def test_argument_errors(args, kwargs, text):
    with pytest.raises(TypeError) as info:
        Oneof(*args, **kwargs)
    assert str(info.value) == text


# --- comparison -----------------------------------------------------------------------------

@pytest.mark.parametrize(
    ("left", "right", "equal"),
    [
        (Oneof("a", 1), Oneof("a", 1), True),
        (Oneof("a", 1), Oneof("b", 1), False),
        (Oneof("a", 1), Oneof("a", 2), False),
        (Oneof("a", 1), Oneof("a", 1.0), True),
        (Oneof("a", 1), ("a", 1), False),
        (("a", 1), Oneof("a", 1), False),
        (Oneof("a", 1), None, False),
        (Oneof("a", NAN), Oneof("a", NAN), False),
    ],
)
def test_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)


def test_no_identity_shortcut():
    x = Oneof("a", NAN)
    assert (x == x) is False
    assert (x != x) is True
    n = Oneof(NAN, 1)
    assert (n == n) is False


def test_values_are_not_compared_when_fields_differ():
    Counting.calls = 0
    assert Oneof("a", Counting()) != Oneof("b", Counting())
    assert Counting.calls == 0
    assert Oneof("a", Counting()) == Oneof("a", 5)
    assert Counting.calls == 1


def test_a_oneof_on_the_left_never_defers_to_the_other_operand():
    class Greedy:
        def __eq__(self, other):
            return True

        def __ne__(self, other):
            return False

    assert (Oneof("a", 1) == Greedy()) is False
    assert (Oneof("a", 1) != Greedy()) is True


@pytest.mark.parametrize(
    ("left", "right"),
    [
        (Oneof(RaisingEq(), 1), Oneof("a", 1)),
        (Oneof("a", RaisingEq()), Oneof("a", 1)),
        (Oneof(TruthyEq(), 1), Oneof("a", 1)),
        (Oneof("a", TruthyEq()), Oneof("a", 1)),
    ],
)
def test_errors_of_the_parts_propagate(left, right):
    with pytest.raises(Boom):
        left == right  # noqa: B015
    with pytest.raises(Boom):
        left != right  # noqa: B015


@pytest.mark.parametrize("op", ["__lt__", "__le__", "__gt__", "__ge__"])
def test_ordering_is_not_implemented(op):
    assert getattr(Oneof("a", 1), op)(Oneof("a", 2)) is NotImplemented
    with pytest.raises(TypeError):
        Oneof("a", 1) < Oneof("a", 2)  # noqa: B015


# --- repr, match, generic alias ------------------------------------------------------------

@pytest.mark.parametrize(
    ("value", "text"),
    [
        (Oneof("name", "x"), "Oneof(field='name', value='x')"),
        (Oneof(1, None), "Oneof(field=1, value=None)"),
        (Oneof("a", [1, 2]), "Oneof(field='a', value=[1, 2])"),
        (Oneof("a", Oneof("b", b"\x00")), "Oneof(field='a', value=Oneof(field='b', value=b'\\x00'))"),
    ],
)
def test_repr(value, text):
    assert repr(value) == text
    assert str(value) == text


@pytest.mark.parametrize("where", ["field", "value"])
def test_repr_error_propagates(where):
    class Bad:
        def __repr__(self):
            raise Boom("repr")

    o = Oneof(Bad(), 1) if where == "field" else Oneof("a", Bad())
    with pytest.raises(Boom):
        repr(o)


def test_match_binds_field_and_value():
    match Oneof("a", 1):
        case Oneof(f, v):
            assert (f, v) == ("a", 1)
        case _:
            pytest.fail("no match")
    match Oneof("b", 2):
        case Oneof(field="a"):
            pytest.fail("wrong field matched")
        case Oneof(field="b", value=v):
            assert v == 2


@pytest.mark.parametrize(
    ("alias", "args"),
    [
        (lambda: Oneof[str, int], (str, int)),
        (lambda: Oneof[str], (str,)),
        (lambda: Oneof.__class_getitem__(key=str), (str,)),
        (lambda: Oneof.__class_getitem__(str), (str,)),
    ],
)
def test_generic_alias(alias, args):
    a = alias()
    assert typing.get_origin(a) is Oneof
    assert typing.get_args(a) == args


def test_class_getitem_signature_and_argument_errors():
    assert Oneof.__class_getitem__.__text_signature__ == "($cls, key)"
    assert Oneof.__class_getitem__.__self__ is Oneof
    with pytest.raises(TypeError) as info:
        Oneof.__class_getitem__()
    assert str(info.value) == "Oneof.__class_getitem__() missing 1 required positional argument: 'key'"
    with pytest.raises(TypeError) as info:
        Oneof.__class_getitem__(str, int)
    assert str(info.value) == "Oneof.__class_getitem__() takes 1 positional argument but 2 were given"
