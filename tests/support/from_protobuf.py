"""Host descriptors and classes made from `protobuf` descriptors, value
converters between the two kinds of message, and a recursive comparison,
for differential tests and benchmarks against the `protobuf` package.

Field order: by default the fields keep their declaration order, which is
the order our encoder writes them in; `protobuf` serialises in field-number
order. Pass `field_order="number"` where byte-for-byte equal output is wanted.
"""

from __future__ import annotations

import hashlib
import keyword
import math
import os
import subprocess
import sys
import tempfile
import types
from typing import Any, Iterable, Mapping, Optional

from google.protobuf import descriptor as pb_descriptor
from google.protobuf import descriptor_pb2, descriptor_pool, message_factory
from google.protobuf.internal import enum_type_wrapper

from tessaro._descriptors import (
    DescFieldValueEnum,
    DescFieldValueList,
    DescFieldValueMap,
    DescFieldValueMessage,
    DescFieldValueScalar,
    DescEnum,
    DescMessage,
    ScalarType,
)

from support import messages
from support.messages import F, IMPLICIT

__all__ = ["local_name", "is_repeated", "is_required", "is_map", "synthetic_oneof_members",
           "classes_from_protobuf", "to_native", "to_protobuf", "assert_same", "compile_proto",
           "compile_classes", "run_protoc"]

_FD = pb_descriptor.FieldDescriptor


def local_name(name: str) -> str:
    """The attribute name of a field, oneof or enum value."""
    return name + "_" if keyword.iskeyword(name) else name


# --- descriptor walking --------------------------------------------------

def is_repeated(f) -> bool:
    if hasattr(f, "is_repeated"):
        return f.is_repeated
    return f.label == _FD.LABEL_REPEATED


def is_required(f) -> bool:
    if hasattr(f, "is_required"):
        return f.is_required
    return f.label == _FD.LABEL_REQUIRED


def is_map(f) -> bool:
    return (is_repeated(f) and f.message_type is not None
            and f.message_type.GetOptions().map_entry)


def _enum_is_closed(e) -> bool:
    closed = getattr(e, "is_closed", None)
    if closed is not None:
        return closed
    proto = descriptor_pb2.FileDescriptorProto()
    e.file.CopyToProto(proto)
    return proto.syntax in ("", "proto2")


def synthetic_oneof_members(d) -> set:
    """Names of proto3 `optional` fields: their oneof is no oneof for us."""
    proto = descriptor_pb2.DescriptorProto()
    d.CopyToProto(proto)
    return {fp.name for fp in proto.field if fp.proto3_optional}


def _collect(sources: Iterable[Any]):
    """All message types (map entries excluded) and enum types reachable
    from the sources, in a stable order."""
    messages_, enums = {}, {}

    def add_enum(e):
        enums.setdefault(e.full_name, e)

    def add_message(d):
        if d.GetOptions().map_entry or d.full_name in messages_:
            return
        messages_[d.full_name] = d
        for nested in d.nested_types:
            add_message(nested)
        for e in d.enum_types:
            add_enum(e)
        for f in d.fields:
            targets = [f]
            if is_map(f):
                targets = [f.message_type.fields_by_number[2]]
            for t in targets:
                if t.message_type is not None:
                    add_message(t.message_type)
                if t.enum_type is not None:
                    add_enum(t.enum_type)

    for src in sources:
        desc = getattr(src, "DESCRIPTOR", src)  # a _pb2 module or a message class
        if isinstance(desc, pb_descriptor.FileDescriptor):
            for d in desc.message_types_by_name.values():
                add_message(d)
            for e in desc.enum_types_by_name.values():
                add_enum(e)
        elif isinstance(desc, pb_descriptor.Descriptor):
            add_message(desc)
        elif isinstance(desc, pb_descriptor.EnumDescriptor):
            add_enum(desc)
        else:
            raise TypeError(f"not a protobuf descriptor: {src!r}")
    return messages_, enums


def _qualified(d) -> str:
    package = d.file.package
    return d.full_name[len(package) + 1:] if package else d.full_name


def _field_decl(f, synthetic: set, enum_classes: Mapping[str, type]):
    name = local_name(f.name)
    if is_map(f):
        key_f, value_f = (f.message_type.fields_by_number[n] for n in (1, 2))
        return F.map(name, f.number, ScalarType(key_f.type), _type_ref(value_f))
    if is_repeated(f):
        decl = F.list(name, f.number, _type_ref(f)).packed(bool(f.is_packed))
        return decl.delimited(f.type == _FD.TYPE_GROUP)
    if f.message_type is not None:
        decl = F.message(name, f.number, f.message_type.full_name).delimited(f.type == _FD.TYPE_GROUP)
    elif f.enum_type is not None:
        decl = F.enum(name, f.number, f.enum_type.full_name)
        if f.has_default_value:
            decl = decl.default(enum_classes[f.enum_type.full_name](f.default_value))
    else:
        decl = F.scalar(name, f.number, ScalarType(f.type))
        if f.has_default_value:
            decl = decl.default(f.default_value)
    one = f.containing_oneof
    if one is not None and f.name not in synthetic:
        return decl.in_oneof(local_name(one.name))
    if is_required(f):
        return decl.required()
    return decl.explicit() if f.has_presence else decl.implicit()


