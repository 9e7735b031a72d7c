"""Hostile host objects: attribute lookups that raise, lists and dicts that change while
they are read, instance checks that raise. Each must give its specified error (or the
host's own error, unchanged), leave nothing half-registered, and never crash.
"""

from __future__ import annotations

import copy
import gc

import pytest

from support.messages import F, HostMessage, ScalarType, fill_descriptor, make_enum, make_messages
from tessaro._descriptors import DescEnumValue, DescField, DescMessage
from tessaro_ext import _tessaro_ext as ext


class Boom(Exception):
    """The host's own error, which must come out unchanged."""


def hostile(obj, name, action=None):
    """A copy of `obj` (of a subclass of its class) whose attribute `name` runs `action`
    (by default: raises Boom) instead of being read."""
    base = type(obj)

    def getattribute(self, attr):
        if attr == name:
            if action is None:
                raise Boom(f"no {name}")
            return action(self)
        return base.__getattribute__(self, attr)

    cls = type(base.__name__, (base,), {"__getattribute__": getattribute})
    new = object.__new__(cls)
    new.__dict__.update(obj.__dict__)
    return new


def fresh_desc(fields=None):
    """A filled, unregistered descriptor with its class."""
    fields = fields or [F.int32("a", 1), F.string("b", 2), F.list("c", 3, ScalarType.INT32)]
    desc = fill_descriptor(DescMessage("Hostile"), fields)
    desc.type = type("Hostile", (ext.NativeMessage, HostMessage), {"_desc": desc})
    return desc


def assert_refused(desc, exc_type, text):
    with pytest.raises(exc_type) as info:
        ext.initialize_message_type(desc.type)
    assert str(info.value) == text
    assert "_ext_marshaler" not in vars(desc.type)
    gc.collect()


# --- attribute lookups that raise --------------------------------------------

MESSAGE_ATTRIBUTES = ["type", "fields", "_fields_by_name", "_oneofs_by_local_name", "_defaults"]
FIELD_ATTRIBUTES = ["number", "local_name", "presence", "_requires_presence", "value"]


@pytest.mark.parametrize("name", MESSAGE_ATTRIBUTES)
def test_message_descriptor_attribute_raising(name):
    desc = fresh_desc()
    cls = desc.type
    cls._desc = hostile(desc, name)
    with pytest.raises(Boom, match=f"^no {name}$"):
        ext.initialize_message_type(cls)
    assert "_ext_marshaler" not in vars(cls)


@pytest.mark.parametrize("name", FIELD_ATTRIBUTES)
@pytest.mark.parametrize("index", [0, 2])
def test_field_attribute_raising(name, index):
    desc = fresh_desc()
    desc.fields[index] = hostile(desc.fields[index], name)
    assert_refused(desc, Boom, f"no {name}")


@pytest.mark.parametrize("field, name", [
    (F.int32("a", 1).in_oneof("o"), "oneof"),
    (F.int32("a", 1), "scalar"),
    (F.message("m", 1, "Hostile"), "message"),
    (F.message("m", 1, "Hostile"), "delimited_encoding"),
    (F.list("l", 1, ScalarType.INT32), "element"),
    (F.list("l", 1, ScalarType.INT32), "packed"),
    (F.list("l", 1, "Hostile"), "delimited_encoding"),
    (F.map("m", 1, ScalarType.STRING, ScalarType.INT32), "key"),
    (F.map("m", 1, ScalarType.STRING, ScalarType.INT32), "value"),
])
def test_value_descriptor_attribute_raising(field, name):
    desc = DescMessage("Hostile")
    fill_descriptor(desc, [field], lambda ref: desc)
    desc.type = type("Hostile", (ext.NativeMessage, HostMessage), {"_desc": desc})
    f = desc.fields[0]
    f.value = hostile(f.value, name)
    assert_refused(desc, Boom, f"no {name}")


@pytest.mark.parametrize("name", ["type", "type_name", "open", "values"])
def test_enum_descriptor_attribute_raising(name):
    color, color_desc = make_enum("Color", {"RED": 0, "GREEN": 1})
    desc = fresh_desc([F.enum("e", 1, color)])
    desc.fields[0].value.enum = hostile(color_desc, name)
    assert_refused(desc, Boom, f"no {name}")
    assert "_ext_value_type" not in vars(color)


@pytest.mark.parametrize("name", ["number", "local_name"])
def test_enum_value_attribute_raising(name):
    color, color_desc = make_enum("Color", {"RED": 0, "GREEN": 1})
    color_desc.values[1] = hostile(color_desc.values[1], name)
    desc = fresh_desc([F.enum("e", 1, color)])
    assert_refused(desc, Boom, f"no {name}")
    assert "_ext_value_type" not in vars(color)


def test_oneof_local_name_raising():
    desc = fresh_desc([F.int32("a", 1).in_oneof("o")])
    value = desc.fields[0].value
    value.oneof = hostile(value.oneof, "local_name")
    assert_refused(desc, Boom, "no local_name")


