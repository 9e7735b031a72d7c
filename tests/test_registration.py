"""Registering message classes: the native handles of nested message and enum
types, how they are cached on the classes, and registration order."""

import weakref

import pytest

from support.raw_descriptors import (
    DescOneof,
    ScalarType,
    enum_desc,
    enum_field,
    ext,
    list_field,
    map_field,
    message_class,
    message_desc,
    message_field,
    register,
    scalar,
)


def handle_type(kind):
    """The native DescMessage or DescEnum class, reached through a handle."""
    if kind == "DescMessage":
        nested = message_desc("N")
        register(message_class(fields=[message_field(1, "m", nested)]))
        return type(nested.type._ext_value_type)
    e = enum_desc()
    register(message_class(fields=[enum_field(1, "e", e)]))
    return type(e.type._ext_value_type)


MESSAGE_DOC = (
    "Handle to the marshaler for a message type to reduce Python access on the hot path.\n"
    "Resolved lazily since recursive message types prevent marshalers from being ready before\n"
    "the entire message graph has been initialized."
)


@pytest.mark.parametrize("kind, doc", [("DescMessage", MESSAGE_DOC), ("DescEnum", None)])
def test_native_handle_classes(kind, doc):
    cls = handle_type(kind)
    assert (cls.__name__, cls.__module__, cls.__doc__) == (kind, "builtins", doc)
    from tessaro import _descriptors as host
    assert cls is not getattr(host, kind)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("kind", ["DescMessage", "DescEnum"])
def test_handles_support_no_weak_references_or_attributes(kind):
    nested = message_desc("N")
    e = enum_desc()
    register(message_class(fields=[message_field(1, "m", nested), enum_field(2, "e", e)]))
    handle = (nested.type if kind == "DescMessage" else e.type)._ext_value_type
    with pytest.raises(TypeError):
        weakref.ref(handle)
    with pytest.raises(AttributeError):
        handle.anything = 1


# --- one handle per class -----------------------------------------------------

def counting_metaclass():
    """A metaclass recording every class attribute stored through it."""
    stores = []

    class Meta(type):
        def __setattr__(cls, name, value):
            stores.append((cls.__name__, name))
            super().__setattr__(name, value)

    return Meta, stores


def every_reference(nested, e):
    """Fields that refer to a message type and to an enum type in every way."""
    return [
        message_field(1, "m", nested),
        message_field(2, "g", nested, delimited=True),
        list_field(3, "ml", nested),
        map_field(4, "mm", ScalarType.STRING, nested),
        enum_field(5, "e", e),
        list_field(6, "el", e, packed=True),
        map_field(7, "em", ScalarType.INT32, e),
        message_field(8, "om", nested, oneof=DescOneof("o")),
    ]


def test_all_references_share_one_handle_stored_once():
    Meta, stores = counting_metaclass()
    nested = message_desc("N", metaclass=Meta)
    e = enum_desc()
    register(message_class("A", every_reference(nested, e)),
             message_class("B", every_reference(nested, e)))
    assert stores == [("N", "_ext_value_type")]
    message_handle, enum_handle = nested.type._ext_value_type, e.type._ext_value_type
    register(message_class("C", every_reference(nested, e)))
    assert nested.type._ext_value_type is message_handle
    assert e.type._ext_value_type is enum_handle


def test_handle_inherited_from_a_base_class_is_used_and_not_written():
    Meta, stores = counting_metaclass()
    base = message_desc("Base", metaclass=Meta)
    register(message_class(fields=[message_field(1, "m", base)]))
    sub = message_desc("Sub", metaclass=Meta, bases=(base.type,))
    register(message_class(fields=[message_field(1, "m", sub)]))
    assert stores == [("Base", "_ext_value_type")]
    assert "_ext_value_type" not in vars(sub.type)


@pytest.mark.parametrize("foreign, kind", [
    (5, "DescMessage"),
    (None, "DescMessage"),
    ("enum handle", "DescMessage"),
    (5, "DescEnum"),
    ("message handle", "DescEnum"),
])
def test_foreign_ext_value_type_is_refused(foreign, kind):
    if foreign in ("enum handle", "message handle"):
        foreign = handle_instance("DescEnum" if foreign == "enum handle" else "DescMessage")
    nested, e = message_desc("N"), enum_desc()
    target = nested.type if kind == "DescMessage" else e.type
    target._ext_value_type = foreign
    field = message_field(1, "m", nested) if kind == "DescMessage" else enum_field(1, "e", e)
    cls = message_class(fields=[field])
    with pytest.raises(TypeError) as info:
        register(cls)
    got = "'None' is not" if foreign is None else f"'{type(foreign).__name__}' object is not"
    assert str(info.value) == f"{got} an instance of '{kind}'"
    assert target._ext_value_type is foreign
    assert "_ext_marshaler" not in vars(cls)