def _type_ref(f) -> Any:
    if f.message_type is not None:
        return f.message_type.full_name
    if f.enum_type is not None:
        return f.enum_type.full_name
    return ScalarType(f.type)


class ProtoClasses(dict):
    """full name -> our message or enum class; `.pb` maps the same names to
    the protobuf descriptors they were made from."""

    pb: dict


_cache: dict = {}


def classes_from_protobuf(*sources: Any, initialize: bool = True, field_order: str = "declaration",
                          module: Optional[str] = None) -> ProtoClasses:
    """Host classes for every message and enum type reachable from the
    sources: FileDescriptors, message or enum Descriptors, _pb2 modules or
    protobuf message classes. Results made with `initialize=True` are kept
    and handed out again for the same sources, since registered classes live
    as long as the process anyway."""
    if field_order not in ("declaration", "number"):
        raise ValueError(f"field_order must be 'declaration' or 'number', not {field_order!r}")
    key = (tuple(getattr(s, "DESCRIPTOR", s) for s in sources), field_order, module)
    if initialize and key in _cache:
        return _cache[key]
    pb_messages, pb_enums = _collect(sources)
    result = ProtoClasses()
    result.pb = {**pb_messages, **pb_enums}
    for full_name, e in pb_enums.items():
        members = {local_name(v.name): v.number for v in e.values}
        cls, _ = messages.make_enum(_qualified(e), members, open=not _enum_is_closed(e),
                                    type_name=full_name, module=module)
        cls.__qualname__ = _qualified(e)
        result[full_name] = cls
    specs = {}
    for full_name, d in pb_messages.items():
        synthetic = synthetic_oneof_members(d)
        fields = list(d.fields)
        if field_order == "number":
            fields.sort(key=lambda f: f.number)
        specs[full_name] = [_field_decl(f, synthetic, result) for f in fields]
    classes = messages.make_messages(specs, registry=result, initialize=False, module=module)
    for full_name, cls in classes.items():
        cls.__qualname__ = _qualified(pb_messages[full_name])
        result[full_name] = cls
    if initialize:
        messages.register(*classes.values())
        _cache[key] = result
    return result


# --- value conversion ----------------------------------------------------

def _pb_field(pb_desc, field):
    try:
        return pb_desc.fields_by_number[field.number]
    except KeyError:
        raise KeyError(f"{pb_desc.full_name} has no field number {field.number}") from None


def _element_to_native(kind: Any, value: Any, classes) -> Any:
    if isinstance(kind, DescMessage):
        return to_native(value, classes)
    if isinstance(kind, DescEnum):
        return kind.type(value)
    return value


def _value_kind(value_desc) -> Any:
    if isinstance(value_desc, DescFieldValueScalar):
        return value_desc.scalar
    if isinstance(value_desc, DescFieldValueEnum):
        return value_desc.enum
    return value_desc.message


def to_native(pb_message, classes: Mapping[str, type]):
    """Our message holding the same values as a protobuf message (unknown
    fields excepted). Fields with explicit presence are passed only when set,
    so the presence set matches `HasField`."""
    pb_desc = pb_message.DESCRIPTOR
    cls = classes[pb_desc.full_name]
    kwargs = {}
    for field in cls._desc.fields:
        pf = _pb_field(pb_desc, field)
        value_desc = field.value
        current = getattr(pb_message, pf.name)
        if isinstance(value_desc, DescFieldValueList):
            kwargs[field.local_name] = [_element_to_native(value_desc.element, x, classes) for x in current]
        elif isinstance(value_desc, DescFieldValueMap):
            kwargs[field.local_name] = {k: _element_to_native(value_desc.value, v, classes)
                                        for k, v in current.items()}
        elif value_desc.oneof is not None:
            if pb_message.WhichOneof(pf.containing_oneof.name) == pf.name:
                value = _element_to_native(_value_kind(value_desc), current, classes)
                kwargs[value_desc.oneof.local_name] = messages.oneof(field.local_name, value)
        elif field.presence == IMPLICIT and not isinstance(value_desc, DescFieldValueMessage):
            kwargs[field.local_name] = _element_to_native(_value_kind(value_desc), current, classes)
        elif pb_message.HasField(pf.name):
            kwargs[field.local_name] = _element_to_native(_value_kind(value_desc), current, classes)
    return cls(**kwargs)