def test_nested_class_whose_handle_lookup_raises():
    """Reading `_ext_value_type` of a nested class fails with another error than
    AttributeError: that error, unchanged."""

    class Meta(type):
        def __getattribute__(cls, name):
            if name == "_ext_value_type":
                raise Boom("no handle")
            return super().__getattribute__(name)

    inner = DescMessage("Inner")
    fill_descriptor(inner, [F.int32("x", 1)])
    inner.type = Meta("Inner", (ext.NativeMessage, HostMessage), {"_desc": inner})
    desc = fresh_desc([F.message("m", 1, inner)])
    assert_refused(desc, Boom, "no handle")


def test_messages_whose_attribute_reads_raise():
    """Field values read through a raising lookup: copy, merge and encode pass the host's
    error on; nothing is written half-way into the result."""
    classes = make_messages({"Node": [F.int32("a", 1), F.message("next", 2, "Node")]})
    node = classes["Node"]

    class Sly(node):
        def __getattribute__(self, name):
            if name == "a":
                raise Boom("no a")
            return super().__getattribute__(name)

    s = Sly()
    for op in (lambda: s.to_binary(), lambda: copy.copy(s), lambda: copy.deepcopy(s),
               lambda: node()._merge_from(s, False), lambda: node(next=s).to_binary()):
        with pytest.raises(Boom, match="^no a$"):
            op()


# --- lists and dicts that change while they are read --------------------------

def shrink_then(lst, keep, value):
    def action(self):
        del lst[keep:]
        return value
    return action


def test_fields_shrinking_while_read_ends_the_walk():
    desc = fresh_desc([F.int32("a", 1), F.string("b", 2), F.int64("c", 3)])
    desc._defaults = [("a", 0)]
    desc.fields[0] = hostile(desc.fields[0], "number", shrink_then(desc.fields, 1, 1))
    ext.initialize_message_type(desc.type)
    m = desc.type(a=5)
    assert m.to_binary() == b"\x08\x05"
    with pytest.raises(TypeError, match="unexpected keyword argument 'b'"):
        desc.type(b="x")


def test_fields_growing_while_read_is_not_followed():
    desc = fresh_desc([F.int32("a", 1)])
    extra = DescField(2, "b", 2, desc.fields[0].value)

    def grow(self):
        desc.fields.append(extra)
        return 1

    desc.fields[0] = hostile(desc.fields[0], "number", grow)
    ext.initialize_message_type(desc.type)
    assert desc.type(a=1).to_binary() == b"\x08\x01"
    assert len(desc.fields) == 2


def test_defaults_shrinking_while_read_ends_the_walk():
    desc = fresh_desc([F.int32("a", 1), F.string("b", 2)])

    class Entry(tuple):
        def __getitem__(self, i):
            del desc._defaults[1:]
            return tuple.__getitem__(self, i)

    desc._defaults = [Entry(("a", 7)), ("b", "never")]
    ext.initialize_message_type(desc.type)
    m = desc.type()
    assert m.a == 7 and not hasattr(m, "b")


def test_enum_values_shrinking_while_read_ends_the_walk():
    color, color_desc = make_enum("Color", {"RED": 0, "GREEN": 1, "BLUE": 2}, open=False)
    first = color_desc.values[0]
    color_desc.values[0] = hostile(first, "number", shrink_then(color_desc.values, 1, 0))
    desc = fresh_desc([F.enum("e", 1, color).explicit()])
    ext.initialize_message_type(desc.type)
    # Only RED made it into the handle: GREEN is unknown to the closed enum now.
    m = desc.type.from_binary(b"\x08\x01")
    assert m._unknown_fields == {1: [b"\x08\x01"]}
    with pytest.raises(ValueError, match=r"^invalid enum value 1 for enum 'Color'$"):
        desc.type(e=color.GREEN).to_binary()


def message_with_hook():
    """A message class whose instances run `hook` when their field `a` is read."""
    classes = make_messages({"Item": [F.int32("a", 1)],
                             "Holder": [F.list("items", 1, "Item"),
                                        F.map("by_key", 2, ScalarType.INT32, "Item")]})
    item, holder = classes["Item"], classes["Holder"]

    class Hooked(item):
        hook = None

        def __getattribute__(self, name):
            if name == "a" and type(self).hook is not None:
                type(self).hook()
            return super().__getattribute__(name)

    return Hooked, holder


def test_list_shrinking_while_encoded_raises_index_error():
    hooked, holder = message_with_hook()
    h = holder(items=[hooked(a=1), hooked(a=2), hooked(a=3)])
    hooked.hook = lambda: h.items.clear()
    with pytest.raises(IndexError, match="^list index out of range$"):
        h.to_binary()


