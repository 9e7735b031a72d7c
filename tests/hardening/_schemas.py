"""Schemas and values for the differential tests, the fuzzer, the leak and thread tests.

A schema is described by small records (`Schema`, `MessageSpec`, `FieldSpec`,
`EnumSpec`) and turned into an editions-2023 `FileDescriptorProto`, so one file can
mix every presence kind, open and closed enums, packed and expanded lists and
delimited (group) encoding. The file goes into a descriptor pool of its own; our
classes are then made from the pool's descriptors by `support.from_protobuf`, and
values are drawn by `support.random_messages`.
"""

from __future__ import annotations

import itertools
import math
import struct
from dataclasses import dataclass, field, replace
from typing import Optional

from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

from support.from_protobuf import is_map

_FDP = descriptor_pb2.FieldDescriptorProto
_FS = descriptor_pb2.FeatureSet

# protobuf's type numbers are the scalar type codes the host uses.
DOUBLE, FLOAT, INT64, UINT64, INT32, FIXED64, FIXED32, BOOL, STRING = 1, 2, 3, 4, 5, 6, 7, 8, 9
BYTES, UINT32, SFIXED32, SFIXED64, SINT32, SINT64 = 12, 13, 15, 16, 17, 18
SCALAR_TYPES = (DOUBLE, FLOAT, INT64, UINT64, INT32, FIXED64, FIXED32, BOOL, STRING,
                BYTES, UINT32, SFIXED32, SFIXED64, SINT32, SINT64)
MAP_KEY_TYPES = (INT64, UINT64, INT32, FIXED64, FIXED32, BOOL, STRING, UINT32,
                 SFIXED32, SFIXED64, SINT32, SINT64)
PACKABLE = tuple(t for t in SCALAR_TYPES if t not in (STRING, BYTES))


@dataclass(frozen=True)
class EnumSpec:
    name: str
    numbers: tuple  # the first one is the default; an open enum's first is 0
    closed: bool


@dataclass(frozen=True)
class FieldSpec:
    name: str
    number: int
    kind: str  # "scalar", "enum" or "message"
    type: object  # scalar type code, or the enum's or message's name
    label: str = "single"  # "single", "repeated" or "map"
    presence: str = "explicit"  # singular fields outside oneofs: "explicit", "implicit", "required"
    packed: bool = True  # repeated scalars and enums
    delimited: bool = False  # messages outside maps
    oneof: Optional[str] = None
    key_type: Optional[int] = None  # maps


@dataclass(frozen=True)
class MessageSpec:
    name: str
    fields: tuple


@dataclass(frozen=True)
class Schema:
    enums: tuple
    messages: tuple  # the first is the root

    def without_fields(self, numbers) -> "Schema":
        """The same types with the fields of these numbers removed everywhere."""
        numbers = set(numbers)
        return replace(self, messages=tuple(
            replace(m, fields=tuple(f for f in m.fields if f.number not in numbers))
            for m in self.messages))


def _camel(name: str) -> str:
    return "".join(part[:1].upper() + part[1:] for part in name.split("_"))


