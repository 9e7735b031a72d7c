"""Encoding whole messages: presence rules, oneofs, unknown records, lists, maps, depth
and the arguments of to_binary."""

import os
import sys

import pytest

from support.leaks import block_growth
from support.messages import F, ScalarType, derive_tables, ext, make_enum, make_message, make_messages, oneof
from support.notes import assert_param_note
from support.subclasses import FloatSub, IntSub
from support.wire import h, varint

S = ScalarType


# --- field order and repeatability ----------------------------------------------------------

Ordered = make_message("Ordered", [F.int32("a", 1), F.int32("b", 2), F.int32("c", 3)])


def test_fields_come_out_in_fields_order_followed_by_unknown_records():
    m = Ordered(a=1, b=2, c=3)
    m._get_or_init_unknown_fields()[9] = [h("4801")]
    assert m.to_binary() == h("080110021803" + "4801")


def test_fields_order_is_the_declaration_order_not_the_number_order():
    Reversed = make_message("ReversedOrder", [F.int32("c", 3), F.int32("a", 1)])
    assert Reversed(a=1, c=3).to_binary() == h("18030801")


def test_two_fields_with_one_number_are_both_written():
    Twice = make_message("Twice", [F.int32("a", 1), F.int32("b", 1)])
    assert Twice(a=1, b=2).to_binary() == h("08010802")


def test_empty_message_gives_empty_bytes():
    Empty = make_message("EmptyMsg", [])
    assert Empty().to_binary() == b""
    assert Ordered().to_binary() == b""


def test_encoding_is_repeatable_and_leaves_the_message_alone():
    m = Ordered(a=1, c=300)
    present = m._present
    first = m.to_binary()
    assert m.to_binary() == first
    assert m._present == present and m._unknown_fields is None
    assert (m.a, m.b, m.c) == (1, 0, 300)


def test_the_last_wrong_field_in_fields_order_is_reported():
    Two = make_message("TwoWrong", [F.int32("first", 1), F.int32("second", 2)])
    with pytest.raises(TypeError) as info:
        Two(first="x", second=1.5).to_binary()
    assert str(info.value) == "expected int, got <class 'float'>"


def test_attribute_read_errors_are_returned_even_for_skippable_fields():
    m = Ordered.__new__(Ordered)  # no template: the field attributes do not exist
    with pytest.raises(AttributeError) as info:
        m.to_binary()
    assert "'c'" in str(info.value)


# --- presence -----------------------------------------------------------------------------------

Color, _ = make_enum("test.PresenceColor", {"RED": 0, "GREEN": 1})
Implicit = make_message("Implicit", [
    F.int32("i", 1), F.string("s", 2), F.list("l", 3, S.INT32), F.enum("e", 4, Color),
    F.double("d", 5), F.float("f", 6), F.bool("b", 7), F.bytes("y", 8),
    F.map("m", 9, S.INT32, S.INT32), F.message("msg", 10, "Implicit").implicit(),
])


@pytest.mark.parametrize(("field", "value"), [
    ("i", 0), ("s", ""), ("l", []), ("e", Color.RED), ("e", 0), ("d", 0.0), ("d", 0), ("f", 0.0),
    ("b", False), ("y", b""), ("m", {}), ("msg", None), ("i", None), ("s", None), ("l", None),
])
def test_implicit_zero_values_are_skipped(field, value):
    m = Implicit()
    setattr(m, field, value)
    assert m.to_binary() == b""


@pytest.mark.parametrize(("field", "value", "expected"), [
    ("d", -0.0, "290000000000000080"),
    ("d", float("nan"), "29000000000000f87f"),
    ("f", -0.0, "3500000080"),
    ("e", Color.GREEN, "2001"),
    ("msg", Implicit(), "5200"),
])
def test_implicit_non_zero_values_are_written(field, value, expected):
    m = Implicit()
    setattr(m, field, value)
    assert m.to_binary() == h(expected)


def test_implicit_double_holding_a_non_zero_int_fails_the_type_check():
    m = Implicit(d=3)
    with pytest.raises(TypeError) as info:
        m.to_binary()
    assert str(info.value) == "expected float, got <class 'int'>"


def test_implicit_double_holding_a_non_number_raises_the_float_conversion_error():
    with pytest.raises(TypeError) as info:
        Implicit(d="x").to_binary()
    assert "must be real number" in str(info.value)


class Boom(Exception):
    pass


class BadBool:
    def __bool__(self):
        raise Boom("bool")


