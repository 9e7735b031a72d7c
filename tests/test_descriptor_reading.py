"""Reading a host message descriptor: what is refused, with which error, which
fault wins when several are present, and what is accepted."""

import enum
import re

import numpy as np
import pytest

from support.raw_descriptors import (
    EXPLICIT,
    DescEnumValue,
    DescField,
    DescFieldValueScalar,
    DescOneof,
    ScalarType,
    enum_desc,
    enum_field,
    ext,
    list_field,
    map_field,
    message_desc,
    message_field,
    register,
    scalar,
)

OOR = "out of range integral type conversion attempted"
SURROGATE = re.compile("surrogates not allowed")
DELETE = object()


def mismatch(got, expected):
    if got == "None":
        return f"'None' is not an instance of '{expected}'"
    return f"'{got}' object is not an instance of '{expected}'"


def broken(fields=None, *, field=None, enum=None, **attrs):
    """A registrable class whose descriptor has `fields` (any value, DELETE
    removes it) and `attrs` replaced, `field` changes applied to its first
    field, `enum` to its first field's enum descriptor."""
    if fields is DELETE or isinstance(fields, tuple):
        attrs["fields"] = fields
        fields = None
    desc = message_desc(fields=fields or [])
    cls = desc.type
    for target, changes in ((desc, attrs), (desc.fields[0] if field else None, field),
                            (desc.fields[0].value.enum if enum else None, enum)):
        for name, value in (changes or {}).items():
            if value is DELETE:
                delattr(target, name)
            else:
                setattr(target, name, value)
    return cls


def with_value(value, **field):
    return [DescField(1, "a", field.pop("presence", 2), value, field.pop("requires", False))]


def nested_untyped():
    nested = message_desc("N")
    nested.type = None
    return nested


def check_raises(cls, exc, text):
    with pytest.raises(exc) as info:
        register(cls)
    if isinstance(text, re.Pattern):
        assert text.search(str(info.value)), str(info.value)
    else:
        if exc is KeyError:
            assert info.value.args == (text,)
        else:
            assert str(info.value) == text
    assert "_ext_marshaler" not in vars(cls)


