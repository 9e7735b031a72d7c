"""Build message and enum classes the way the host package does.

Fields are declared with the chainable builders on `F`; `make_message` and
`make_messages` turn them into host descriptors, create the classes with
`NativeMessage` first in the MRO and register them with the extension.

The extension is imported on first use only (through `ext()`), so this module
imports on a machine where it has not been built yet; tests of the helpers
themselves monkeypatch `ext`.
"""

from __future__ import annotations

import enum
import reprlib
from dataclasses import dataclass, replace
from typing import Any, Callable, Iterable, Mapping, Optional, Sequence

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

__all__ = [
    "EXPLICIT", "IMPLICIT", "LEGACY_REQUIRED", "Presence", "ScalarType",
    "F", "Field", "HostMessage", "OpenIntEnum",
    "ext", "make_enum", "make_message", "make_messages", "message_class",
    "fill_descriptor", "derive_tables", "default_value", "register", "oneof",
]


def ext():
    """The extension module, imported on first need."""
    from tessaro_ext import _tessaro_ext
    return _tessaro_ext


def oneof(field: str, value: Any):
    """A `Oneof(field, value)` of the extension."""
    return ext().Oneof(field, value)


class Presence(enum.IntEnum):
    EXPLICIT = 1
    IMPLICIT = 2
    LEGACY_REQUIRED = 3


EXPLICIT = Presence.EXPLICIT
IMPLICIT = Presence.IMPLICIT
LEGACY_REQUIRED = Presence.LEGACY_REQUIRED

_SCALAR_DEFAULTS = {
    ScalarType.DOUBLE: 0.0, ScalarType.FLOAT: 0.0, ScalarType.BOOL: False,
    ScalarType.STRING: "", ScalarType.BYTES: b"",
}

_INT32_MIN, _INT32_MAX = -(1 << 31), (1 << 31) - 1


# --- enums ---------------------------------------------------------------

class OpenIntEnum(enum.IntEnum):
    """Base of open enums: calling the class with an unknown 32-bit number
    gives a nameless pseudo-member instead of raising, the way an open enum
    keeps numbers it does not know."""

    @classmethod
    def _missing_(cls, value):
        if not isinstance(value, int) or not _INT32_MIN <= value <= _INT32_MAX:
            return None
        number = int(value)
        member = int.__new__(cls, number)
        member._name_ = None
        member._value_ = number
        # Cached so that the same unknown number always gives the same object.
        return cls._value2member_map_.setdefault(number, member)

    def __repr__(self):
        if self._name_ is None:
            return f"<{type(self).__name__}: {int(self)}>"
        return super().__repr__()

    def __str__(self):
        if self._name_ is None:
            return str(int(self))
        return super().__str__()


def make_enum(name: str, members: Mapping[str, int], open: bool = True, *,
              type_name: Optional[str] = None, module: Optional[str] = None):
    """Return (enum class, DescEnum). The first member is the default; two
    names with one number make an alias. A closed enum raises ValueError for
    numbers it does not know."""
    base = OpenIntEnum if open else enum.IntEnum
    cls = base(name.rpartition(".")[2], list(members.items()), module=module or __name__)
    desc = DescEnum(type_name=type_name or name,
                    values=[DescEnumValue(number, local) for local, number in members.items()],
                    open=open, type=cls)
    cls._desc = desc
    return cls, desc


# --- field declarations --------------------------------------------------

_UNSET = object()


@dataclass(frozen=True)
class Field:
    """One field declaration. The modifiers return a changed copy, so a
    declaration can be shared between messages."""

    local_name: str
    number: int
    kind: str  # "scalar", "enum", "message", "list" or "map"
    target: Any  # ScalarType, or a reference to an enum or message type
    key: Optional[ScalarType] = None  # maps only
    presence_kind: Optional[int] = None  # None: the usual one for the kind
    oneof_name: Optional[str] = None
    is_packed: bool = False
    is_delimited: bool = False
    default_value: Any = _UNSET

    def explicit(self) -> "Field":
        return replace(self, presence_kind=EXPLICIT)

    def implicit(self) -> "Field":
        return replace(self, presence_kind=IMPLICIT)

    def required(self) -> "Field":
        return replace(self, presence_kind=LEGACY_REQUIRED)

    def presence(self, kind: Any) -> "Field":
        """Any presence value, also invalid ones, for tests of refusals."""
        return replace(self, presence_kind=kind)

    def in_oneof(self, name: str) -> "Field":
        return replace(self, oneof_name=name)

    def packed(self, flag: Any = True) -> "Field":
        return replace(self, is_packed=flag)

    def delimited(self, flag: Any = True) -> "Field":
        return replace(self, is_delimited=flag)

    def default(self, value: Any) -> "Field":
        """Replace the field's entry in `_defaults`."""
        return replace(self, default_value=value)