class BadEq:
    def __eq__(self, other):
        raise Boom("eq")

    __hash__ = object.__hash__


@pytest.mark.parametrize(("field", "value", "text"), [("i", BadBool(), "bool"), ("e", BadEq(), "eq")])
def test_errors_of_the_presence_tests_pass_through(field, value, text):
    with pytest.raises(Boom, match=text):
        Implicit(**{field: value}).to_binary()


Explicit = make_message("Explicit", [F.int32("a", 1).explicit(), F.message("m", 2, "Explicit")])


def test_explicit_scalar_is_written_by_its_presence_bit():
    m = Explicit()
    assert m.to_binary() == b""
    m.a = 0
    assert m.to_binary() == h("0800")
    m.a = 7
    m._clear_field_number_present(1)
    assert m.to_binary() == b""
    m._set_field_number_present(1)
    assert m.to_binary() == h("0807")


def test_explicit_message_is_written_unless_none():
    assert Explicit(m=Explicit()).to_binary() == h("1200")


REQ = make_messages({
    "ReqLeaf": [F.int32("r", 1).required()],
    "ReqHolder": [F.int32("r", 1).required(), F.message("rm", 2, "ReqLeaf").required()],
})
ReqLeaf, ReqHolder = REQ["ReqLeaf"], REQ["ReqHolder"]


def test_required_fields_are_written_by_bit_and_by_value():
    assert ReqHolder(r=0, rm=ReqLeaf(r=7)).to_binary() == h("0800" "12020807")


def test_required_message_holding_none():
    with pytest.raises(ValueError) as info:
        ReqHolder(r=1).to_binary()
    assert str(info.value) == "cannot encode rm to binary: required field not set"


def test_required_scalar_without_its_bit_whatever_its_value():
    m = ReqHolder(r=5, rm=ReqLeaf(r=1))
    m._clear_field_number_present(1)
    with pytest.raises(ValueError) as info:
        m.to_binary()
    assert str(info.value) == "cannot encode r to binary: required field not set"


def test_required_field_of_a_nested_message():
    with pytest.raises(ValueError, match="cannot encode r to binary"):
        ReqHolder(r=1, rm=ReqLeaf()).to_binary()


# --- oneofs ---------------------------------------------------------------------------------------

Choice = make_message("Choice", [
    F.int32("outside", 1),
    F.int32("a", 2).in_oneof("pick"),
    F.string("b", 3).in_oneof("pick"),
    F.message("c", 4, "Choice").in_oneof("pick"),
    F.int32("x", 5).in_oneof("other"),
])


@pytest.mark.parametrize(("pick", "expected"), [
    (None, ""),
    (("a", 5), "1005"),
    (("a", 0), "1000"),
    (("b", ""), "1a00"),
    (("c", None), "2200"),
    (("outside", 9), ""),  # names a field outside this oneof: passes, writes nothing
])
def test_oneof_writes_the_named_member_alone(pick, expected):
    value = None if pick is None else oneof(*pick)
    assert Choice(pick=value).to_binary() == h(expected)


def test_oneof_member_names_are_matched_by_text():
    Named = make_message("LongNames", [F.int32("long_name", 1).in_oneof("pick")])
    name = "".join(["long", "_name"])  # not the interned local name, the same text
    assert name == "long_name" and name is not Named._desc.fields[0].local_name
    assert Named(pick=oneof(name, 1)).to_binary() == h("0801")


def test_oneof_unknown_field_name():
    with pytest.raises(ValueError) as info:
        Choice(pick=oneof("zzz", 1)).to_binary()
    assert str(info.value) == "unknown oneof field 'zzz'"


def test_oneof_attribute_holding_no_oneof():
    m = Choice()
    m.other = 5
    with pytest.raises(TypeError) as info:
        m.to_binary()
    assert str(info.value) == "expected Oneof, got '<class 'int'>'"


def test_oneof_scalar_member_holding_none_fails_its_check():
    with pytest.raises(TypeError) as info:
        Choice(pick=oneof("a", None)).to_binary()
    assert str(info.value) == "expected int, got <class 'NoneType'>"


def test_oneof_checks_come_before_field_errors():
    m = Choice(outside="wrong", pick=oneof("nope", 1))
    with pytest.raises(ValueError, match="unknown oneof field 'nope'"):
        m.to_binary()


def test_oneof_field_that_is_not_a_str():
    OddNames = make_message("OddNames", [F.int32("a", 1).in_oneof("pick")])
    OddNames._desc._fields_by_name[7] = None  # the plan keeps the host's object itself
    with pytest.raises(TypeError) as info:
        OddNames(pick=oneof(7, 1)).to_binary()
    assert str(info.value) == "'int' object is not an instance of 'str'"