# (id, class builder, exception, exact text, or a pattern for the interpreter's own text)
SINGLE_FAULTS = [
    # the descriptor itself
    ("type-not-class", lambda: broken(type=5), TypeError, mismatch("int", "type")),
    ("type-none", lambda: broken(type=None), TypeError, mismatch("None", "type")),
    ("fields-tuple", lambda: broken(fields=()), TypeError, mismatch("tuple", "list")),
    ("fields-missing", lambda: broken(fields=DELETE), AttributeError, re.compile("'fields'")),
    # one entry of fields
    ("entry-not-field", lambda: broken(fields=[5]), ValueError, "invalid field descriptor"),
    ("number-str", lambda: broken([scalar(1, "a")], field={"number": "1"}), TypeError,
     mismatch("str", "int")),
    ("number-float", lambda: broken([scalar(1, "a")], field={"number": 1.0}), TypeError,
     mismatch("float", "int")),
    ("number-negative", lambda: broken([scalar(1, "a")], field={"number": -1}), OverflowError, OOR),
    ("number-2**32", lambda: broken([scalar(1, "a")], field={"number": 2**32}), OverflowError, OOR),
    ("number-beyond-64-bits", lambda: broken([scalar(1, "a")], field={"number": 2**70}),
     OverflowError, re.compile("too big")),
    ("local-name-bytes", lambda: broken([scalar(1, b"a")]), TypeError, mismatch("bytes", "str")),
    ("local-name-none", lambda: broken([scalar(1, None)]), TypeError, mismatch("None", "str")),
    ("local-name-missing", lambda: broken([scalar(1, "a")], field={"local_name": DELETE}),
     AttributeError, re.compile("'local_name'")),
    ("presence-0", lambda: broken([scalar(1, "a", presence=0)]), ValueError, "invalid presence: 0"),
    ("presence-4", lambda: broken([scalar(1, "a", presence=4)]), ValueError, "invalid presence: 4"),
    ("presence-negative", lambda: broken([scalar(1, "a", presence=-1)]), OverflowError, OOR),
    ("presence-str", lambda: broken([scalar(1, "a", presence="1")]), TypeError,
     "'str' object cannot be interpreted as an integer"),
    ("requires-presence-int", lambda: broken([scalar(1, "a", requires=1)]), TypeError,
     mismatch("int", "bool")),
    ("requires-presence-none", lambda: broken([scalar(1, "a", requires=None)]), TypeError,
     mismatch("None", "bool")),
    ("value-not-value-class", lambda: broken(with_value(5)), ValueError, "invalid field value type"),
    ("value-is-scalar-type", lambda: broken(with_value(ScalarType.INT32)), ValueError,
     "invalid field value type"),
    ("scalar-code-14", lambda: broken([scalar(1, "a", 14)]), ValueError, "invalid scalar type: 14"),
    ("scalar-code-10", lambda: broken([scalar(1, "a", 10)]), ValueError, "invalid scalar type: 10"),
    ("scalar-code-0", lambda: broken([scalar(1, "a", 0)]), ValueError, "invalid scalar type: 0"),
    ("scalar-code-19", lambda: broken([scalar(1, "a", 19)]), ValueError, "invalid scalar type: 19"),
    ("scalar-code-negative", lambda: broken([scalar(1, "a", -5)]), OverflowError, OOR),
    ("scalar-code-str", lambda: broken([scalar(1, "a", "int32")]), TypeError,
     "'str' object cannot be interpreted as an integer"),
    ("oneof-name-int", lambda: broken([scalar(1, "a", oneof=DescOneof(5))]), TypeError,
     mismatch("int", "str")),
    ("oneof-without-name", lambda: broken([scalar(1, "a", oneof=object())]), AttributeError,
     re.compile("'local_name'")),
    ("message-delimited-none",
     lambda: broken([message_field(1, "m", message_desc("N"), delimited=None)]), TypeError,
     mismatch("None", "bool")),
    ("message-type-not-class", lambda: broken([message_field(1, "m", nested_untyped())]),
     TypeError, mismatch("None", "type")),
    ("list-element-value-class",
     lambda: broken([list_field(1, "l", DescFieldValueScalar(ScalarType.INT32))]), ValueError,
     "invalid list element type"),
    ("list-element-plain-int", lambda: broken([list_field(1, "l", 5)]), ValueError,
     "invalid list element type"),
    ("list-packed-int", lambda: broken([list_field(1, "l", ScalarType.INT32, packed=1)]),
     TypeError, mismatch("int", "bool")),
    ("list-message-delimited-int",
     lambda: broken([list_field(1, "l", message_desc("N"), delimited=1)]), TypeError,
     mismatch("int", "bool")),
    ("map-key-code-10", lambda: broken([map_field(1, "m", 10, ScalarType.INT32)]), ValueError,
     "invalid scalar type: 10"),
    ("map-key-str", lambda: broken([map_field(1, "m", "k", ScalarType.INT32)]), TypeError,
     "'str' object cannot be interpreted as an integer"),
    ("map-value-plain-int", lambda: broken([map_field(1, "m", ScalarType.STRING, 9)]), ValueError,
     "invalid map value type"),
    # the encoder's names
    ("fields-by-name-missing", lambda: broken(_fields_by_name=DELETE), AttributeError,
     re.compile("'_fields_by_name'")),
    ("local-name-surrogate", lambda: broken([scalar(1, "a\udc80")]), UnicodeEncodeError, SURROGATE),
    ("oneofs-missing", lambda: broken(_oneofs_by_local_name=DELETE), AttributeError,
     re.compile("'_oneofs_by_local_name'")),
    ("oneofs-list", lambda: broken(_oneofs_by_local_name=[]), TypeError, mismatch("list", "dict")),
    ("oneofs-key-int", lambda: broken(_oneofs_by_local_name={1: None}), TypeError,
     mismatch("int", "str")),
    # member keys
    ("oneof-name-surrogate", lambda: broken([scalar(1, "a", oneof=DescOneof("o\ud800"))]),
     UnicodeEncodeError, SURROGATE),
    # _defaults
    ("defaults-missing", lambda: broken(_defaults=DELETE), AttributeError,
     re.compile("'_defaults'")),
    ("defaults-tuple", lambda: broken(_defaults=()), TypeError, mismatch("tuple", "list")),
    ("defaults-entry-short", lambda: broken([scalar(1, "a")], _defaults=[("a",)]), IndexError,
     re.compile("index out of range")),
    ("defaults-entry-int", lambda: broken([scalar(1, "a")], _defaults=[5]), TypeError,
     "'int' object is not subscriptable"),
    ("defaults-entry-dict", lambda: broken([scalar(1, "a")], _defaults=[{"a": 0}]), KeyError, 0),
    ("defaults-name-unhashable", lambda: broken([scalar(1, "a")], _defaults=[([], 0)]), TypeError,
     "unhashable type: 'list'"),
    ("defaults-unknown", lambda: broken([scalar(1, "a")], _defaults=[("b", 0)]), KeyError,
     "default value specified for unknown field b"),
    ("defaults-name-int", lambda: broken([scalar(1, "a")], _defaults=[(5, 0)]), KeyError,
     "default value specified for unknown field 5"),
    ("defaults-without-fields", lambda: broken(_defaults=[("a", 0)]), KeyError,
     "default value specified for unknown field a"),
    ("defaults-oneof-member",
     lambda: broken([scalar(1, "a", oneof=DescOneof("o"))], _defaults=[("a", 0)]), KeyError,
     "default value specified for unknown field a"),
    # the enum a field refers to
    ("enum-type-name-int", lambda: broken([enum_field(1, "e", enum_desc())], enum={"type_name": 5}),
     TypeError, mismatch("int", "str")),
    ("enum-open-int", lambda: broken([enum_field(1, "e", enum_desc())], enum={"open": 1}),
     TypeError, mismatch("int", "bool")),
    ("enum-values-missing", lambda: broken([enum_field(1, "e", enum_desc())], enum={"values": DELETE}),
     AttributeError, re.compile("'values'")),
    ("enum-values-tuple", lambda: broken([enum_field(1, "e", enum_desc())], enum={"values": ()}),
     TypeError, mismatch("tuple", "list")),
    ("enum-values-empty", lambda: broken([enum_field(1, "e", enum_desc())], enum={"values": []}),
     ValueError, "enum must have at least one value"),
    ("enum-number-2**31",
     lambda: broken([enum_field(1, "e", enum_desc())], enum={"values": [DescEnumValue(2**31, "ZERO")]}),
     OverflowError, OOR),
    ("enum-number-below-int32",
     lambda: broken([enum_field(1, "e", enum_desc())],
                    enum={"values": [DescEnumValue(-2**31 - 1, "ZERO")]}),
     OverflowError, OOR),
    ("enum-number-str",
     lambda: broken([enum_field(1, "e", enum_desc())], enum={"values": [DescEnumValue("0", "ZERO")]}),
     TypeError, "'str' object cannot be interpreted as an integer"),
    ("enum-local-name-int",
     lambda: broken([enum_field(1, "e", enum_desc())], enum={"values": [DescEnumValue(0, 0)]}),
     TypeError, mismatch("int", "str")),
    ("enum-member-missing",
     lambda: broken([enum_field(1, "e", enum_desc())], enum={"values": [DescEnumValue(0, "NOPE")]}),
     AttributeError, re.compile("NOPE")),
]