def _scalar(stype: ScalarType):
    def build(name: str, number: int) -> Field:
        return Field(name, number, "scalar", stype)
    build.__name__ = stype.name.lower()
    return staticmethod(build)


class F:
    """Field builders: `F.int32("x", 1).explicit()`, `F.message("m", 2, Other)`,
    `F.list("xs", 3, ScalarType.INT32).packed()`, `F.map("m", 4, ScalarType.STRING, Other)`.

    Enum references: an enum class from `make_enum` or a DescEnum. Message
    references: a message class, a DescMessage, a type name (resolved among the
    messages built together and then in `registry`), or a callable returning one
    of these, called when the descriptor is filled."""

    double = _scalar(ScalarType.DOUBLE)
    float = _scalar(ScalarType.FLOAT)
    int64 = _scalar(ScalarType.INT64)
    uint64 = _scalar(ScalarType.UINT64)
    int32 = _scalar(ScalarType.INT32)
    fixed64 = _scalar(ScalarType.FIXED64)
    fixed32 = _scalar(ScalarType.FIXED32)
    bool = _scalar(ScalarType.BOOL)
    string = _scalar(ScalarType.STRING)
    bytes = _scalar(ScalarType.BYTES)
    uint32 = _scalar(ScalarType.UINT32)
    sfixed32 = _scalar(ScalarType.SFIXED32)
    sfixed64 = _scalar(ScalarType.SFIXED64)
    sint32 = _scalar(ScalarType.SINT32)
    sint64 = _scalar(ScalarType.SINT64)

    @staticmethod
    def scalar(name: str, number: int, stype: Any) -> Field:
        return Field(name, number, "scalar", stype)

    @staticmethod
    def enum(name: str, number: int, enum_ref: Any) -> Field:
        return Field(name, number, "enum", enum_ref)

    @staticmethod
    def message(name: str, number: int, message_ref: Any) -> Field:
        return Field(name, number, "message", message_ref)

    @staticmethod
    def list(name: str, number: int, element: Any) -> Field:
        return Field(name, number, "list", element)

    @staticmethod
    def map(name: str, number: int, key: ScalarType, value: Any) -> Field:
        return Field(name, number, "map", value, key=key)


# --- descriptors ---------------------------------------------------------

def _resolve_type(ref: Any, lookup: Optional[Callable[[str], Any]]) -> Any:
    """A DescMessage or DescEnum for a type reference."""
    while True:
        if isinstance(ref, (DescMessage, DescEnum)):
            return ref
        if isinstance(ref, type):
            desc = getattr(ref, "_desc", None)
            if isinstance(desc, (DescMessage, DescEnum)):
                return desc
            raise TypeError(f"{ref!r} was not built by these helpers (no _desc)")
        if isinstance(ref, str):
            if lookup is None:
                raise KeyError(f"unknown type reference {ref!r}")
            ref = lookup(ref)
        elif callable(ref):
            ref = ref()
        else:
            raise TypeError(f"not a type reference: {ref!r}")


def _element(ref: Any, lookup) -> Any:
    return ref if isinstance(ref, ScalarType) else _resolve_type(ref, lookup)


def _build_field(f: Field, lookup, oneofs: dict) -> DescField:
    one = None
    if f.oneof_name is not None:
        one = oneofs.setdefault(f.oneof_name, DescOneof(f.oneof_name))
    if f.kind == "scalar":
        value = DescFieldValueScalar(f.target, one)
    elif f.kind == "enum":
        value = DescFieldValueEnum(_resolve_type(f.target, lookup), one)
    elif f.kind == "message":
        value = DescFieldValueMessage(_resolve_type(f.target, lookup), one, f.is_delimited)
    elif f.kind == "list":
        value = DescFieldValueList(_element(f.target, lookup), f.is_packed, f.is_delimited)
    elif f.kind == "map":
        value = DescFieldValueMap(f.key, _element(f.target, lookup))
    else:
        raise ValueError(f"unknown field kind {f.kind!r}")
    presence = f.presence_kind
    if presence is None:
        presence = EXPLICIT if one is not None or f.kind == "message" else IMPLICIT
    requires = (f.kind in ("scalar", "enum") and one is None
                and presence in (EXPLICIT, LEGACY_REQUIRED))
    return DescField(f.number, f.local_name, presence, value, requires)