def test_oneof_membership_test_error_passes_through():
    class Exploding(dict):
        def __contains__(self, key):
            raise Boom("contains")

    Odd = make_message("ExplodingNames", [F.int32("a", 1).in_oneof("pick")], initialize=False)
    Odd._desc._fields_by_name = Exploding(Odd._desc._fields_by_name)
    ext().initialize_message_type(Odd)
    with pytest.raises(Boom):
        Odd(pick=oneof("a", 1)).to_binary()


# --- unknown records ----------------------------------------------------------------------------


def test_unknown_records_in_dict_then_list_order():
    m = Ordered(a=1)
    unknown = m._get_or_init_unknown_fields()
    unknown[5] = [h("2801"), h("2802")]
    unknown[3] = [h("1807")]
    assert m.to_binary() == h("0801" + "28012802" + "1807")
    assert m.to_binary(write_unknown_fields=False) == h("0801")


def test_unknown_records_are_copied_verbatim_whatever_their_keys():
    m = Ordered()
    m._get_or_init_unknown_fields()["not a number"] = [b"raw\xff", b""]
    assert m.to_binary() == b"raw\xff"


@pytest.mark.parametrize(("content", "text"), [
    ({1: (b"x",)}, "'tuple' object is not an instance of 'list'"),
    ({1: [bytearray(b"x")]}, "'bytearray' object is not an instance of 'bytes'"),
    ({1: [b"ok", "no"]}, "'str' object is not an instance of 'bytes'"),
])
def test_malformed_unknown_records(content, text):
    m = Ordered(a="this error comes later")
    m._get_or_init_unknown_fields().update(content)
    with pytest.raises(TypeError) as info:
        m.to_binary()
    assert str(info.value) == text
    with pytest.raises(TypeError, match="expected int"):
        m.to_binary(write_unknown_fields=False)  # the dict is not looked at


def test_write_unknown_fields_false_reaches_nested_messages():
    Outer = make_message("UnknownOuter", [F.message("inner", 1, Ordered)])
    inner = Ordered()
    inner._get_or_init_unknown_fields()[4] = [h("2001")]
    m = Outer(inner=inner)
    assert m.to_binary() == h("0a022001")
    assert m.to_binary(write_unknown_fields=False) == h("0a00")


def test_encoding_does_not_create_the_unknown_dict():
    m = Ordered(a=1)
    m.to_binary()
    assert m._unknown_fields is None


# --- arguments -------------------------------------------------------------------------------------


def test_write_unknown_fields_accepts_booleans_only():
    np = pytest.importorskip("numpy")
    m = Ordered()
    m._get_or_init_unknown_fields()[1] = [h("0801")]
    assert m.to_binary(write_unknown_fields=np.bool_(False)) == b""
    assert m.to_binary(write_unknown_fields=np.bool_(True)) == h("0801")
    with pytest.raises(TypeError) as info:
        m.to_binary(write_unknown_fields=1)
    assert str(info.value) == "'int' object is not an instance of 'bool'"
    assert_param_note(info.value, "write_unknown_fields")


@pytest.mark.parametrize(("call", "text"), [
    (lambda m: m.to_binary(True), "NativeMessage.to_binary() takes 0 positional arguments but 1 was given"),
    (lambda m: m.to_binary(other=True), "NativeMessage.to_binary() got an unexpected keyword argument 'other'"),
])
def test_to_binary_argument_errors(call, text):
    with pytest.raises(TypeError) as info:
        call(Ordered())
    assert str(info.value) == text


def test_argument_is_converted_before_the_core_is_looked_up():
    Unregistered = make_message("UnregisteredForArgs", [], initialize=False)
    m = Unregistered.__new__(Unregistered)
    with pytest.raises(TypeError, match="not an instance of 'bool'"):
        m.to_binary(write_unknown_fields=None)
    with pytest.raises(AttributeError):
        m.to_binary()


def test_instance_not_of_the_plans_class():
    Base = make_message("PlanBase", [F.int32("a", 1)])

    class Impostor(ext().NativeMessage):
        _ext_marshaler = Base._ext_marshaler

    with pytest.raises(TypeError) as info:
        Impostor().to_binary()
    assert str(info.value) == f"expected {Base}, got '{Impostor}'"


# --- lists ------------------------------------------------------------------------------------------

