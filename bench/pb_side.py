"""The protobuf package as a peer: its C backend (upb) in the main process,
its pure-Python backend in a child process. Nothing here imports our
extension, so the child can use it as it is."""

from __future__ import annotations

import copy
from typing import Any, Callable, Dict

from bench.codegen import ReaderModule, attr

LEAF, ONE, LIST, MAP = "leaf", "one", "list", "map"


def backend() -> str:
    from google.protobuf.internal import api_implementation
    return api_implementation.Type()


def _is_repeated(f) -> bool:
    if hasattr(f, "is_repeated"):
        return f.is_repeated
    return f.label == f.LABEL_REPEATED


def _map_value(f):
    """The value field of a map field's entry type, or None for other fields."""
    t = f.message_type
    if t is not None and _is_repeated(f) and t.GetOptions().map_entry:
        return t.fields_by_name["value"]
    return None


def _in_real_oneof(f) -> bool:
    """Whether the field belongs to a oneof other than the one protoc makes
    for a proto3 `optional` field (named after the field, with a leading
    underscore, and holding it alone)."""
    one = f.containing_oneof
    if one is None:
        return False
    return not (len(one.fields) == 1 and one.name == "_" + f.name)


def _reader_lines(module: ReaderModule, d) -> list:
    def fn(md) -> str:
        return module.function_for(md.full_name, lambda x: _reader_lines(module, x), md)

    lines = []
    oneofs = {}
    for f in d.fields:
        if _in_real_oneof(f):
            oneofs.setdefault(f.containing_oneof.name, []).append(f)
            continue
        value_f = _map_value(f)
        get = attr("m", f.name)
        if value_f is not None:
            if value_f.message_type is not None:
                lines += [f"for k, v in {get}.items():", f"    {fn(value_f.message_type)}(v)"]
            else:
                lines += [f"for k, v in {get}.items():", "    pass"]
        elif _is_repeated(f):
            if f.message_type is not None:
                lines += [f"for v in {get}:", f"    {fn(f.message_type)}(v)"]
            else:
                lines += [f"for v in {get}:", "    pass"]
        elif f.message_type is not None:
            lines += [f"if m.HasField({f.name!r}):", f"    {fn(f.message_type)}({get})"]
        else:
            lines.append(get)
    for one_name, members in oneofs.items():
        lines += [f"w = m.WhichOneof({one_name!r})", "if w is not None:", "    v = getattr(m, w)"]
        for f in members:
            if f.message_type is not None:
                lines += [f"    if w == {f.name!r}:", f"        {fn(f.message_type)}(v)"]
    return lines


def make_reader(pb_class) -> Callable[[Any], None]:
    """A function that reads every field of a message of `pb_class`, recursively."""
    module = ReaderModule()
    d = pb_class.DESCRIPTOR
    module.function_for(d.full_name, lambda x: _reader_lines(module, x), d)
    return module.compile()[d.full_name]


def tree_of(message) -> tuple:
    """(class, keyword arguments, nested) describing how to construct the
    message again from Python values: the fields it has set, nested messages
    as trees of their own."""
    kwargs: Dict[str, Any] = {}
    nested = []
    for f, value in message.ListFields():
        value_f = _map_value(f)
        if value_f is not None:
            if value_f.message_type is not None:
                nested.append((f.name, MAP, {k: tree_of(v) for k, v in value.items()}))
            else:
                kwargs[f.name] = dict(value)
        elif _is_repeated(f):
            if f.message_type is not None:
                nested.append((f.name, LIST, [tree_of(v) for v in value]))
            else:
                kwargs[f.name] = list(value)
        elif f.message_type is not None:
            nested.append((f.name, ONE, tree_of(value)))
        else:
            kwargs[f.name] = value
    return type(message), kwargs, tuple(nested)


def build(tree: tuple):
    cls, kwargs, nested = tree
    if nested:
        kwargs = dict(kwargs)
        for name, kind, sub in nested:
            if kind == ONE:
                kwargs[name] = build(sub)
            elif kind == LIST:
                kwargs[name] = [build(t) for t in sub]
            else:
                kwargs[name] = {k: build(t) for k, t in sub.items()}
    return cls(**kwargs)


class PbSide:
    """One backend of the protobuf package."""

    def __init__(self, schema, label: str):
        self.schema = schema
        self.label = label

    def message_class(self, full_name: str):
        from bench.schemas import PACKAGE
        if full_name.startswith(PACKAGE + "."):
            return self.schema.message(full_name[len(PACKAGE) + 1:])
        from google.protobuf import descriptor_pool, message_factory
        return message_factory.GetMessageClass(
            descriptor_pool.Default().FindMessageTypeByName(full_name))

    def enum(self, full_name: str, number: int):
        return number

    def parse(self, cls, data: bytes):
        return cls.FromString(data)

    def encode(self, message) -> bytes:
        return message.SerializeToString()

    make_reader = staticmethod(make_reader)
    tree_of = staticmethod(tree_of)
    build = staticmethod(build)

    def cases(self, cls, data: bytes, message, builder: Callable, reader: Callable) -> Dict[str, tuple]:
        """Statement and namespace of each operation."""
        ns = {"parse": cls.FromString, "data": data, "read": reader, "build": builder,
              "enc": cls.SerializeToString, "msg": message, "new": cls,
              "deepcopy": copy.deepcopy}
        return {
            "decode+read": ("read(parse(data))", ns),
            "decode": ("parse(data)", ns),
            "construct+encode": ("enc(build())", ns),
            "encode": ("enc(msg)", ns),
            "copy": ("new().CopyFrom(msg)", ns),
            "deepcopy": ("deepcopy(msg)", ns),
            "merge": ("new().MergeFrom(msg)", ns),
        }

    def results_of(self, cls, message, builder: Callable) -> Dict[str, Any]:
        """What each operation produces, for the check before timing."""
        copied = cls()
        copied.CopyFrom(message)
        merged = cls()
        merged.MergeFrom(message)
        return {"construct+encode": builder(), "copy": copied,
                "deepcopy": copy.deepcopy(message), "merge": merged}