@pytest.mark.parametrize("change, text", [
    (lambda d: d.__setitem__(len(d) + 100, None), "dictionary changed size during iteration"),
    (lambda d: (d.pop(next(iter(d))), d.__setitem__(len(d) + 200, None)),
     "dictionary keys changed during iteration"),
])
@pytest.mark.parametrize("operation", ["encode", "deepcopy", "merge"])
def test_map_changing_while_walked(change, text, operation):
    hooked, holder = message_with_hook()
    h = holder(by_key={1: hooked(a=1), 2: hooked(a=2)})
    fired = []

    def hook():
        if not fired:
            fired.append(1)
            change(h.by_key)

    hooked.hook = hook
    run = {"encode": h.to_binary, "deepcopy": lambda: copy.deepcopy(h),
           "merge": lambda: holder()._merge_from(h, False)}[operation]
    with pytest.raises(Exception) as info:
        run()
    assert str(info.value) == text


@pytest.mark.parametrize("operation", ["deepcopy", "merge"])
@pytest.mark.parametrize("keep", [1, 0])
def test_list_shrinking_while_copied_ends_the_copy(operation, keep):
    """With keep=0 the item being copied loses its last reference in the list."""
    hooked, holder = message_with_hook()
    h = holder(items=[hooked(a=1), hooked(a=2), hooked(a=3)])
    fired = []

    def hook():
        if not fired:
            fired.append(1)
            del h.items[keep:]

    hooked.hook = hook
    if operation == "deepcopy":
        items = copy.deepcopy(h).items
    else:
        target = holder()
        target._merge_from(h, False)
        items = target.items
    assert [i.a for i in items] == [1] and len(h.items) == keep


# --- instance checks that raise ---------------------------------------------

class Sly:
    """An object whose class cannot even be asked for."""

    @property
    def __class__(self):
        raise Boom("no class")


@pytest.mark.parametrize("where", ["entry", "value", "list element", "map value"])
def test_descriptor_instance_check_raising(where):
    desc = DescMessage("Hostile")
    fill_descriptor(desc, [F.list("l", 1, ScalarType.INT32),
                           F.map("m", 2, ScalarType.STRING, ScalarType.INT32)])
    desc.type = type("Hostile", (ext.NativeMessage, HostMessage), {"_desc": desc})
    if where == "entry":
        desc.fields.insert(0, Sly())
    elif where == "value":
        desc.fields[0].value = Sly()
    elif where == "list element":
        desc.fields[0].value.element = Sly()
    else:
        desc.fields[1].value.value = Sly()
    assert_refused(desc, Boom, "no class")


class RaisingMeta(type):
    def __instancecheck__(cls, obj):
        raise Boom("no instance check")


def message_classes_with_raising_check():
    inner = DescMessage("Inner")
    fill_descriptor(inner, [F.int32("x", 1)])
    inner.type = RaisingMeta("Inner", (ext.NativeMessage, HostMessage), {"_desc": inner})
    outer = DescMessage("Outer")
    fill_descriptor(outer, [F.message("inner", 1, inner), F.list("many", 2, inner)])
    outer.type = type("Outer", (ext.NativeMessage, HostMessage), {"_desc": outer})
    ext.initialize_message_type(inner.type)
    ext.initialize_message_type(outer.type)
    other = make_messages({"Other": [F.int32("x", 1)]})["Other"]
    return inner.type, outer.type, other


def test_merge_class_check_raising():
    inner, _, other = message_classes_with_raising_check()
    with pytest.raises(Boom, match="^no instance check$"):
        inner()._merge_from(other(x=1), False)
    # An instance of the class itself needs no hook.
    a = inner()
    a._merge_from(inner(x=2), False)
    assert a.x == 2


@pytest.mark.parametrize("build", [
    lambda inner, outer, other: outer(inner=other(x=1)),
    lambda inner, outer, other: outer(many=[inner(x=1), other(x=2)]),
])
def test_encode_class_check_raising(build):
    inner, outer, other = message_classes_with_raising_check()
    with pytest.raises(Boom, match="^no instance check$"):
        build(inner, outer, other).to_binary()
    assert outer(inner=inner(x=3)).to_binary() == b"\x0a\x02\x08\x03"


def test_instance_check_that_accepts_anything_cannot_crash_a_merge():
    class Lenient(type):
        def __instancecheck__(cls, obj):
            return True

    desc = DescMessage("Wide")
    fill_descriptor(desc, [F.int32("a", 1), F.string("wide_only", 2)])
    desc.type = Lenient("Wide", (ext.NativeMessage, HostMessage), {"_desc": desc})
    ext.initialize_message_type(desc.type)
    narrow = make_messages({"Narrow": [F.int32("a", 1)]})["Narrow"]
    with pytest.raises(AttributeError, match="wide_only"):
        desc.type()._merge_from(narrow(a=1), False)
    # The encoder's class check asks the hook too; it accepts, and Wide's fields are read.
    holder = make_messages({"H": [F.message("w", 1, desc)]})["H"]
    with pytest.raises(AttributeError, match="wide_only"):
        holder(w=narrow(a=1)).to_binary()