def handle_instance(kind):
    if kind == "DescMessage":
        nested = message_desc("X")
        register(message_class(fields=[message_field(1, "m", nested)]))
        return nested.type._ext_value_type
    e = enum_desc()
    register(message_class(fields=[enum_field(1, "e", e)]))
    return e.type._ext_value_type


def test_storing_the_handle_can_be_refused_by_the_metaclass():
    class Refusing(type):
        def __setattr__(cls, name, value):
            raise PermissionError(f"no {name} here")

    nested = message_desc("N", metaclass=Refusing)
    cls = message_class(fields=[message_field(1, "m", nested)])
    with pytest.raises(PermissionError, match="no _ext_value_type here"):
        register(cls)
    assert "_ext_value_type" not in vars(nested.type)
    assert "_ext_marshaler" not in vars(cls)


def test_failed_reading_keeps_handles_already_cached():
    e, nested = enum_desc(), message_desc("N")
    cls = message_class(fields=[enum_field(1, "e", e), message_field(2, "m", nested),
                                scalar(3, "bad", presence=0)])
    with pytest.raises(ValueError, match="invalid presence: 0"):
        register(cls)
    assert "_ext_marshaler" not in vars(cls)
    assert type(e.type._ext_value_type).__name__ == "DescEnum"
    assert type(nested.type._ext_value_type).__name__ == "DescMessage"


def test_failed_enum_reading_caches_nothing_and_is_retried():
    e = enum_desc()
    values, e.values = e.values, []
    cls = message_class(fields=[enum_field(1, "e", e)])
    with pytest.raises(ValueError, match="enum must have at least one value"):
        register(cls)
    assert "_ext_value_type" not in vars(e.type)
    e.values = values
    register(cls)
    assert type(e.type._ext_value_type).__name__ == "DescEnum"


def test_enum_type_need_not_be_a_class():
    class Members:
        ZERO = 0

    e = enum_desc(members=(("ZERO", 0),))
    e.type = Members()
    register(message_class(fields=[enum_field(1, "e", e)]))
    assert type(vars(e.type)["_ext_value_type"]).__name__ == "DescEnum"


def test_message_handle_is_made_without_registering_the_nested_class():
    nested = message_desc("N")
    register(message_class(fields=[message_field(1, "m", nested)]))
    assert not hasattr(nested.type, "_ext_marshaler")


# --- registration order -------------------------------------------------------

def test_self_referencing_type_registers():
    desc = message_desc("Node")
    desc.fields = [message_field(1, "child", desc), list_field(2, "children", desc),
                   map_field(3, "named", ScalarType.STRING, desc)]
    register(desc.type)
    assert type(desc.type._ext_value_type).__name__ == "DescMessage"


@pytest.mark.parametrize("order", ["AB", "BA"])
def test_mutually_referencing_types_register_in_any_order(order):
    a, b = message_desc("A"), message_desc("B")
    a.fields = [message_field(1, "b", b)]
    b.fields = [message_field(1, "a", a)]
    classes = {"A": a.type, "B": b.type}
    for name in order:
        register(classes[name])
    assert all("_ext_marshaler" in vars(c) for c in classes.values())


# --- initialize_message_type itself ---------------------------------------------

class CountingDesc:
    """Stands for a class's `_desc` and counts how often it is read."""

    def __init__(self, desc):
        self.desc, self.reads = desc, 0

    def __get__(self, obj, owner):
        self.reads += 1
        return self.desc


def test_registering_twice_reads_the_descriptor_once():
    desc = message_desc(fields=[scalar(1, "a")])
    counter = CountingDesc(desc)
    cls = type("M", (ext().NativeMessage,), {"_desc": counter})
    register(cls)
    marshaler = cls._ext_marshaler
    register(cls)
    assert counter.reads == 1
    assert cls._ext_marshaler is marshaler


def test_subclass_of_registered_class_uses_the_inherited_marshaler():
    base = message_class(fields=[scalar(1, "a")])
    register(base)
    sub = type("Sub", (base,), {"_desc": "never read"})
    register(sub)
    assert "_ext_marshaler" not in vars(sub)