def _element_to_pb(kind: Any, value: Any) -> Any:
    return int(value) if isinstance(kind, DescEnum) else value


def _fill_pb(native, pb_message) -> None:
    pb_desc = pb_message.DESCRIPTOR
    pb_message.SetInParent()
    for field in type(native)._desc.fields:
        pf = _pb_field(pb_desc, field)
        value_desc = field.value
        if isinstance(value_desc, DescFieldValueList):
            container = getattr(pb_message, pf.name)
            for x in getattr(native, field.local_name):
                if isinstance(value_desc.element, DescMessage):
                    _fill_pb(x, container.add())
                else:
                    container.append(_element_to_pb(value_desc.element, x))
            continue
        if isinstance(value_desc, DescFieldValueMap):
            container = getattr(pb_message, pf.name)
            for k, v in getattr(native, field.local_name).items():
                if isinstance(value_desc.value, DescMessage):
                    _fill_pb(v, container[k])
                else:
                    container[k] = _element_to_pb(value_desc.value, v)
            continue
        if value_desc.oneof is not None:
            chosen = getattr(native, value_desc.oneof.local_name)
            if chosen is None or chosen.field != field.local_name:
                continue
            value = chosen.value
        else:
            value = getattr(native, field.local_name)
            if isinstance(value_desc, DescFieldValueMessage):
                if value is None:
                    continue
            elif field.presence != IMPLICIT and not native._get_field_number_present(field.number):
                continue
        if isinstance(value_desc, DescFieldValueMessage):
            _fill_pb(value, getattr(pb_message, pf.name))
        else:
            setattr(pb_message, pf.name, _element_to_pb(_value_kind(value_desc), value))


def to_protobuf(native, pb_class):
    """A protobuf message of `pb_class` holding the same values as ours;
    explicit-presence scalars are set only when their presence bit is."""
    pb_message = pb_class()
    _fill_pb(native, pb_message)
    return pb_message


# --- comparison ----------------------------------------------------------

_PY_TYPES = {ScalarType.DOUBLE: float, ScalarType.FLOAT: float, ScalarType.BOOL: bool,
             ScalarType.STRING: str, ScalarType.BYTES: bytes}


def _fail(path: str, text: str):
    raise AssertionError(f"{path}: {text}")


def _same_element(kind: Any, native: Any, pb: Any, path: str) -> None:
    if isinstance(kind, DescMessage):
        if native is None:
            _fail(path, "native message is None")
        _assert_same(native, pb, path)
        return
    if isinstance(kind, DescEnum):
        if not isinstance(native, kind.type):
            _fail(path, f"{native!r} is not a {kind.type.__qualname__}")
        if int(native) != pb:
            _fail(path, f"enum number {int(native)} != {pb}")
        return
    expected = _PY_TYPES.get(kind, int)
    if type(native) is not expected:
        _fail(path, f"{native!r} is a {type(native).__name__}, expected {expected.__name__}")
    if expected is float:
        same = (math.isnan(native) and math.isnan(pb)) or (
            native == pb and math.copysign(1.0, native) == math.copysign(1.0, pb))
    else:
        same = native == pb
    if not same:
        _fail(path, f"{native!r} != {pb!r}")


def _assert_same(native, pb_message, path: str) -> None:
    pb_desc = pb_message.DESCRIPTOR
    desc = type(native)._desc
    fields_by_number = {}
    for field in desc.fields:
        fields_by_number.setdefault(field.number, field)
    checked_oneofs = set()
    for field in desc.fields:
        pf = _pb_field(pb_desc, field)
        value_desc = field.value
        here = f"{path}.{field.local_name}"
        if isinstance(value_desc, DescFieldValueList):
            ours, theirs = getattr(native, field.local_name), getattr(pb_message, pf.name)
            if not isinstance(ours, list) or len(ours) != len(theirs):
                _fail(here, f"{ours!r} differs in length or kind from {list(theirs)!r}")
            for i, (a, b) in enumerate(zip(ours, theirs)):
                _same_element(value_desc.element, a, b, f"{here}[{i}]")
        elif isinstance(value_desc, DescFieldValueMap):
            ours, theirs = getattr(native, field.local_name), getattr(pb_message, pf.name)
            if not isinstance(ours, dict) or set(ours) != set(theirs.keys()):
                _fail(here, f"keys {sorted(ours)!r} != {sorted(theirs.keys())!r}")
            for k in ours:
                _same_element(value_desc.value, ours[k], theirs[k], f"{here}[{k!r}]")
        elif value_desc.oneof is not None:
            name = value_desc.oneof.local_name
            if name in checked_oneofs:
                continue
            checked_oneofs.add(name)
            here = f"{path}.{name}"
            chosen = getattr(native, name)
            which = pb_message.WhichOneof(pf.containing_oneof.name)
            if which is None:
                if chosen is not None:
                    _fail(here, f"{chosen!r} set, protobuf has no member")
                continue
            member = fields_by_number[pb_desc.fields_by_name[which].number]
            if chosen is None or chosen.field != member.local_name:
                _fail(here, f"{chosen!r} set, protobuf has {member.local_name!r}")
            _same_element(_value_kind(member.value), chosen.value,
                          getattr(pb_message, which), f"{here}={member.local_name}")
        elif isinstance(value_desc, DescFieldValueMessage):
            ours = getattr(native, field.local_name)
            theirs = pb_message.HasField(pf.name)
            if (ours is not None) != theirs:
                _fail(here, f"native {ours!r}, protobuf has the field: {theirs}")
            if ours is not None:
                _assert_same(ours, getattr(pb_message, pf.name), here)
        else:
            if field.presence != IMPLICIT:
                ours = bool(native._get_field_number_present(field.number))
                theirs = pb_message.HasField(pf.name)
                if ours != theirs:
                    _fail(here, f"present: {ours}, protobuf: {theirs}")
            _same_element(_value_kind(value_desc), getattr(native, field.local_name),
                          getattr(pb_message, pf.name), here)