@pytest.mark.parametrize("build, exc, text", [c[1:] for c in SINGLE_FAULTS],
                         ids=[c[0] for c in SINGLE_FAULTS])
def test_single_fault_is_refused(build, exc, text):
    check_raises(build(), exc, text)


def test_failing_instance_check_passes_through():
    class Sly:
        @property
        def __class__(self):
            raise RuntimeError("no class today")

    cls = broken()
    cls._desc.fields = [Sly()]
    check_raises(cls, RuntimeError, "no class today")


# Several faults at once: the one met first in reading order is reported.
ORDER = [
    ("type-before-fields", lambda: broken(type=5, fields=()), TypeError, mismatch("int", "type")),
    ("fields-before-oneofs", lambda: broken(fields=(), _oneofs_by_local_name=[]), TypeError,
     mismatch("tuple", "list")),
    ("entries-in-list-order", lambda: broken([scalar(1, "a", presence=0), 5]), ValueError,
     "invalid presence: 0"),
    ("class-before-number", lambda: broken([5, scalar("x", "a")]), ValueError,
     "invalid field descriptor"),
    ("number-before-local-name", lambda: broken([scalar("1", 2)]), TypeError, mismatch("str", "int")),
    ("local-name-before-presence", lambda: broken([scalar(1, 2, presence=0)]), TypeError,
     mismatch("int", "str")),
    ("presence-before-requires", lambda: broken([scalar(1, "a", presence=0, requires=1)]),
     ValueError, "invalid presence: 0"),
    ("requires-before-value", lambda: broken(with_value(5, requires=1)), TypeError,
     mismatch("int", "bool")),
    ("oneof-before-scalar-code", lambda: broken([scalar(1, "a", 14, oneof=DescOneof(5))]),
     TypeError, mismatch("int", "str")),
    ("oneof-before-message-delimited",
     lambda: broken([message_field(1, "m", message_desc("N"), oneof=DescOneof(5), delimited=1)]),
     TypeError, mismatch("int", "str")),
    ("message-delimited-before-handle",
     lambda: broken([message_field(1, "m", nested_untyped(), delimited=1)]), TypeError,
     mismatch("int", "bool")),
    ("list-element-before-packed",
     lambda: broken([list_field(1, "l", 5, packed=1)]), ValueError, "invalid list element type"),
    ("list-delimited-before-packed",
     lambda: broken([list_field(1, "l", message_desc("N"), packed=None, delimited=1)]), TypeError,
     mismatch("int", "bool")),
    ("map-key-before-value", lambda: broken([map_field(1, "m", 14, 5)]), ValueError,
     "invalid scalar type: 14"),
    ("enum-cached-handle-before-descriptor", lambda: enum_with_foreign_handle(), TypeError,
     mismatch("int", "DescEnum")),
    ("enum-type-name-before-open",
     lambda: broken([enum_field(1, "e", enum_desc())], enum={"type_name": 5, "open": 1}),
     TypeError, mismatch("int", "str")),
    ("enum-open-before-values",
     lambda: broken([enum_field(1, "e", enum_desc())], enum={"open": 1, "values": []}),
     TypeError, mismatch("int", "bool")),
    ("enum-entries-in-order",
     lambda: broken([enum_field(1, "e", enum_desc())],
                    enum={"values": [DescEnumValue(2**31, "ZERO"), DescEnumValue(0, 0)]}),
     OverflowError, OOR),
    ("enum-number-before-local-name",
     lambda: broken([enum_field(1, "e", enum_desc())], enum={"values": [DescEnumValue("0", 0)]}),
     TypeError, "'str' object cannot be interpreted as an integer"),
    ("nested-enum-before-later-entry",
     lambda: broken([enum_field(1, "e", enum_desc()), scalar(2, "b", presence=0)],
                    enum={"values": []}),
     ValueError, "enum must have at least one value"),
    ("entries-before-fields-by-name", lambda: broken([scalar(1, "a", presence=0)], _fields_by_name=DELETE),
     ValueError, "invalid presence: 0"),
    ("fields-by-name-before-encoder-names",
     lambda: broken([scalar(1, "a\udc80")], _fields_by_name=DELETE), AttributeError,
     re.compile("'_fields_by_name'")),
    ("encoder-names-before-oneofs",
     lambda: broken([scalar(1, "a\udc80")], _oneofs_by_local_name=[]), UnicodeEncodeError, SURROGATE),
    ("oneofs-before-member-keys",
     lambda: broken([scalar(1, "a", oneof=DescOneof("o\ud800"))], _oneofs_by_local_name=[]),
     TypeError, mismatch("list", "dict")),
    ("member-keys-before-defaults",
     lambda: broken([scalar(1, "a", oneof=DescOneof("o\ud800"))], _defaults=()),
     UnicodeEncodeError, SURROGATE),
    ("defaults-in-list-order", lambda: broken([scalar(1, "a")], _defaults=[("b", 0), 5]), KeyError,
     "default value specified for unknown field b"),
    ("defaults-name-before-value", lambda: broken([scalar(1, "a")], _defaults=[("b",)]), IndexError,
     re.compile("index out of range")),
]


