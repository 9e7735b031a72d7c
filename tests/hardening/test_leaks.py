"""Leak checks: every public operation, repeated, must leave memory and reference counts flat.

Each case runs its operation a few hundred times to reach a steady state, then twice
TESSARO_LEAK_ROUNDS more times while it watches (the smaller growth of the two windows
counts, so that a cache that fills once does not look like a leak):

- the reference counts of the objects the operation touches (one leaked reference per
  call would add one per round);
- the memory traced by tracemalloc (every Python object the interpreter allocates);
- the bytes in use in the C heap (glibc's mallinfo2, where available: native
  allocations that tracemalloc does not see);
- the resident set size, a coarse last line of defence.
"""

from __future__ import annotations

import copy
import ctypes
import random

import pytest

from hardening import _schemas as S
from hardening._config import LEAK_ROUNDS
from support.leaks import UNDER_ASAN, heap_in_use, measure
from support.random_messages import random_pb_message
from tessaro_ext import _tessaro_ext as ext

# Bounds for LEAK_ROUNDS calls. The smallest object the interpreter makes takes 16 to 32
# bytes and the smallest native block 32, so a leak of one object per call exceeds them.
MAX_REF_GROWTH = max(2, LEAK_ROUNDS // 100)
MAX_TRACED_GROWTH = LEAK_ROUNDS * 4
MAX_HEAP_GROWTH = LEAK_ROUNDS * 4
MAX_RSS_GROWTH = max(2 << 20, LEAK_ROUNDS * 128)


def assert_flat(op, objects):
    g = measure(op, objects, LEAK_ROUNDS)
    assert all(d <= MAX_REF_GROWTH for d in g.refs), f"reference counts grew by {g.refs}"
    assert g.traced <= MAX_TRACED_GROWTH, f"traced memory grew by {g.traced} bytes"
    assert g.heap <= MAX_HEAP_GROWTH, f"C heap grew by {g.heap} bytes"
    # Under AddressSanitizer freed memory waits in a quarantine, so RSS tells nothing there.
    if not UNDER_ASAN:
        assert g.rss <= MAX_RSS_GROWTH, f"RSS grew by {g.rss} bytes"


def raises(exc_type, fn, *args, **kwargs):
    """An operation that must fail with `exc_type` each time."""

    def op():
        try:
            fn(*args, **kwargs)
        except exc_type:
            return
        raise AssertionError(f"{fn!r} did not raise {exc_type.__name__}")

    return op


# --- the schema and sample values -------------------------------------------

class World:
    def __init__(self):
        self.loaded = S.load(S.RICH)
        pkg = self.loaded.package
        self.Rich = self.loaded.ours[f"{pkg}.Rich"]
        self.Leaf = self.loaded.ours[f"{pkg}.Leaf"]
        self.Open = self.loaded.ours[f"{pkg}.Open"]
        self.Closed = self.loaded.ours[f"{pkg}.Closed"]
        root = self.loaded.file.message_types_by_name["Rich"]
        pbv = random_pb_message(root, self.loaded.pb, random.Random(3), max_depth=1,
                                max_items=2, density=0.3)
        self.data = pbv.SerializeToString()
        self.leaf_data = bytes.fromhex("0807") + b"\x12\x03abc" + b"\x18\x02" + b"\x7a\x01z"
        self.unknown_data = self.leaf_data + bytes.fromhex("c03e01") + b"\xcb\x3e\x08\x01\xcc\x3e"
        self.message = self.Rich.from_binary(self.data)


@pytest.fixture(scope="module")
def w():
    return World()


# --- the cases -----------------------------------------------------------------

def case_construct(w):
    return (lambda: w.Rich()), [w.Rich, w.Rich._ext_marshaler, w.Open(0)]


def case_construct_with_keywords(w):
    text, leaf, items = "some text", w.Leaf(a=1), [1, 2, 3]
    member = w.Closed(5)

    def op():
        return w.Rich(t9_e=text, leaf=leaf, t5_l=items, closed_e=member, o_int=None,
                      choice=ext.Oneof("o_int", 7))

    return op, [text, leaf, items, member, w.Rich]


def case_init_errors(w):
    def op():
        for call in (lambda: w.Rich(1), lambda: w.Rich(no_such_field=1)):
            try:
                call()
            except TypeError:
                pass
            else:
                raise AssertionError("no TypeError")

    return op, [w.Rich]


def case_assignment(w):
    m = w.Rich()
    a, b = "first value", "second value"
    one = ext.Oneof("o_str", a)

    def op():
        m.t9_e = a
        m.t9_e = b
        m.choice = one
        m.not_a_field = a
        m.t5_e = None

    return op, [m, a, b, one]


def case_delete_refused(w):
    m = w.Rich()
    return raises(AttributeError, delattr, m, "t9_e"), [m]


def case_generic_setattr(w):
    m, value = w.Rich(), "stored"
    return (lambda: ext.generic_setattr(m, "t9_e", value)), [m, value]


def case_generic_setattr_refused(w):
    m, value = w.Rich(), "stored"
    return raises(TypeError, ext.generic_setattr, m, b"t9_e", value), [m, value]


def case_decode(w):
    return (lambda: w.Rich.from_binary(w.data)), [w.data, w.Rich, w.Open(0), w.Closed(1)]


def case_decode_bytearray(w):
    data = bytearray(w.data)
    return (lambda: w.Rich.from_binary(data)), [data, w.Rich]


def case_decode_unknown_fields(w):
    def op():
        w.Leaf.from_binary(w.unknown_data)
        w.Leaf.from_binary(w.unknown_data, ignore_unknown_fields=True)

    return op, [w.unknown_data, w.Leaf]


def case_decode_invalid(w):
    bad = [w.data[: len(w.data) // 2], b"\x08", b"\x08\xff", b"\x00", b"\x0f",
           b"\x12\x02\xc3\x28", b"\x1b\x08\x01\x24", b"\x0c", b"\xcb\x3e",
           b"\x0a" * 200 + b"\x00" * 10]
    errors = (ValueError, RecursionError)

    def op():
        for data in bad:
            for cls in (w.Leaf, w.Rich):
                try:
                    cls.from_binary(data)
                except errors:
                    pass

    return op, bad + [w.Leaf, w.Rich]


def case_decode_wrong_argument(w):
    text = "not bytes"

    def op():
        for call in (lambda: w.Leaf.from_binary(text),
                     lambda: w.Leaf.from_binary(w.leaf_data, ignore_unknown_fields=None),
                     lambda: w.Leaf.from_binary()):
            try:
                call()
            except TypeError:
                pass

    return op, [text, w.leaf_data]


def case_merge_from_binary(w):
    def op():
        target = w.Rich()
        target._merge_from_binary(w.data, False)
        target._merge_from_binary(w.data, True)

    return op, [w.data, w.Rich]


def case_merge_from_binary_invalid(w):
    # The records before the bad one stay in the target, so each call gets a new one.
    bad = w.leaf_data + b"\x08\x80"
    return raises(ValueError, lambda: w.Leaf()._merge_from_binary(bad, False)), [bad, w.Leaf]


def case_encode(w):
    m = w.message
    return (lambda: m.to_binary()), [m, w.Rich]


def case_encode_unknown_fields(w):
    m = w.Leaf.from_binary(w.unknown_data)

    def op():
        m.to_binary()
        m.to_binary(write_unknown_fields=False)

    return op, [m, m._unknown_fields]


def case_encode_failures(w):
    bad_int, huge = "not an int", 1 << 40
    msgs = []
    for name, value in (("t5_e", bad_int), ("t5_e", huge), ("t9_e", 5), ("t2_e", 1e39),
                        ("closed_e", 3), ("leaf", 5), ("choice", 5),
                        ("choice", ext.Oneof("nope", 1)), ("t5_l", [1, bad_int]),
                        ("map_k9", {"k": 5})):
        m = copy.copy(w.message)
        setattr(m, name, value)
        msgs.append(m)
    missing = w.Rich()
    msgs.append(missing)
    errors = (TypeError, ValueError, OverflowError)

    def op():
        for m in msgs:
            try:
                m.to_binary()
            except errors:
                pass
            else:
                raise AssertionError("encoding did not fail")

    return op, msgs + [bad_int, huge]


def case_copy(w):
    m = w.message
    return (lambda: copy.copy(m)), [m, w.Rich]


def case_deepcopy(w):
    m = w.message

    def op():
        copy.deepcopy(m)
        m.__deepcopy__(None)

    return op, [m, w.Rich]


def case_merge(w):
    src = w.message

    def op():
        dst = w.Rich()
        dst._merge_from(src, False)
        dst._merge_from(source=src, ignore_unknown_fields=True)

    return op, [src, w.Rich]


def case_merge_failures(w):
    dst, wrong = w.Rich(), w.Leaf()

    def op():
        for call in (lambda: dst._merge_from(wrong, False),
                     lambda: dst._merge_from(5, False),
                     lambda: dst._merge_from(wrong, None)):
            try:
                call()
            except TypeError:
                pass
            else:
                raise AssertionError("no TypeError")

    return op, [dst, wrong]


def case_presence_accessors(w):
    m, big = w.Rich(), 123456789

    def op():
        m._set_field_number_present(7)
        m._get_field_number_present(7)
        m._clear_field_number_present(field_number=7)
        m._set_field_number_present(big)
        m._present
        m._clear_field_number_present(big)
        try:
            m._get_field_number_present(-1)
        except OverflowError:
            pass

    return op, [m, big]


def case_unknown_accessors(w):
    m = w.Leaf.from_binary(w.unknown_data)

    def op():
        m._unknown_fields
        m._get_or_init_unknown_fields()
        fresh = w.Leaf()
        fresh._unknown_fields
        fresh._get_or_init_unknown_fields()

    return op, [m, m._unknown_fields]


def case_oneof(w):
    name, value, other = "field_name", ["a value"], ext.Oneof("other", 1)

    def op():
        o = ext.Oneof(name, value)
        o == ext.Oneof(field=name, value=value)
        o != other
        o == 5
        repr(o)
        o.field, o.value
        match o:
            case ext.Oneof(f, v):
                pass
        ext.Oneof[str, int]
        for bad in (lambda: hash(o), lambda: o < other, lambda: ext.Oneof(name)):
            try:
                bad()
            except TypeError:
                pass

    return op, [name, value, other]


def case_registration_refused(w):
    from support.messages import F, fill_descriptor
    from tessaro._descriptors import DescMessage

    desc = fill_descriptor(DescMessage("Broken"), [F.int32("a", 1), F.string("b", 2)])
    desc.fields.append("not a field")
    cls = type("Broken", (ext.NativeMessage,), {"_desc": desc})
    desc.type = cls
    return raises(ValueError, ext.initialize_message_type, cls), [desc, cls, desc.fields[0]]


def case_registration_repeated(w):
    return (lambda: ext.initialize_message_type(w.Rich)), [w.Rich, w.Rich._ext_marshaler]


CASES = {name[len("case_"):]: fn for name, fn in dict(globals()).items() if name.startswith("case_")}


@pytest.mark.parametrize("name", sorted(CASES))
def test_operation_does_not_leak(name, w):
    op, objects = CASES[name](w)
    assert_flat(op, objects)


def test_the_checks_see_a_leak(w):
    """A leak of one reference or one small object per call fails the bounds."""
    keep = []
    value = ["kept"]  # not a literal: those are immortal from 3.12 on, with a fixed count
    g = measure(lambda: keep.append(value), [value], LEAK_ROUNDS)
    assert g.refs[0] >= LEAK_ROUNDS and g.traced > MAX_TRACED_GROWTH
    if heap_in_use is not None:
        libc = ctypes.CDLL(None)
        libc.malloc.restype = ctypes.c_void_p
        blocks = []
        g = measure(lambda: blocks.append(libc.malloc(24)), [], LEAK_ROUNDS)
        assert g.heap > MAX_HEAP_GROWTH
        libc.free.argtypes = [ctypes.c_void_p]
        for b in blocks:
            libc.free(b)