def test_any_ext_marshaler_value_counts_as_registered():
    cls = type("M", (ext().NativeMessage,), {"_ext_marshaler": None})
    register(cls)  # no `_desc` needed
    assert cls._ext_marshaler is None


def test_class_without_desc_is_refused():
    cls = type("M", (ext().NativeMessage,), {})
    with pytest.raises(AttributeError, match="_desc"):
        register(cls)
    assert "_ext_marshaler" not in vars(cls)


def test_storing_the_marshaler_can_be_refused():
    class Refusing(type):
        def __setattr__(cls, name, value):
            raise PermissionError(name)

    cls = message_class(metaclass=Refusing)
    with pytest.raises(PermissionError, match="_ext_marshaler"):
        register(cls)
    assert "_ext_marshaler" not in vars(cls)


def test_marshaler_class():
    cls = message_class(fields=[scalar(1, "a")])
    register(cls)
    marshaler_type = type(cls._ext_marshaler)
    assert marshaler_type is ext().MessageMarshaler
    assert marshaler_type.__module__ == "builtins"
    assert marshaler_type.__doc__ == "Entrypoint to native marshaling code."


# --- handles in use by the codec --------------------------------------------------

def aliased_enum():
    """B and C share the number 1. The members are distinct objects (a Python
    enum would make C the same object as B), so the test sees which one wins."""
    class Aliased:
        A, B, C = object(), object(), object()

    e = enum_desc("Aliased", (("A", 0), ("B", 1), ("C", 1)), open=False)
    e.type = Aliased
    return e


def test_enum_alias_decodes_to_the_later_member_and_default_stays_first():
    e = aliased_enum()
    cls = message_class(fields=[enum_field(1, "e", e), map_field(2, "m", ScalarType.INT32, e)],
                        defaults=[("e", e.type.A), ("m", {})])
    register(cls)
    # e = 1; m = {7: <entry without value>}
    msg = cls.from_binary(b"\x08\x01\x12\x02\x08\x07")
    assert msg.e is e.type.C
    assert msg.m == {7: e.type.A} and msg.m[7] is e.type.A


def test_self_referencing_type_round_trips():
    desc = message_desc("Node")
    desc.fields = [scalar(1, "value"), message_field(2, "child", desc)]
    desc._defaults = [("value", 0), ("child", None)]
    register(desc.type)
    Node = desc.type
    data = Node(value=1, child=Node(value=2, child=Node(value=3))).to_binary()
    assert data == b"\x08\x01\x12\x06\x08\x02\x12\x02\x08\x03"
    decoded = Node.from_binary(data)
    assert (decoded.value, decoded.child.value, decoded.child.child.value) == (1, 2, 3)


def test_nested_class_may_be_registered_after_first_use():
    nested = message_desc("Late", [scalar(1, "x")], defaults=[("x", 0)])
    outer = message_desc("Outer", [message_field(1, "late", nested)], defaults=[("late", None)])
    register(outer.type)
    with pytest.raises(AttributeError, match="_ext_marshaler"):
        outer.type.from_binary(b"\x0a\x02\x08\x05")
    register(nested.type)
    assert outer.type.from_binary(b"\x0a\x02\x08\x05").late.x == 5
    assert outer.type(late=nested.type(x=5)).to_binary() == b"\x0a\x02\x08\x05"


def test_unregistered_nested_class_fails_encoding_until_registered():
    nested = message_desc("Late", [scalar(1, "x")], defaults=[("x", 0)])
    outer = message_desc("Outer", [message_field(1, "late", nested)], defaults=[("late", None)])
    register(outer.type)
    msg = outer.type()
    msg.late = nested.type.__new__(nested.type)
    with pytest.raises(AttributeError, match="_ext_marshaler"):
        msg.to_binary()
    register(nested.type)
    msg.late = nested.type(x=5)
    assert msg.to_binary() == b"\x0a\x02\x08\x05"


@pytest.mark.parametrize("order", ["AB", "BA"])
def test_mutually_referencing_types_work_in_any_registration_order(order):
    a, b = message_desc("A"), message_desc("B")
    a.fields, a._defaults = [scalar(1, "n"), message_field(2, "b", b)], [("n", 0), ("b", None)]
    b.fields, b._defaults = [scalar(1, "n"), message_field(2, "a", a)], [("n", 0), ("a", None)]
    for name in order:
        register({"A": a.type, "B": b.type}[name])
    data = a.type(n=1, b=b.type(n=2, a=a.type(n=3))).to_binary()
    decoded = a.type.from_binary(data)
    assert (decoded.n, decoded.b.n, decoded.b.a.n) == (1, 2, 3)
