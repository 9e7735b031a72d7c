"""Shallow copy, deep copy and merge of messages (__copy__, __deepcopy__, _merge_from)."""

import copy

import numpy
import pytest

import tessaro_ext._tessaro_ext as ext
from tessaro._descriptors import DescMessage

from support.messages import F, HostMessage, ScalarType, fill_descriptor, make_messages, message_class, register
from support.notes import assert_param_note

CLASSES = make_messages({
    "Inner": [
        F.int32("n", 1),
        F.int32("tag", 2).explicit(),
        F.list("xs", 3, ScalarType.INT32),
    ],
    "Outer": [
        F.int32("i", 1),  # no presence flag
        F.int32("e", 2).explicit(),  # presence flag, bit 2
        F.message("child", 3, "Inner"),
        F.list("items", 4, "Inner"),
        F.list("nums", 5, ScalarType.INT32),
        F.map("by_key", 6, ScalarType.STRING, "Inner"),
        F.map("counts", 7, ScalarType.STRING, ScalarType.INT32),
        F.int32("c_int", 8).in_oneof("choice"),
        F.message("c_msg", 9, "Inner").in_oneof("choice"),
        F.message("next", 10, "Outer"),
    ],
    "Other": [F.int32("n", 1)],
})
Inner, Outer, Other = CLASSES["Inner"], CLASSES["Outer"], CLASSES["Other"]
OUTER_SLOTS = ["i", "e", "child", "items", "nums", "by_key", "counts", "choice", "next"]
DEPTH_LIMIT = 100


def raw(cls):
    """An instance with the native state only: no field attributes."""
    return cls.__new__(cls)


def put(obj, name, value):
    """Store without setting a presence bit."""
    ext.generic_setattr(obj, name, value)


def unknown(msg, records):
    fields = msg._get_or_init_unknown_fields()
    fields.update(records)
    return fields


def full_outer():
    m = Outer(i=1, e=2, child=Inner(n=3, tag=4, xs=[5]), items=[Inner(n=6)], nums=[7, 8],
              by_key={"k": Inner(n=9)}, counts={"a": 1}, choice=ext.Oneof("c_int", 10))
    unknown(m, {15: [b"\x78\x01"]})
    return m


def chain(length):
    """`length` messages, each the `next` of the one before."""
    head = Outer()
    cur = head
    for _ in range(length - 1):
        cur.next = Outer()
        cur = cur.next
    return head


def message_with_metaclass(meta, name, fields):
    desc = fill_descriptor(DescMessage(name), fields)
    cls = meta(name, (ext.NativeMessage, HostMessage), {"_desc": desc, "__module__": __name__})
    desc.type = cls
    register(cls)
    return cls


# --- shallow copy ---------------------------------------------------------------------


def test_copy_shares_every_field_value():
    m = full_outer()
    c = copy.copy(m)
    assert type(c) is Outer and c is not m
    for name in OUTER_SLOTS:
        assert getattr(c, name) is getattr(m, name), name
    assert c._present == m._present == [2]


def test_copy_keeps_the_receivers_subclass_and_skips_init_and_setattr():
    class Strict(Outer):
        def __init__(self, **kwargs):
            raise AssertionError("__init__ must not run")

        def __setattr__(self, name, value):
            raise AssertionError("__setattr__ must not run")

    m = raw(Strict)
    for name in OUTER_SLOTS:
        put(m, name, None)
    put(m, "i", 5)
    for c in (copy.copy(m), copy.deepcopy(m)):
        assert type(c) is Strict and c.i == 5
    target = raw(Strict)
    for name in OUTER_SLOTS:
        put(target, name, None)
    target._merge_from(m, False)
    assert target.i == 5


def test_copy_gives_a_new_unknown_dict_with_new_lists_of_the_same_records():
    m = Outer()
    r1, r2 = b"\x78\x01", b"\x78\x02"
    records = unknown(m, {15: [r1, r2]})
    c = copy.copy(m)
    assert c._unknown_fields == {15: [r1, r2]}
    assert c._unknown_fields is not records
    assert c._unknown_fields[15] is not records[15]
    assert all(a is b for a, b in zip(c._unknown_fields[15], records[15]))