def file_proto(schema: Schema, file_name: str, package: str) -> descriptor_pb2.FileDescriptorProto:
    fdp = descriptor_pb2.FileDescriptorProto(name=file_name, package=package, syntax="editions",
                                             edition=descriptor_pb2.EDITION_2023)
    for e in schema.enums:
        ep = fdp.enum_type.add(name=e.name)
        for n in e.numbers:
            ep.value.add(name=f"{e.name}_V{n}".replace("-", "M"), number=n)
        if e.closed:
            ep.options.features.enum_type = _FS.CLOSED
    for m in schema.messages:
        mp = fdp.message_type.add(name=m.name)
        oneofs: dict = {}
        for f in m.fields:
            if f.oneof is not None and f.oneof not in oneofs:
                oneofs[f.oneof] = len(oneofs)
                mp.oneof_decl.add(name=f.oneof)
        for f in m.fields:
            fp = mp.field.add(name=f.name, number=f.number)
            _set_type(fp, f.kind, f.type, package)
            if f.label == "map":
                entry = mp.nested_type.add(name=_camel(f.name) + "Entry")
                entry.options.map_entry = True
                kp = entry.field.add(name="key", number=1, label=_FDP.LABEL_OPTIONAL)
                _set_type(kp, "scalar", f.key_type, package)
                vp = entry.field.add(name="value", number=2, label=_FDP.LABEL_OPTIONAL)
                _set_type(vp, f.kind, f.type, package)
                fp.label = _FDP.LABEL_REPEATED
                fp.type = _FDP.TYPE_MESSAGE
                fp.type_name = f".{package}.{m.name}.{entry.name}"
                continue
            if f.label == "repeated":
                fp.label = _FDP.LABEL_REPEATED
                if not f.packed and (f.kind == "enum" or f.type in PACKABLE):
                    fp.options.features.repeated_field_encoding = _FS.EXPANDED
            else:
                fp.label = _FDP.LABEL_OPTIONAL
                if f.oneof is not None:
                    fp.oneof_index = oneofs[f.oneof]
                elif f.presence == "implicit":
                    fp.options.features.field_presence = _FS.IMPLICIT
                elif f.presence == "required":
                    fp.options.features.field_presence = _FS.LEGACY_REQUIRED
            if f.kind == "message" and f.delimited:
                fp.options.features.message_encoding = _FS.DELIMITED
    return fdp


def _set_type(fp, kind: str, type_, package: str) -> None:
    if kind == "scalar":
        fp.type = type_
    elif kind == "enum":
        fp.type = _FDP.TYPE_ENUM
        fp.type_name = f".{package}.{type_}"
    else:
        fp.type = _FDP.TYPE_MESSAGE
        fp.type_name = f".{package}.{type_}"


_serial = itertools.count()


@dataclass
class Loaded:
    """A schema loaded into a pool of its own: protobuf classes and ours, by full name."""

    package: str
    file: object
    pb: dict
    ours: dict

    def root_names(self):
        return [d.full_name for d in self.file.message_types_by_name.values()]


def load(schema: Schema, *, field_order: str = "declaration") -> Loaded:
    from support.from_protobuf import classes_from_protobuf

    n = next(_serial)
    package = f"hz{n}"
    pool = descriptor_pool.DescriptorPool()
    pool.Add(file_proto(schema, f"hz{n}.proto", package))
    fd = pool.FindFileByName(f"hz{n}.proto")
    pb = {d.full_name: message_factory.GetMessageClass(d) for d in _all_messages(fd)}
    ours = classes_from_protobuf(fd, field_order=field_order)
    return Loaded(package, fd, pb, ours)


def _all_messages(fd):
    out = []

    def walk(d):
        if d.GetOptions().map_entry:
            return
        out.append(d)
        for n in d.nested_types:
            walk(n)

    for d in fd.message_types_by_name.values():
        walk(d)
    return out


def has_maps(descriptor, seen=None) -> bool:
    seen = set() if seen is None else seen
    if descriptor.full_name in seen:
        return False
    seen.add(descriptor.full_name)
    for f in descriptor.fields:
        if is_map(f):
            return True
        if f.message_type is not None and has_maps(f.message_type, seen):
            return True
    return False


# --- the rich schema -------------------------------------------------------