def enum_with_foreign_handle():
    e = enum_desc()
    e.type._ext_value_type = 5
    e.type_name = 5
    return broken([enum_field(1, "e", e)])


@pytest.mark.parametrize("build, exc, text", [c[1:] for c in ORDER], ids=[c[0] for c in ORDER])
def test_first_fault_met_wins(build, exc, text):
    check_raises(build(), exc, text)


def test_unprintable_default_name_still_raises_the_key_error(monkeypatch):
    class Odd:
        def __str__(self):
            raise RuntimeError("cannot print")

    seen = []
    monkeypatch.setattr("sys.unraisablehook", lambda u: seen.append(u.exc_type))
    check_raises(broken([scalar(1, "a")], _defaults=[(Odd(), 0)]), KeyError,
                 "default value specified for unknown field <unprintable Odd object>")
    assert seen == [RuntimeError]


# --- what the reading accepts --------------------------------------------------

class Kind(enum.IntEnum):
    EXPLICIT = 1
    IMPLICIT = 2


def accepted_cases():
    nested = message_desc("N")
    one = DescOneof("o")
    return [
        ("number-0", [scalar(0, "a")]),
        ("number-2**29", [scalar(2**29, "a")]),
        ("number-max", [scalar(2**32 - 1, "a"), scalar(1, "b")]),
        ("number-bool", [scalar(True, "a")]),
        ("duplicate-numbers", [scalar(1, "a"), scalar(1, "b")]),
        ("duplicate-names", [scalar(1, "a"), scalar(2, "a")]),
        ("same-field-twice", [scalar(1, "a")] * 2),
        ("presence-enum-member", [scalar(1, "a", presence=Kind.EXPLICIT)]),
        ("local-name-str-subclass", [scalar(1, type("S", (str,), {})("a"))]),
        ("numpy-bool-flags", [scalar(1, "a", requires=np.bool_(True)),
                              list_field(2, "l", ScalarType.INT32, packed=np.True_)]),
        ("scalar-code-plain-int", [scalar(1, "a", 17)]),
        ("scalar-code-enum-member", [scalar(1, "a", Kind.IMPLICIT)]),
        ("list-delimited-unread-for-scalars",
         [list_field(1, "l", ScalarType.INT32, delimited="not read")]),
        ("list-of-groups", [list_field(1, "l", nested, delimited=True)]),
        ("map-message-values", [map_field(1, "m", ScalarType.STRING, nested)]),
        ("map-enum-values", [map_field(1, "m", ScalarType.INT64, enum_desc())]),
        ("map-key-plain-int", [map_field(1, "m", 9, ScalarType.BYTES)]),
        ("oneof-members", [scalar(1, "a", oneof=one), message_field(2, "b", nested, oneof=one)]),
        ("group", [message_field(1, "g", nested, delimited=True)]),
    ]