def default_value(field: DescField) -> Any:
    """The `_defaults` value the host gives a field outside a oneof."""
    value = field.value
    if isinstance(value, DescFieldValueScalar):
        return _SCALAR_DEFAULTS.get(value.scalar, 0)
    if isinstance(value, DescFieldValueEnum):
        first = value.enum.values[0]
        cls = value.enum.type
        return getattr(cls, first.local_name) if cls is not None else first.number
    if isinstance(value, DescFieldValueList):
        return []
    if isinstance(value, DescFieldValueMap):
        return {}
    return None


def derive_tables(desc: DescMessage, overrides: Optional[Mapping[str, Any]] = None) -> DescMessage:
    """Recompute `_fields_by_name`, `_oneofs_by_local_name` and `_defaults`
    from `desc.fields`; call it again after patching the fields."""
    overrides = overrides or {}
    by_name, oneofs, defaults = {}, {}, []
    for f in desc.fields:
        by_name[f.local_name] = f
        one = getattr(f.value, "oneof", None)
        if one is not None:
            if one.local_name not in oneofs:
                oneofs[one.local_name] = one
                defaults.append((one.local_name, None))
            continue
        defaults.append((f.local_name, overrides.get(f.local_name, _UNSET)))
    desc._fields_by_name = by_name
    desc._oneofs_by_local_name = oneofs
    desc._defaults = [(name, default_value(by_name[name]) if v is _UNSET else v)
                      for name, v in defaults]
    return desc


def fill_descriptor(desc: DescMessage, fields: Iterable[Field],
                    lookup: Optional[Callable[[str], Any]] = None) -> DescMessage:
    """Set `desc.fields` from declarations and derive the other tables."""
    fields = list(fields)
    oneofs: dict = {}
    desc.fields = [_build_field(f, lookup, oneofs) for f in fields]
    derive_tables(desc, {f.local_name: f.default_value for f in fields
                         if f.default_value is not _UNSET})
    return desc


# --- classes -------------------------------------------------------------

class HostMessage:
    """The host's pure-Python message base, as far as tests need it:
    a readable repr and equality of field values."""

    __slots__ = ()
    __hash__ = None  # messages are mutable

    def _attribute_names(self):
        names = []
        for f in type(self)._desc.fields:
            one = getattr(f.value, "oneof", None)
            name = f.local_name if one is None else one.local_name
            if name not in names:
                names.append(name)
        return names

    def _field_values(self):
        return [(n, getattr(self, n, _UNSET)) for n in self._attribute_names()]

    def __eq__(self, other):
        if type(other) is not type(self):
            return NotImplemented
        return self._field_values() == other._field_values()

    @reprlib.recursive_repr()
    def __repr__(self):
        parts = ", ".join(f"{n}={v!r}" for n, v in self._field_values() if v is not _UNSET)
        return f"{type(self).__qualname__}({parts})"


def register(*classes: type) -> None:
    for cls in classes:
        ext().initialize_message_type(cls)


def message_class(desc: DescMessage, *, name: Optional[str] = None, initialize: bool = True,
                  module: Optional[str] = None, bases: Sequence[type] = ()) -> type:
    """Create the class for a descriptor and set `desc.type`."""
    name = name or desc.type_name.rpartition(".")[2]
    namespace = {"_desc": desc, "__qualname__": name, "__module__": module or __name__}
    cls = type(name, (ext().NativeMessage, HostMessage, *bases), namespace)
    desc.type = cls
    if initialize:
        register(cls)
    return cls


def make_messages(specs: Mapping[str, Sequence[Field]], *, registry: Optional[Mapping[str, Any]] = None,
                  initialize: bool = True, module: Optional[str] = None) -> dict:
    """Build several message types that may refer to each other (and to
    themselves) by name; returns name -> class. All descriptors exist before
    any field is resolved, and all classes before any is registered."""
    descs = {name: DescMessage(name) for name in specs}

    def lookup(ref: str) -> Any:
        if ref in descs:
            return descs[ref]
        if registry is not None and ref in registry:
            return registry[ref]
        raise KeyError(f"unknown type reference {ref!r}")

    for name, fields in specs.items():
        fill_descriptor(descs[name], fields, lookup)
    classes = {name: message_class(d, initialize=False, module=module) for name, d in descs.items()}
    if initialize:
        register(*classes.values())
    return classes


def make_message(name: str, fields: Sequence[Field], **kwargs) -> type:
    """One message type; it may refer to itself by `name`."""
    return make_messages({name: fields}, **kwargs)[name]
