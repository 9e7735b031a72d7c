"""Our extension, driven through message classes built the way the host
package builds them (NativeMessage first in the MRO, registered with
initialize_message_type), from the same protobuf descriptors the peers use."""

from __future__ import annotations

import copy
from typing import Any, Callable, Dict

from bench.codegen import ReaderModule, attr

LEAF, ONE, LIST, MAP, ONEOF = "leaf", "one", "list", "map", "oneof"


def _descriptors():
    from tessaro import _descriptors
    return _descriptors


def _message_desc(value_kind):
    """The DescMessage of a field value, list element or map value, or None."""
    return value_kind if isinstance(value_kind, _descriptors().DescMessage) else None


def _fields(desc):
    """(plain fields, oneof name -> member fields) of a DescMessage."""
    plain, oneofs = [], {}
    for f in desc.fields:
        one = getattr(f.value, "oneof", None)
        if one is not None:
            oneofs.setdefault(one.local_name, []).append(f)
        else:
            plain.append(f)
    return plain, oneofs


def _reader_lines(module: ReaderModule, desc) -> list:
    D = _descriptors()

    def fn(md) -> str:
        return module.function_for(id(md), lambda x: _reader_lines(module, x), md)

    lines = []
    plain, oneofs = _fields(desc)
    for f in plain:
        value = f.value
        get = attr("m", f.local_name)
        if isinstance(value, D.DescFieldValueMap):
            sub = _message_desc(value.value)
            lines += [f"for k, v in {get}.items():", f"    {fn(sub)}(v)" if sub else "    pass"]
        elif isinstance(value, D.DescFieldValueList):
            sub = _message_desc(value.element)
            lines += [f"for v in {get}:", f"    {fn(sub)}(v)" if sub else "    pass"]
        elif isinstance(value, D.DescFieldValueMessage):
            lines += [f"v = {get}", "if v is not None:", f"    {fn(value.message)}(v)"]
        else:
            lines.append(get)
    for one_name, members in oneofs.items():
        lines += [f"o = {attr('m', one_name)}", "if o is not None:", "    w = o.field", "    v = o.value"]
        for f in members:
            if isinstance(f.value, D.DescFieldValueMessage):
                lines += [f"    if w == {f.local_name!r}:", f"        {fn(f.value.message)}(v)"]
    return lines


def make_reader(cls) -> Callable[[Any], None]:
    """A function that reads every field of a message of `cls`, recursively."""
    module = ReaderModule()
    desc = cls._desc
    module.function_for(id(desc), lambda x: _reader_lines(module, x), desc)
    return module.compile()[id(desc)]


def tree_of(message) -> tuple:
    """(class, keyword arguments, nested): the fields the message has set,
    the way pb_side.tree_of describes a protobuf message."""
    D = _descriptors()
    desc = type(message)._desc
    defaults = dict(desc._defaults)
    kwargs: Dict[str, Any] = {}
    nested = []
    plain, oneofs = _fields(desc)
    for f in plain:
        value = f.value
        name = f.local_name
        current = getattr(message, name)
        if isinstance(value, D.DescFieldValueMap):
            if current:
                if _message_desc(value.value):
                    nested.append((name, MAP, {k: tree_of(v) for k, v in current.items()}))
                else:
                    kwargs[name] = dict(current)
        elif isinstance(value, D.DescFieldValueList):
            if current:
                if _message_desc(value.element):
                    nested.append((name, LIST, [tree_of(v) for v in current]))
                else:
                    kwargs[name] = list(current)
        elif isinstance(value, D.DescFieldValueMessage):
            if current is not None:
                nested.append((name, ONE, tree_of(current)))
        elif f._requires_presence:
            if message._get_field_number_present(f.number):
                kwargs[name] = current
        elif current != defaults.get(name):
            kwargs[name] = current
    for one_name in oneofs:
        chosen = getattr(message, one_name)
        if chosen is None:
            continue
        if hasattr(type(chosen.value), "_desc"):
            nested.append((one_name, ONEOF, (chosen.field, tree_of(chosen.value))))
        else:
            kwargs[one_name] = chosen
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
            elif kind == MAP:
                kwargs[name] = {k: build(t) for k, t in sub.items()}
            else:
                field, subtree = sub
                kwargs[name] = _oneof()(field, build(subtree))
    return cls(**kwargs)


def _oneof():
    from tessaro_ext import _tessaro_ext
    return _tessaro_ext.Oneof


class OursSide:
    label = "ours"

    def __init__(self, *pb_sources):
        # tests/support turns protobuf descriptors into host descriptors and
        # classes; the run script puts it on the path.
        from support.from_protobuf import classes_from_protobuf
        self.classes = classes_from_protobuf(*pb_sources)

    def message_class(self, full_name: str):
        return self.classes[full_name]

    def enum(self, full_name: str, number: int):
        return self.classes[full_name](number)

    def parse(self, cls, data: bytes):
        return cls.from_binary(data)

    def encode(self, message) -> bytes:
        return message.to_binary()

    make_reader = staticmethod(make_reader)
    tree_of = staticmethod(tree_of)
    build = staticmethod(build)

    def cases(self, cls, data: bytes, message, builder: Callable, reader: Callable) -> Dict[str, tuple]:
        ns = {"parse": cls.from_binary, "data": data, "read": reader, "build": builder,
              "enc": cls.to_binary, "msg": message, "new": cls,
              "copy": copy.copy, "deepcopy": copy.deepcopy}
        return {
            "decode+read": ("read(parse(data))", ns),
            "decode": ("parse(data)", ns),
            "construct+encode": ("enc(build())", ns),
            "encode": ("enc(msg)", ns),
            "copy": ("copy(msg)", ns),
            "deepcopy": ("deepcopy(msg)", ns),
            "merge": ("new()._merge_from(msg, False)", ns),
        }

    def results_of(self, cls, message, builder: Callable) -> Dict[str, Any]:
        merged = cls()
        merged._merge_from(message, False)
        return {"construct+encode": builder(), "copy": copy.copy(message),
                "deepcopy": copy.deepcopy(message), "merge": merged}