Lists = make_message("Lists", [
    F.list("packed", 4, S.INT32).packed(),
    F.list("plain", 4, S.INT32),
    F.list("strings", 5, S.STRING),
    F.list("doubles", 6, S.DOUBLE).packed(),
    F.list("colors", 7, Color).packed(),
])


@pytest.mark.parametrize(("field", "value", "expected"), [
    ("packed", [1, 2, 300], "22040102ac02"),
    ("plain", [1, 2, 300], "2001200220ac02"),
    ("packed", [-1], "220affffffffffffffffff01"),
    ("strings", ["a", "", "bc"], "2a01612a002a026263"),
    ("doubles", [1.5, -0.0], "3210000000000000f83f0000000000000080"),
    ("colors", [Color.GREEN, 0, 5], "3a03010005"),
])
def test_lists(field, value, expected):
    assert Lists(**{field: value}).to_binary() == h(expected)


def test_list_subclass_is_accepted_and_a_tuple_refused():
    class MyList(list):
        pass

    assert Lists(packed=MyList([1])).to_binary() == h("220101")
    with pytest.raises(TypeError) as info:
        Lists(packed=(1,)).to_binary()
    assert str(info.value) == "'tuple' object is not an instance of 'list'"


def test_list_elements_are_checked_from_the_last():
    with pytest.raises(OverflowError, match="value 4294967296 out of range for int32"):
        Lists(plain=[1, "x", 2**32]).to_binary()


def test_list_that_shrinks_while_it_is_encoded():
    victims = []

    class Shrinker:
        def __index__(self):
            del victims[0][:2]
            return 0

    items = [Color.RED, Color.RED, Color.RED, Shrinker()]
    victims.append(items)
    with pytest.raises(IndexError, match="list index out of range"):
        Lists(colors=items).to_binary()


def test_ten_thousand_element_list():
    values = list(range(-5000, 5000))
    out = Lists(packed=values).to_binary()
    payload = b"".join(varint(v & (2**64 - 1)) for v in values)
    assert out == b"\x22" + varint(len(payload)) + payload
    out = Lists(strings=[str(i) for i in range(10000)]).to_binary()
    assert out == b"".join(b"\x2a" + varint(len(str(i))) + str(i).encode() for i in range(10000))


def test_one_mebibyte_bytes_field():
    Blob = make_message("BigBlob", [F.bytes("b", 1)])
    data = os.urandom(1 << 20)
    assert Blob(b=data).to_binary() == b"\x0a" + varint(len(data)) + data


# --- maps ---------------------------------------------------------------------------------------------

Maps = make_message("Maps", [
    F.map("ints", 7, S.INT32, S.INT32),
    F.map("names", 8, S.STRING, S.STRING),
    F.map("colors", 9, S.INT32, Color),
    F.map("explicit", 10, S.INT32, S.INT32).explicit(),
])


@pytest.mark.parametrize(("field", "value", "expected"), [
    ("ints", {1: 2, 3: 4}, "3a0408031004" "3a0408011002"),
    ("ints", {0: 0}, "3a0408001000"),
    ("names", {"": ""}, "42040a001200"),
    ("names", {"k": "v"}, "42060a016b120176"),
    ("colors", {1: Color.GREEN}, "4a0408011001"),
])
def test_maps_come_out_in_reverse_dict_order(field, value, expected):
    assert Maps(**{field: value}).to_binary() == h(expected)


def test_map_with_explicit_presence_and_scalar_values_follows_its_bit():
    m = Maps()
    m.explicit = {1: 1}  # assignment of a map field sets no bit
    m._clear_field_number_present(10)
    assert m.to_binary() == b""
    m._set_field_number_present(10)
    assert m.to_binary() == h("520408011001")


@pytest.mark.parametrize(("value", "exc", "text"), [
    ([(1, 2)], TypeError, "'list' object is not an instance of 'dict'"),
    ({"k": 1}, TypeError, "expected int, got <class 'str'>"),
    ({1: "v"}, TypeError, "expected int, got <class 'str'>"),
])
def test_map_errors(value, exc, text):
    with pytest.raises(exc) as info:
        Maps(ints=value).to_binary()
    assert str(info.value) == text


def test_map_value_error_comes_before_the_keys():
    with pytest.raises(TypeError) as info:
        Maps(ints={"k": "v"}).to_binary()
    assert str(info.value) == "expected int, got <class 'str'>"


class Mutator:
    """An enum value whose conversion changes the dict being encoded."""

    def __init__(self, change):
        self.change = change

    def __index__(self):
        self.change()
        return 0