def assert_same(native, pb_message) -> None:
    """Raise AssertionError, naming the path, unless our message and the
    protobuf message hold the same values: lists, maps, oneofs (as `Oneof`
    values naming the member), enums by number and exact class, nested
    messages, exact scalar types, floats bit-for-bit up to NaN payloads,
    and presence of explicit-presence fields. Unknown fields are not compared."""
    _assert_same(native, pb_message, type(native).__qualname__)


# --- compiling schemas ---------------------------------------------------

def _well_known_include() -> str:
    import grpc_tools
    return os.path.join(os.path.dirname(grpc_tools.__file__), "_proto")


def run_protoc(source_dir: str, name: str, out: str) -> None:
    """Compile the .proto file `name` in `source_dir` (and what it imports from
    there or from the well-known types) into the FileDescriptorSet file `out`."""
    run = subprocess.run(
        [sys.executable, "-m", "grpc_tools.protoc", f"-I{source_dir}", f"-I{_well_known_include()}",
         f"--descriptor_set_out={out}", "--include_imports", name],
        capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"protoc failed on {name}:\n{run.stderr}")


_compiled: dict = {}


def compile_proto(source: str, *, name: Optional[str] = None,
                  imports: Optional[Mapping[str, str]] = None) -> types.ModuleType:
    """Compile a .proto text with grpcio-tools' protoc and return a module
    that looks like the generated `_pb2` (DESCRIPTOR, top-level message
    classes, enum wrappers and enum value constants).

    Each schema gets a descriptor pool of its own, so tests may reuse type
    names freely; `imports` are further .proto files (file name -> text)
    that the source imports; the well-known types are always available.
    The same texts give the same module again."""
    name = name or "t_" + hashlib.sha1(source.encode()).hexdigest()[:12] + ".proto"
    key = (source, name, tuple(sorted((imports or {}).items())))
    if key in _compiled:
        return _compiled[key]
    with tempfile.TemporaryDirectory() as tmp:
        for file_name, text in {**(imports or {}), name: source}.items():
            path = os.path.join(tmp, file_name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as fh:
                fh.write(text)
        out = os.path.join(tmp, "out.pb")
        run_protoc(tmp, name, out)
        with open(out, "rb") as fh:
            file_set = descriptor_pb2.FileDescriptorSet.FromString(fh.read())
    pool = descriptor_pool.DescriptorPool()
    for file_proto in file_set.file:
        pool.AddSerializedFile(file_proto.SerializeToString())
    file_desc = pool.FindFileByName(name)
    pb_classes = message_factory.GetMessageClassesForFiles([name], pool)
    module = types.ModuleType(os.path.splitext(os.path.basename(name))[0] + "_pb2")
    module.DESCRIPTOR = file_desc
    for short, d in file_desc.message_types_by_name.items():
        setattr(module, short, pb_classes[d.full_name])
    for short, e in file_desc.enum_types_by_name.items():
        setattr(module, short, enum_type_wrapper.EnumTypeWrapper(e))
        for v in e.values:
            setattr(module, v.name, v.number)
    _compiled[key] = module
    return module


def compile_classes(source: str, *, name: Optional[str] = None,
                    imports: Optional[Mapping[str, str]] = None, **options: Any):
    """`compile_proto` of the text and our classes for it: (module, classes).
    `options` go to `classes_from_protobuf`."""
    module = compile_proto(source, name=name, imports=imports)
    return module, classes_from_protobuf(module, **options)