def _rich() -> Schema:
    enums = (EnumSpec("Open", (0, 1, 2, -3, 1000), closed=False),
             EnumSpec("Closed", (1, 2, 5, -7), closed=True),
             EnumSpec("ClosedZ", (0, 3, -2), closed=True))
    fields = []
    number = itertools.count(1)
    for t in SCALAR_TYPES:
        nm = f"t{t}"
        fields.append(FieldSpec(f"{nm}_e", next(number), "scalar", t))
        fields.append(FieldSpec(f"{nm}_i", next(number), "scalar", t, presence="implicit"))
        fields.append(FieldSpec(f"{nm}_l", next(number), "scalar", t, label="repeated",
                                packed=t in PACKABLE))
        if t in PACKABLE:
            fields.append(FieldSpec(f"{nm}_u", next(number), "scalar", t, label="repeated",
                                    packed=False))
    for en in ("Open", "Closed"):
        low = en.lower()
        fields += [
            FieldSpec(f"{low}_e", next(number), "enum", en),
            FieldSpec(f"{low}_l", next(number), "enum", en, label="repeated"),
            FieldSpec(f"{low}_u", next(number), "enum", en, label="repeated", packed=False),
        ]
    fields.append(FieldSpec("open_m", next(number), "enum", "Open", label="map", key_type=INT32))
    fields.append(FieldSpec("closed_m", next(number), "enum", "ClosedZ", label="map",
                            key_type=SINT64))
    fields.append(FieldSpec("open_i", next(number), "enum", "Open", presence="implicit"))
    fields.append(FieldSpec("req_i", next(number), "scalar", SINT32, presence="required"))
    fields.append(FieldSpec("req_c", next(number), "enum", "Closed", presence="required"))
    for k in MAP_KEY_TYPES:
        fields.append(FieldSpec(f"map_k{k}", next(number), "scalar", STRING, label="map", key_type=k))
    fields += [
        FieldSpec("map_msg", next(number), "message", "Leaf", label="map", key_type=STRING),
        FieldSpec("map_rec", next(number), "message", "Rich", label="map", key_type=UINT32),
        FieldSpec("leaf", next(number), "message", "Leaf"),
        FieldSpec("group", next(number), "message", "Leaf", delimited=True),
        FieldSpec("rec", next(number), "message", "Rich"),
        FieldSpec("rec_group", next(number), "message", "Rich", delimited=True),
        FieldSpec("leaves", next(number), "message", "Leaf", label="repeated"),
        FieldSpec("groups", next(number), "message", "Leaf", label="repeated", delimited=True),
        FieldSpec("recs", next(number), "message", "Rich", label="repeated"),
        FieldSpec("o_int", next(number), "scalar", INT64, oneof="choice"),
        FieldSpec("o_str", next(number), "scalar", STRING, oneof="choice"),
        FieldSpec("o_enum", next(number), "enum", "Closed", oneof="choice"),
        FieldSpec("o_leaf", next(number), "message", "Leaf", oneof="choice"),
        FieldSpec("o_group", next(number), "message", "Leaf", oneof="choice", delimited=True),
        FieldSpec("p_double", next(number), "scalar", DOUBLE, oneof="other"),
        FieldSpec("p_rec", next(number), "message", "Rich", oneof="other"),
        # A number above the dense presence range and one near the top of the tag range.
        FieldSpec("far", 1000, "scalar", INT32),
        FieldSpec("top", (1 << 29) - 1, "scalar", FIXED32),
    ]
    leaf = MessageSpec("Leaf", (
        FieldSpec("a", 1, "scalar", INT32),
        FieldSpec("b", 2, "scalar", STRING, presence="implicit"),
        FieldSpec("c", 3, "enum", "Closed"),
        FieldSpec("d", 15, "scalar", BYTES, label="repeated"),
    ))
    return Schema(enums, (MessageSpec("Rich", tuple(fields)), leaf))


RICH = _rich()

# --- schemas ---------------------------------------------------------------