def test_map_that_changes_size_while_it_is_encoded():
    d = {}
    d[1] = Mutator(lambda: d.__setitem__(99, 0))
    d[2] = 0
    with pytest.raises(RuntimeError) as info:
        Maps(colors=d).to_binary()
    assert str(info.value) == "dictionary changed size during iteration"


def test_map_that_changes_size_at_its_last_step():
    d = {}
    d[1] = 0
    d[2] = Mutator(lambda: d.__setitem__(99, 0))
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        Maps(colors=d).to_binary()


def test_map_whose_keys_change_while_it_is_encoded():
    d = {}

    def swap():
        del d[1]
        d[3] = 0

    d[1] = Mutator(swap)
    d[2] = 0
    with pytest.raises(RuntimeError) as info:
        Maps(colors=d).to_binary()
    assert str(info.value) == "dictionary keys changed during iteration"


# --- field numbers that do not fit a tag ---------------------------------------------------------


def test_field_number_beyond_the_tag_range_is_refused_when_written():
    Big = make_message("BigNumbers", [F.int32("top", 2**29 - 1), F.int32("beyond", 2**29)])
    assert Big(top=1).to_binary() == h("f8ffffff0f01")
    assert Big().to_binary() == b""  # zero: skipped by the presence rule
    with pytest.raises(ValueError) as info:
        Big(beyond=1).to_binary()
    assert str(info.value) == "cannot encode beyond to binary: field number 536870912 does not fit a tag"


def test_oneof_member_beyond_the_tag_range_is_refused():
    Big = make_message("BigOneof", [F.int32("far", 2**32 - 1).in_oneof("pick")])
    assert Big().to_binary() == b""
    with pytest.raises(ValueError, match="field number 4294967295 does not fit a tag"):
        Big(pick=oneof("far", 0)).to_binary()


# --- depth ------------------------------------------------------------------------------------------

DEPTH = make_messages({
    "Node": [F.message("next", 1, "Node"), F.list("kids", 2, "Node"),
             F.message("g", 3, "Node").delimited(), F.map("by", 4, S.INT32, "Node"),
             F.message("pick_node", 5, "Node").in_oneof("pick")],
})
Node = DEPTH["Node"]
DEPTH_TEXT = "exceeded maximum recursion depth 100 while encoding message"


def chain(levels, field="next"):
    top = Node()
    cur = top
    for _ in range(levels):
        nxt = Node()
        setattr(cur, field, nxt)
        cur = nxt
    return top


@pytest.mark.parametrize("field", ["next", "g"])
def test_one_hundred_nested_levels_encode_and_one_more_fails(field):
    assert len(chain(100, field).to_binary()) > 0
    with pytest.raises(RecursionError) as info:
        chain(101, field).to_binary()
    assert str(info.value) == DEPTH_TEXT


def test_the_depth_limit_matches_the_decoder():
    data = chain(100).to_binary()
    assert Node.from_binary(data).to_binary() == data


@pytest.mark.parametrize("close", [
    lambda m: setattr(m, "next", m),
    lambda m: setattr(m, "g", m),
    lambda m: m.kids.append(m),
    lambda m: m.by.__setitem__(1, m),
    lambda m: setattr(m, "pick", oneof("pick_node", m)),
    lambda m: setattr(m, "next", Node(kids=[m])),
])
def test_message_graph_that_contains_itself(close):
    m = Node()
    close(m)
    with pytest.raises(RecursionError) as info:
        m.to_binary()
    assert str(info.value) == DEPTH_TEXT


def test_wide_messages_do_not_count_as_deep():
    m = Node(kids=[chain(99) for _ in range(50)])
    assert len(m.to_binary()) > 0


# --- references -------------------------------------------------------------------------------

LEAK = make_messages({
    "LeakLeaf": [F.int64("n", 1), F.string("s", 2)],
    "LeakAll": [
        F.list("ints", 1, S.INT64).packed(), F.list("strs", 2, S.STRING), F.map("m", 3, S.STRING, "LeakLeaf"),
        F.message("leaf", 4, "LeakLeaf"), F.list("leaves", 5, "LeakLeaf"), F.bytes("b", 6),
        F.int32("pick_a", 7).in_oneof("pick"), F.message("pick_leaf", 8, "LeakLeaf").in_oneof("pick"),
        F.enum("e", 9, Color), F.double("d", 10),
    ],
})


LeakOther = make_message("LeakOther", [])