@pytest.mark.parametrize("operation", [copy.copy, copy.deepcopy])
def test_copies_create_an_unknown_dict_only_when_the_source_has_one(operation):
    assert operation(Outer())._unknown_fields is None
    m = Outer()
    empty = m._get_or_init_unknown_fields()
    c = operation(m)
    assert c._unknown_fields == {} and c._unknown_fields is not empty


@pytest.mark.parametrize("operation", [copy.copy, copy.deepcopy])
def test_copies_take_unknown_record_lists_of_subclasses_and_refuse_other_values(operation):
    class Records(list):
        def __iter__(self):
            raise AssertionError("list methods must not run")

    m = Outer()
    unknown(m, {5: Records([b"\x28\x01"])})
    c = operation(m)
    assert type(c._unknown_fields[5]) is list and c._unknown_fields[5] == [b"\x28\x01"]

    unknown(m, {6: (b"\x30\x01",)})
    with pytest.raises(TypeError, match=r"^'tuple' object is not an instance of 'list'$"):
        operation(m)


@pytest.mark.parametrize("operation", [copy.copy, copy.deepcopy])
def test_copy_of_a_message_with_a_missing_field_attribute_raises_the_lookup_error(operation):
    m = raw(Outer)
    put(m, "i", 1)
    with pytest.raises(AttributeError) as info:
        operation(m)
    assert info.value.name == "e"


@pytest.mark.parametrize("operation", [copy.copy, copy.deepcopy, lambda m: m._merge_from(m, False)])
def test_instances_of_unregistered_classes_raise_attribute_error(operation):
    cls = message_class(fill_descriptor(DescMessage("Unregistered"), [F.int32("n", 1)]),
                        initialize=False)
    with pytest.raises(AttributeError, match="_ext_marshaler"):
        operation(raw(cls))


# --- deep copy ------------------------------------------------------------------------


def test_deepcopy_copies_messages_lists_and_dicts():
    m = full_outer()
    c = copy.deepcopy(m)
    assert c == m
    for name in ("child", "items", "nums", "by_key", "counts"):
        assert getattr(c, name) is not getattr(m, name), name
    assert c.items[0] is not m.items[0]
    assert c.by_key["k"] is not m.by_key["k"]
    assert c.child.xs is not m.child.xs
    assert c._present == m._present
    assert c.child._present == m.child._present == [2]
    assert c._unknown_fields == m._unknown_fields


def test_deepcopy_shares_containers_inside_containers():
    inner_list, inner_dict = [1], {"x": 1}
    m = Outer(nums=[inner_list, inner_dict], counts={"l": inner_list})
    c = copy.deepcopy(m)
    assert c.nums[0] is inner_list and c.nums[1] is inner_dict
    assert c.counts["l"] is inner_list


def test_deepcopy_turns_container_subclasses_into_plain_containers_without_calling_them():
    class Items(list):
        def __iter__(self):
            raise AssertionError("list methods must not run")

        def __getitem__(self, i):
            raise AssertionError("list methods must not run")

    class Table(dict):
        def __iter__(self):
            raise AssertionError("dict methods must not run")

        def items(self):
            raise AssertionError("dict methods must not run")

    m = Outer(nums=Items([1, 2]), counts=Table(a=1))
    c = copy.deepcopy(m)
    assert type(c.nums) is list and c.nums == [1, 2]
    assert type(c.counts) is dict and c.counts == {"a": 1}


def test_deepcopy_copies_a_message_reachable_twice_twice():
    x = Inner(n=1)
    m = Outer(child=x, items=[x, x], by_key={"a": x})
    c = copy.deepcopy(m)
    copies = [c.child, c.items[0], c.items[1], c.by_key["a"]]
    assert len({id(v) for v in copies}) == 4
    assert all(v == x and v is not x for v in copies)


