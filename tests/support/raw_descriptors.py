"""Host descriptor records built by hand, for tests of descriptor reading.

Unlike the `F` declarations of `support.messages`, these builders take every
argument as it is (wrong types and out-of-range numbers included) and derive
no tables, so a test can break any attribute before the class is registered.
"""

from __future__ import annotations

from tessaro._descriptors import (
    DescEnum,
    DescEnumValue,
    DescField,
    DescFieldValueEnum,
    DescFieldValueList,
    DescFieldValueMap,
    DescFieldValueMessage,
    DescFieldValueScalar,
    DescMessage,
    DescOneof,
    ScalarType,
)

from support.messages import EXPLICIT, IMPLICIT, LEGACY_REQUIRED, ext, make_enum, register

__all__ = [
    "EXPLICIT", "IMPLICIT", "LEGACY_REQUIRED", "DescEnum", "DescEnumValue", "DescField",
    "DescFieldValueEnum", "DescFieldValueList", "DescFieldValueMap", "DescFieldValueMessage",
    "DescFieldValueScalar", "DescMessage", "DescOneof", "ScalarType", "enum_desc", "enum_field",
    "ext", "list_field", "map_field", "message_class", "message_desc", "message_field",
    "register", "scalar",
]


def scalar(number, name, stype=ScalarType.INT32, *, presence=IMPLICIT, oneof=None, requires=False):
    return DescField(number, name, presence, DescFieldValueScalar(stype, oneof), requires)


def enum_field(number, name, enum_desc, *, presence=IMPLICIT, oneof=None):
    return DescField(number, name, presence, DescFieldValueEnum(enum_desc, oneof))


def message_field(number, name, message_desc, *, oneof=None, delimited=False):
    return DescField(number, name, EXPLICIT, DescFieldValueMessage(message_desc, oneof, delimited))


def list_field(number, name, element, *, packed=False, delimited=False):
    return DescField(number, name, IMPLICIT, DescFieldValueList(element, packed, delimited))


def map_field(number, name, key, value):
    return DescField(number, name, IMPLICIT, DescFieldValueMap(key, value))


def message_desc(name="M", fields=None, *, oneofs=None, defaults=None, metaclass=type, bases=None):
    """A DescMessage with its class (`desc.type`, holding `_desc`), not registered.
    `fields` is taken as it is (any sequence, any entries); `oneofs` defaults to the
    oneofs its DescField entries name, `defaults` to an empty list."""
    fields = [] if fields is None else fields
    well_formed = [f for f in fields if isinstance(f, DescField)]
    if oneofs is None:
        oneofs = {}
        for f in well_formed:
            one = getattr(f.value, "oneof", None)
            if isinstance(one, DescOneof):
                oneofs.setdefault(one.local_name, one)
    desc = DescMessage(name, fields, {f.local_name: f for f in well_formed}, oneofs,
                       [] if defaults is None else defaults)
    # Only `_desc` in the namespace: the class is what the extension reads, with
    # none of the helpers' host behaviour mixed in.
    desc.type = metaclass(name, bases or (ext().NativeMessage,), {"_desc": desc})
    return desc


def message_class(*args, **kwargs):
    return message_desc(*args, **kwargs).type


def enum_desc(name="E", members=(("ZERO", 0), ("ONE", 1)), *, open=True):
    """The DescEnum of a new enum class; `members` are (name, number) pairs."""
    return make_enum(name, dict(members), open)[1]