def test_encoding_leaks_no_references():
    Leaf, All = LEAK["LeakLeaf"], LEAK["LeakAll"]
    big, text, blob = 2**40 + 1, "text-" + "x" * 20, b"blob" * 10
    leaf = Leaf(n=big, s=text)
    good = All(ints=[big, 1, -big], strs=[text, "é"], m={text: leaf, "none": None}, leaf=leaf,
               leaves=[leaf, None], b=blob, pick=oneof("pick_leaf", leaf), e=Color.GREEN, d=-0.0)
    good._get_or_init_unknown_fields()[99] = [blob]
    failing = [
        All(ints=[big, 2**64]), All(strs=[text, "\ud800"]), All(m={text: LeakOther()}),
        All(leaves=[leaf, 5]), All(pick=oneof("pick_a", text)), All(pick=oneof("nope", big)),
        All(e=BadEq()), All(d="x"), All(m={1: leaf}),
    ]
    tracked = [big, text, blob, leaf, good.ints, good.m]

    def encode_all():
        good.to_binary()
        good.to_binary(write_unknown_fields=False)
        for m in failing:
            try:
                m.to_binary()
            except (TypeError, ValueError, OverflowError, UnicodeEncodeError, Boom):
                pass

    for _ in range(20):  # the interpreter's own caches settle first
        encode_all()
    counts = [sys.getrefcount(x) for x in tracked]
    # a leak of one object per encoding would leave thousands of blocks
    assert block_growth(encode_all, rounds=200) < 100
    assert [sys.getrefcount(x) for x in tracked] == counts



# --- exact builtin values and their subclasses ---------------------------------------------


class TruthyInt(int):
    def __bool__(self):
        return True


class FalsyStr(str):
    def __bool__(self):
        return False

    def __len__(self):
        return 0


@pytest.mark.parametrize(("field", "value", "expected"), [
    ("i", TruthyInt(0), "0800"),  # bool() decides, not the number
    ("s", FalsyStr("x"), ""),
    ("b", True, "3801"),
    ("y", b"\x00", "420100"),
    ("i", -1, "08ffffffffffffffffff01"),
    ("d", FloatSub(0.0), ""),
    ("f", FloatSub(-0.0), "3500000080"),
])
def test_implicit_presence_of_subclasses_and_exact_values(field, value, expected):
    assert Implicit(**{field: value}).to_binary() == h(expected)


ListTypes = make_message("ListTypes", [
    F.list("i32", 1, S.INT32).packed(), F.list("u64", 2, S.UINT64), F.list("f32", 3, S.FLOAT).packed(),
    F.list("s", 4, S.STRING), F.list("b", 5, S.BOOL).packed(), F.list("sf32", 6, S.SFIXED32).packed(),
])


@pytest.mark.parametrize(("field", "values", "expected"), [
    ("i32", [IntSub(3), 4], "0a020304"),
    ("u64", [2**64 - 1, IntSub(1)], "10ffffffffffffffffff01" "1001"),
    ("f32", [FloatSub(1.5), 3.4028235677973362e38], "1a080000c03fffff7f7f"),
    ("s", [FalsyStr("ab"), "\u00e9"], "22026162" "2202c3a9"),
    ("b", [True, False], "2a020100"),
    ("sf32", [-(2**31), IntSub(-1)], "3208" "00000080" "ffffffff"),
])
def test_list_elements_of_exact_types_and_subclasses(field, values, expected):
    assert ListTypes(**{field: values}).to_binary() == h(expected)


@pytest.mark.parametrize(("field", "values", "exc", "text"), [
    ("i32", [1, True], TypeError, "expected int, got <class 'bool'>"),
    ("i32", [2**31, 1], OverflowError, "value 2147483648 out of range for int32"),
    ("u64", [-1], OverflowError, "value -1 out of range for uint64"),
    ("u64", [IntSub(2**64)], OverflowError, "value 18446744073709551616 out of range for uint64"),
    ("f32", [1e39], OverflowError, "value 1" + "0" * 39 + " out of range for float32"),
    ("f32", [1], TypeError, "expected float, got <class 'int'>"),
    ("s", ["\ud800"], UnicodeEncodeError, None),
    ("b", [1], TypeError, "expected bool, got <class 'int'>"),
    ("sf32", [2**31], OverflowError, "out of range integral type conversion attempted"),
])
def test_list_element_errors(field, values, exc, text):
    with pytest.raises(exc) as info:
        ListTypes(**{field: values}).to_binary()
    if text is not None:
        assert str(info.value) == text