def test_deepcopy_keeps_a_scalar_oneof_and_copies_a_message_oneof():
    scalar = Outer(choice=ext.Oneof("c_int", 5))
    assert copy.deepcopy(scalar).choice is scalar.choice

    original = ext.Oneof("c_msg", Inner(n=5))
    c = copy.deepcopy(Outer(choice=original)).choice
    assert type(c) is ext.Oneof and c is not original
    assert c.field is original.field
    assert c.value == original.value and c.value is not original.value


def test_deepcopy_carries_nested_unknown_fields():
    child = Inner()
    unknown(child, {9: [b"\x48\x01"]})
    c = copy.deepcopy(Outer(items=[child]))
    assert c.items[0]._unknown_fields == {9: [b"\x48\x01"]}
    assert c.items[0]._unknown_fields is not child._unknown_fields


def test_deepcopy_memo_is_neither_read_nor_updated():
    m = Outer(child=Inner())
    memo = {id(m.child): "taken"}
    c = m.__deepcopy__(memo)
    assert memo == {id(m.child): "taken"}
    assert isinstance(c.child, Inner)
    assert m.__deepcopy__(_memo=None) == m


def test_deepcopy_argument_errors():
    m = Outer()
    with pytest.raises(TypeError, match=r"^NativeMessage\.__deepcopy__\(\) missing 1 required positional argument: '_memo'$"):
        m.__deepcopy__()
    with pytest.raises(TypeError, match=r"^NativeMessage\.__deepcopy__\(\) takes 1 positional argument but 2 were given$"):
        m.__deepcopy__({}, {})


# --- merge: arguments and the source's class -------------------------------------------


@pytest.mark.parametrize(("source", "flag", "text", "param"), [
    (1, False, "'int' object is not an instance of 'NativeMessage'", "source"),
    (None, "x", "'None' is not an instance of 'NativeMessage'", "source"),
    ("CURRENT", 1, "'int' object is not an instance of 'bool'", "ignore_unknown_fields"),
    ("CURRENT", None, "'None' is not an instance of 'bool'", "ignore_unknown_fields"),
])
def test_merge_argument_checks_source_first_then_the_flag(source, flag, text, param):
    m = Outer()
    with pytest.raises(TypeError) as info:
        m._merge_from(Outer() if source == "CURRENT" else source, flag)
    assert str(info.value) == text
    assert_param_note(info.value, param)


@pytest.mark.parametrize("flag", [False, True, numpy.bool_(False), numpy.True_])
def test_merge_accepts_bools_by_position_and_keyword(flag):
    a = Outer()
    assert a._merge_from(Outer(i=3), flag) is None
    assert a.i == 3
    a._merge_from(source=Outer(i=4), ignore_unknown_fields=flag)
    assert a.i == 4


def test_merge_argument_wording():
    m = Outer()
    with pytest.raises(TypeError, match=r"^NativeMessage\._merge_from\(\) missing 1 required positional argument: 'ignore_unknown_fields'$"):
        m._merge_from(m)
    with pytest.raises(TypeError, match=r"^NativeMessage\._merge_from\(\) got an unexpected keyword argument 'x'$"):
        m._merge_from(m, False, x=1)


def test_merge_refuses_a_source_of_another_class_and_changes_nothing():
    a = Outer(i=1)
    b = Other(n=2)
    unknown(b, {9: [b"\x48\x01"]})
    b._set_field_number_present(7)
    with pytest.raises(TypeError, match=r"^invalid source message type, expected Outer, got Other$"):
        a._merge_from(b, False)
    assert a.i == 1 and a._present == [] and a._unknown_fields is None


def test_merge_accepts_a_subclass_of_the_destinations_class():
    class Derived(Outer):
        pass

    a = Outer()
    a._merge_from(Derived(i=7), False)
    assert a.i == 7