@pytest.mark.parametrize("fields", [c[1] for c in accepted_cases()],
                         ids=[c[0] for c in accepted_cases()])
def test_valid_descriptor_registers(fields):
    cls = message_desc(fields=fields).type
    register(cls)
    assert type(cls._ext_marshaler).__name__ == "MessageMarshaler"


def test_container_subclasses_are_accepted():
    class L(list):
        pass

    class D(dict):
        pass

    desc = message_desc(fields=[scalar(1, "a", oneof=DescOneof("o"))])
    desc.fields = L(desc.fields)
    desc._oneofs_by_local_name = D(desc._oneofs_by_local_name)
    desc._defaults = L([["o", None]])
    register(desc.type)


def test_defaults_accept_oneof_names_and_any_subscriptable_entry():
    one = DescOneof("o")
    desc = message_desc(fields=[scalar(1, "a", oneof=one), scalar(2, "b")],
                        defaults=[("o", None), ["b", 5, "ignored"], ("b", 6)])
    register(desc.type)


def test_message_class_is_the_descriptors_type_not_the_holder():
    desc = message_desc(fields=[scalar(1, "a")])
    holder = type("Holder", (ext().NativeMessage,), {"_desc": desc})
    register(holder)
    assert "_ext_marshaler" in vars(holder)
    assert "_ext_marshaler" not in vars(desc.type)


# --- host code that changes the lists while they are read -------------------------