def schemas(max_messages: int = 3, max_fields: int = 8):
    """A strategy of random schemas: every field kind, label, presence kind and
    encoding, enums open and closed, messages referring to each other and to
    themselves (so the graph may be recursive)."""
    from hypothesis import strategies as st

    @st.composite
    def build(draw):
        n_enums = draw(st.integers(0, 2))
        enums = []
        for i in range(n_enums):
            closed = draw(st.booleans())
            rest = draw(st.lists(st.integers(-(1 << 31), (1 << 31) - 1), min_size=0, max_size=3,
                                 unique=True))
            if closed:
                first = draw(st.integers(-5, 5))
                numbers = tuple(dict.fromkeys([first] + rest))
            else:
                numbers = tuple(dict.fromkeys([0] + rest))
            enums.append(EnumSpec(f"E{i}", numbers, closed))
        n_messages = draw(st.integers(1, max_messages))
        names = [f"M{i}" for i in range(n_messages)]
        messages = []
        for name in names:
            n_fields = draw(st.integers(1, max_fields))
            numbers = draw(st.lists(st.one_of(st.integers(1, 40), st.integers(1, 536870911)),
                                    min_size=n_fields, max_size=n_fields, unique=True))
            numbers = [n for n in numbers if not 19000 <= n <= 19999]
            fields = []
            oneof_names = ["o0", "o1"]
            for j, num in enumerate(numbers):
                kind = draw(st.sampled_from(["scalar"] * 4 + ["enum"] * (1 if enums else 0)
                                            + ["message"] * 2))
                if kind == "scalar":
                    type_ = draw(st.sampled_from(SCALAR_TYPES))
                elif kind == "enum":
                    type_ = draw(st.sampled_from([e.name for e in enums]))
                else:
                    type_ = draw(st.sampled_from(names))
                label = draw(st.sampled_from(["single", "single", "repeated", "map"]))
                if label == "map" and kind == "enum" and \
                        next(e for e in enums if e.name == type_).numbers[0] != 0:
                    label = "repeated"  # a map's enum values must have 0 as their default
                fname = f"f{num}"
                if label == "map":
                    key = draw(st.sampled_from(MAP_KEY_TYPES))
                    fields.append(FieldSpec(fname, num, kind, type_, label="map", key_type=key))
                    continue
                delimited = kind == "message" and draw(st.booleans())
                if label == "repeated":
                    fields.append(FieldSpec(fname, num, kind, type_, label="repeated",
                                            packed=draw(st.booleans()), delimited=delimited))
                    continue
                oneof = draw(st.sampled_from([None, None] + oneof_names))
                if oneof is not None:
                    fields.append(FieldSpec(fname, num, kind, type_, oneof=oneof, delimited=delimited))
                    continue
                choices = ["explicit"]
                closed_enum = kind == "enum" and next(e for e in enums if e.name == type_).closed
                if kind == "scalar" or (kind == "enum" and not closed_enum):
                    choices.append("implicit")
                if kind != "message":
                    choices.append("required")
                presence = draw(st.sampled_from(choices))
                fields.append(FieldSpec(fname, num, kind, type_, presence=presence,
                                        delimited=delimited))
            messages.append(MessageSpec(name, tuple(fields)))
        return Schema(tuple(enums), tuple(messages))

    return build()


# --- comparing our messages ------------------------------------------------

def canonical(value, _depth: int = 0):
    """A hashable, comparable picture of one of our messages (or a value in it):
    floats by their bits so that NaN equals itself and -0.0 differs from 0.0, maps
    as sets of entries, enum members by class and number, unknown fields included."""
    from tessaro_ext import _tessaro_ext as ext

    if _depth > 200:
        raise RecursionError("message graph too deep to compare")
    if isinstance(value, ext.NativeMessage):
        desc = type(value)._desc
        names = []
        for f in desc.fields:
            one = getattr(f.value, "oneof", None)
            n = f.local_name if one is None else one.local_name
            if n not in names:
                names.append(n)
        attrs = tuple((n, canonical(getattr(value, n, "<unset>"), _depth + 1)) for n in names)
        unknown = value._unknown_fields
        unknown = None if unknown is None else tuple((k, tuple(v)) for k, v in unknown.items())
        return (type(value).__qualname__, attrs, tuple(sorted(value._present)), unknown)
    if isinstance(value, ext.Oneof):
        return ("oneof", value.field, canonical(value.value, _depth + 1))
    if isinstance(value, float):
        return ("float", struct.pack("<d", value))
    if isinstance(value, bool):
        return ("bool", value)
    if isinstance(value, int) and type(value) is not int:
        return ("enum", type(value).__qualname__, int(value))
    if isinstance(value, list):
        return ("list", tuple(canonical(v, _depth + 1) for v in value))
    if isinstance(value, dict):
        return ("dict", frozenset((canonical(k), canonical(v, _depth + 1)) for k, v in value.items()))
    return (type(value).__name__, value)


def same_float(a: float, b: float) -> bool:
    if math.isnan(a) and math.isnan(b):
        return True
    return struct.pack("<d", a) == struct.pack("<d", b)