def test_merge_error_names_qualified_class_names():
    class Holder:
        class Source(Other):
            pass

    class Target(Outer):
        pass

    # The check is against the core's message class, not the receiver's own class.
    a = Target()
    with pytest.raises(TypeError) as info:
        a._merge_from(Holder.Source(), False)
    assert str(info.value) == ("invalid source message type, expected Outer, got "
                               "test_merge_error_names_qualified_class_names.<locals>.Holder.Source")


class RaisingName(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise LookupError("no name")
        return super().__getattribute__(name)


class NumberName(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            return 5
        return super().__getattribute__(name)


@pytest.mark.parametrize(("dst_meta", "src_meta", "error", "text"), [
    (RaisingName, NumberName, LookupError, "no name"),  # the destination's name is read first
    (type, RaisingName, LookupError, "no name"),
    (type, NumberName, TypeError, "'int' object is not an instance of 'str'"),
    (NumberName, type, TypeError, "'int' object is not an instance of 'str'"),
])
def test_merge_class_error_when_a_qualified_name_cannot_be_read(dst_meta, src_meta, error, text):
    dst_cls = message_with_metaclass(dst_meta, "Dst", [F.int32("n", 1)])
    src_cls = message_with_metaclass(src_meta, "Src", [F.int32("n", 1)])
    with pytest.raises(error) as info:
        dst_cls()._merge_from(src_cls(), False)
    assert str(info.value) == text


def test_merge_class_check_runs_the_metaclass_instance_check():
    class Refusing(type):
        def __instancecheck__(cls, obj):
            raise LookupError("instance check")

    class Accepting(type):
        def __instancecheck__(cls, obj):
            return True

    refusing = message_with_metaclass(Refusing, "Refusing", [F.int32("n", 1)])
    with pytest.raises(LookupError, match="instance check"):
        refusing()._merge_from(Other(n=1), False)
    accepting = message_with_metaclass(Accepting, "Accepting", [F.int32("n", 1)])
    a = accepting()
    a._merge_from(Other(n=4), False)
    assert a.n == 4


# --- merge: field rules ---------------------------------------------------------------


def test_merge_takes_presence_first_and_presence_fields_only_when_set():
    a = Outer(e=1)
    a._clear_field_number_present(2)
    b = Outer()
    put(b, "e", 9)  # a value without its bit
    b._set_field_number_present(40)
    a._merge_from(b, False)
    assert a.e == 1 and a._present == [40]

    b = Outer()
    b.e = None  # bit set, value None
    a._merge_from(b, False)
    assert a.e == 1 and a._present == [2, 40]


def test_merge_fields_without_presence_flag_take_any_value_but_none():
    a = Outer(i=5)
    a._merge_from(Outer(i=0), False)
    assert a.i == 0
    a.i = 5
    b = Outer()
    put(b, "i", None)
    a._merge_from(b, False)
    assert a.i == 5
    for value in (False, "", b"", "text"):
        a._merge_from(Outer(i=value), False)
        assert a.i is value


def test_merge_into_a_missing_nested_message_creates_one_of_the_source_values_class():
    class SubInner(Inner):
        pass

    x = SubInner(n=3, xs=[1])
    put(x, "tag", 7)  # no bit: the new message keeps its default
    a = Outer()
    a._merge_from(Outer(child=x), False)
    assert type(a.child) is SubInner and a.child is not x
    assert (a.child.n, a.child.tag, a.child.xs) == (3, 0, [1])
    assert a.child.xs is not x.xs


def test_merge_nested_message_stored_before_merging_stays_after_failure():
    x = Inner()
    unknown(x, {4: 5})
    a = Outer()
    with pytest.raises(TypeError, match=r"^'int' object is not an instance of 'list'$"):
        a._merge_from(Outer(child=x), False)
    assert isinstance(a.child, Inner) and a.child is not x


def test_merge_into_an_existing_nested_message_merges_in_place():
    y = Inner(n=1, xs=[1])
    a = Outer(child=y)
    a._merge_from(Outer(child=Inner(tag=2, xs=[2])), False)
    assert a.child is y
    assert (y.n, y.tag, y.xs) == (0, 2, [1, 2])


@pytest.mark.parametrize(("current", "text"), [
    (Other(), "invalid source message type, expected Other, got Inner"),
    (5, "'int' object is not an instance of 'NativeMessage'"),
])
def test_merge_nested_message_into_something_else(current, text):
    a = Outer()
    put(a, "child", current)
    with pytest.raises(TypeError) as info:
        a._merge_from(Outer(child=Inner()), False)
    assert str(info.value) == text


def test_merge_extends_lists_in_place_with_copies_of_messages():
    items, nums = [Inner(n=1)], [1]
    a = Outer(items=items, nums=nums)
    x = Inner(n=2)
    inner = [3]
    a._merge_from(Outer(items=[x], nums=[2, inner]), False)
    assert a.items is items and a.nums is nums
    assert a.items[1] == x and a.items[1] is not x
    assert a.nums == [1, 2, [3]] and a.nums[2] is inner


@pytest.mark.parametrize(("slot", "current", "text"), [
    ("nums", None, "'None' is not an instance of 'list'"),
    ("nums", (1,), "'tuple' object is not an instance of 'list'"),
    ("counts", [], "'list' object is not an instance of 'dict'"),
    ("counts", None, "'None' is not an instance of 'dict'"),
])
def test_merge_container_into_a_non_container(slot, current, text):
    a = Outer()
    put(a, slot, current)
    with pytest.raises(TypeError) as info:
        a._merge_from(Outer(e=1, nums=[1], counts={"a": 1}), False)
    assert str(info.value) == text
    assert a._present == [2]  # the union is taken before any value moves


def test_merge_updates_dicts_with_copies_of_message_values():
    old = Inner(n=1, tag=1)
    a = Outer(counts={"a": 1, "b": 2}, by_key={"k": old})
    x = Inner(n=2)
    a._merge_from(Outer(counts={"c": 3, "a": 10}, by_key={"k": x}), False)
    assert list(a.counts.items()) == [("a", 10), ("b", 2), ("c", 3)]
    assert a.by_key["k"] == x and a.by_key["k"] is not x
    assert (old.n, old.tag) == (1, 1)  # replaced, not merged into


def test_merge_fills_destination_subclasses_without_calling_them():
    class Items(list):
        def append(self, item):
            raise AssertionError("list methods must not run")

    class Table(dict):
        def __setitem__(self, key, value):
            raise AssertionError("dict methods must not run")

    a = Outer()
    put(a, "nums", Items([1]))
    put(a, "counts", Table(a=1))
    a._merge_from(Outer(nums=[2], counts={"b": 2}), False)
    assert a.nums == [1, 2] and type(a.nums) is Items
    assert a.counts == {"a": 1, "b": 2} and type(a.counts) is Table


def test_merge_replaces_oneofs_and_keeps_them_for_none():
    a = Outer(choice=ext.Oneof("c_msg", Inner(n=1)))
    kept = a.choice
    a._merge_from(Outer(), False)
    assert a.choice is kept

    scalar = ext.Oneof("c_int", 3)
    a._merge_from(Outer(choice=scalar), False)
    assert a.choice is scalar

    message = ext.Oneof("c_msg", Inner(n=2))
    a._merge_from(Outer(choice=message), False)
    assert a.choice == message and a.choice is not message
    assert a.choice.value is not message.value


def test_merge_list_source_that_changes_during_the_walk():
    source = []
    armed = []

    class Changing(Inner):
        def __new__(cls, *args, **kwargs):
            if armed:
                armed.pop()()
            return super().__new__(cls)

    source[:] = [Changing(), Inner(), Inner()]
    armed.append(lambda: source.__delitem__(slice(1, None)))
    a = Outer()
    a._merge_from(Outer(items=source), False)
    assert len(a.items) == 1

    source[:] = [Changing(), Inner()]
    armed.append(lambda: source.append(Inner()))
    b = Outer()
    b._merge_from(Outer(items=source), False)
    assert len(b.items) == 2 and len(source) == 3


# --- merge: unknown fields ------------------------------------------------------------


def test_merge_appends_unknown_records_under_their_numbers():
    r1, r2, r3 = b"\x28\x01", b"\x28\x02", b"\x38\x03"
    a, b = Outer(), Outer()
    mine = unknown(a, {5: [r1]})[5]
    unknown(b, {5: [r2], 7: [r3]})
    a._merge_from(b, False)
    assert a._unknown_fields == {5: [r1, r2], 7: [r3]}
    assert a._unknown_fields[5] is mine and a._unknown_fields[5][1] is r2
    assert a._unknown_fields[7] is not b._unknown_fields[7]
    assert b._unknown_fields == {5: [r2], 7: [r3]}


def test_merge_with_empty_source_dict_creates_the_destinations_unless_ignored():
    b = Outer()
    b._get_or_init_unknown_fields()
    ignoring = Outer()
    ignoring._merge_from(b, True)
    assert ignoring._unknown_fields is None
    a = Outer()
    a._merge_from(b, False)
    assert a._unknown_fields == {}
    untouched = Outer()
    untouched._merge_from(Outer(), False)
    assert untouched._unknown_fields is None


def test_merge_ignoring_unknown_fields_applies_at_every_depth_but_not_to_copies():
    def source():
        child, item, nested = Inner(), Inner(), Outer()
        for msg in (child, item, nested):
            unknown(msg, {9: [b"\x48\x01"]})
        b = Outer(child=child, items=[item], next=nested)
        unknown(b, {15: [b"\x78\x01"]})
        return b

    a = Outer(child=Inner(), next=Outer())
    a._merge_from(source(), True)
    assert a._unknown_fields is None
    assert a.child._unknown_fields is None and a.next._unknown_fields is None
    assert a.items[0]._unknown_fields == {9: [b"\x48\x01"]}

    a = Outer()
    a._merge_from(source(), False)
    for msg in (a, a.child, a.next, a.items[0]):
        assert msg._unknown_fields, msg


@pytest.mark.parametrize(("dst_records", "src_records"), [
    ({5: (b"",)}, {5: [b"\x28\x01"]}),
    ({}, {5: (b"\x28\x01",)}),
])
def test_merge_refuses_record_lists_that_are_not_lists(dst_records, src_records):
    a, b = Outer(), Outer()
    unknown(a, dst_records)
    unknown(b, src_records)
    with pytest.raises(TypeError, match=r"^'tuple' object is not an instance of 'list'$"):
        a._merge_from(b, False)
    if not dst_records:
        assert a._unknown_fields == {5: []}  # made before the source's value was refused


# --- self-merge and shared nested messages --------------------------------------------


def test_self_merge_doubles_containers_once_and_keeps_presence():
    m = Outer(i=1, e=2, items=[Inner(n=1)], nums=[1, 2], counts={"a": 1})
    unknown(m, {5: [b"\x28\x01"]})
    first = m.items[0]
    m._merge_from(m, False)
    assert m.nums == [1, 2, 1, 2]
    assert len(m.items) == 2 and m.items[0] is first and m.items[1] == first and m.items[1] is not first
    assert m.counts == {"a": 1} and (m.i, m.e) == (1, 2)
    assert m._unknown_fields == {5: [b"\x28\x01", b"\x28\x01"]}
    assert m._present == [2]


def test_merge_through_a_shared_nested_message():
    m = Outer(child=Inner(n=1, tag=2, xs=[1]))
    c = copy.copy(m)
    c._merge_from(m, False)
    assert c.child is m.child
    assert m.child.xs == [1, 1] and m.child._present == [2]


# --- depth limit and cycles -----------------------------------------------------------


def _cycle_through(kind):
    m = Outer()
    if kind == "field":
        m.next = m
    elif kind == "list":
        m.nums = [m]
    elif kind == "dict":
        m.counts = {"me": m}
    elif kind == "oneof":
        m.choice = ext.Oneof("c_msg", m)
    return m


@pytest.mark.parametrize("kind", ["field", "list", "dict", "oneof"])
def test_deepcopy_of_a_cyclic_message_raises_recursion_error(kind):
    with pytest.raises(RecursionError, match=rf"^exceeded maximum recursion depth {DEPTH_LIMIT} while copying message$"):
        copy.deepcopy(_cycle_through(kind))


@pytest.mark.parametrize("kind", ["field", "list", "dict", "oneof"])
def test_merge_of_a_cyclic_source_raises_recursion_error(kind):
    expected = "merging" if kind == "field" else "copying"
    with pytest.raises(RecursionError, match=rf"^exceeded maximum recursion depth {DEPTH_LIMIT} while {expected} message$"):
        Outer()._merge_from(_cycle_through(kind), False)


def test_self_merge_of_a_cyclic_message_raises_recursion_error():
    m = _cycle_through("field")
    with pytest.raises(RecursionError, match="while merging message$"):
        m._merge_from(m, False)


def test_depth_limit_counts_message_nesting():
    ok, too_deep = chain(DEPTH_LIMIT + 1), chain(DEPTH_LIMIT + 2)
    assert copy.deepcopy(ok) == ok
    Outer()._merge_from(ok, False)
    with pytest.raises(RecursionError, match="while copying message$"):
        copy.deepcopy(too_deep)
    with pytest.raises(RecursionError, match="while merging message$"):
        Outer()._merge_from(too_deep, False)
    assert copy.copy(too_deep).next is too_deep.next


# --- guarded iteration of dicts -------------------------------------------------------

CHANGED_SIZE = "dictionary changed size during iteration"
KEYS_CHANGED = "dictionary keys changed during iteration"


def _grow(table):
    table["c"] = Inner()


def _swap(table):
    del table["a"]
    table["c"] = Inner()


@pytest.mark.parametrize(("mutate", "text"), [(_grow, CHANGED_SIZE), (_swap, KEYS_CHANGED)])
@pytest.mark.parametrize("operation", ["deepcopy", "merge"])
def test_map_changed_by_new_during_the_walk(mutate, text, operation):
    flag = {"armed": False}
    table = {}

    class Mutating(Inner):
        def __new__(cls, *args, **kwargs):
            if flag["armed"]:
                flag["armed"] = False
                mutate(table)
            return super().__new__(cls)

    table.update(a=Mutating(), b=Inner())
    m = Outer(by_key=table)
    flag["armed"] = True
    with pytest.raises(RuntimeError, match=f"^{text}$"):
        if operation == "deepcopy":
            copy.deepcopy(m)
        else:
            Outer()._merge_from(m, False)


def test_map_changed_by_a_property_of_a_value():
    table = {}

    class Reading(Inner):
        @property
        def n(self):
            table["late"] = 1
            return 0

        @n.setter
        def n(self, value):
            pass

    table["a"] = Reading()
    with pytest.raises(RuntimeError, match=f"^{CHANGED_SIZE}$"):
        copy.deepcopy(Outer(by_key=table))


class HashHook:
    """A field-number key whose hash runs a hook once it is armed."""

    hook = None

    def __hash__(self):
        hook, HashHook.hook = HashHook.hook, None
        if hook is not None:
            hook()
        return 5

    def __eq__(self, other):
        return self is other


@pytest.mark.parametrize("operation", [copy.copy, copy.deepcopy, lambda m: Outer()._merge_from(m, False)])
def test_unknown_dict_changed_during_the_walk(operation):
    m = Outer()
    fields = unknown(m, {HashHook(): [b"\x28\x01"], 6: [b"\x30\x01"]})
    HashHook.hook = lambda: fields.__setitem__(7, [])
    with pytest.raises(RuntimeError, match=f"^{CHANGED_SIZE}$"):
        operation(m)