class ShrinkingField(DescField):
    """A field whose `number` empties the list it is in when read."""

    def __init__(self, owner, *args):
        super().__init__(*args)
        self._owner = owner
        self._n = args[0]

    @property
    def number(self):
        self._owner.clear()
        return self._n

    @number.setter
    def number(self, value):
        self._n = value


def test_fields_shrinking_during_the_walk_ends_it():
    fields = []
    fields += [ShrinkingField(fields, 1, "a", 2, DescFieldValueScalar(ScalarType.INT32)),
               scalar(2, "b")]
    desc = message_desc(fields=list(fields), defaults=[("b", 0)])
    desc.fields = fields
    # Entry "b" was removed before it was read, so it is not a member.
    check_raises(desc.type, KeyError, "default value specified for unknown field b")


def test_fields_growing_during_the_walk_is_not_followed():
    fields = []

    class Growing(DescField):
        @property
        def local_name(self):
            fields.append(5)  # would be refused if it were read
            return "a"

        @local_name.setter
        def local_name(self, value):
            pass

    fields.append(Growing(1, "a", 2, DescFieldValueScalar(ScalarType.INT32)))
    desc = message_desc(fields=[])
    desc.fields = fields
    register(desc.type)


def test_defaults_shrinking_during_the_walk_ends_it():
    defaults = []

    class Entry:
        def __getitem__(self, i):
            defaults.clear()
            return ("a", 0)[i]

    defaults += [Entry(), ("unknown", 0)]
    desc = message_desc(fields=[scalar(1, "a")], defaults=defaults)
    register(desc.type)


def test_enum_values_shrinking_during_the_walk_ends_it():
    e = enum_desc(members=(("A", 0), ("B", 1)))
    values = e.values

    class Value(DescEnumValue):
        @property
        def number(self):
            values.clear()
            return 0

        @number.setter
        def number(self, value):
            pass

    values[0] = Value(0, "A")
    values.append(DescEnumValue(0, "NOPE"))  # refused if it were read
    register(message_desc(fields=[enum_field(1, "e", e)]).type)
    assert type(e.type._ext_value_type).__name__ == "DescEnum"


# --- the instance template (observable through construction) -------------------

def test_defaults_give_each_instance_fresh_empty_containers():
    class Table(dict):
        pass

    shared = object()
    desc = message_desc(fields=[list_field(1, "l", ScalarType.INT32),
                                map_field(2, "m", ScalarType.STRING, ScalarType.INT32),
                                scalar(3, "s")],
                        defaults=[("l", [1, 2]), ("m", Table(k=1)), ("s", shared)])
    register(desc.type)
    first, second = desc.type(), desc.type()
    assert (first.l, first.m) == ([], {})
    assert type(first.l) is list and type(first.m) is dict
    assert first.l is not second.l and first.m is not second.m
    assert first.s is shared and second.s is shared
    assert desc._defaults[0][1] == [1, 2]


@pytest.mark.parametrize("defaults, expected", [
    ([("a", 1), ("a", 2)], 2),
    ([("a", []), ("a", 5)], []),   # fresh containers are stored after shared defaults
    ([("a", {}), ("a", [])], {}),  # and dicts after lists
])
def test_later_default_wins_within_the_order_of_kinds(defaults, expected):
    desc = message_desc(fields=[scalar(1, "a")], defaults=defaults)
    register(desc.type)
    assert desc.type().a == expected


def test_oneof_default_is_stored_in_the_oneof_attribute():
    marker = object()
    one = DescOneof("o")
    desc = message_desc(fields=[scalar(1, "a", oneof=one), scalar(2, "b", oneof=one)],
                        defaults=[("o", marker)])
    register(desc.type)
    msg = desc.type()
    assert msg.o is marker
    assert not hasattr(msg, "a")


@pytest.mark.parametrize("first_requires, second_requires, present", [
    (False, True, [2]),
    (True, False, []),
])
def test_repeated_local_name_takes_the_later_entrys_presence(first_requires, second_requires, present):
    desc = message_desc(fields=[scalar(1, "a", presence=EXPLICIT, requires=first_requires),
                                scalar(2, "a", presence=EXPLICIT, requires=second_requires)])
    register(desc.type)
    msg = desc.type()
    msg.a = 7
    assert [n for n in (1, 2) if msg._get_field_number_present(n)] == present
