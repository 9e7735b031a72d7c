"""Decoding into the field kinds: singular values with presence, enums, nested
messages, oneofs, lists (packed and unpacked) and maps."""

import enum
import struct

import pytest

from support.messages import F, ScalarType as ST, ext, make_enum, make_messages, oneof
from support.subclasses import NoAppendList
from support.wire import end_of_buffer, ld, tag, varint, vr
from tessaro._descriptors import DescEnum, DescEnumValue

Color, _ = make_enum("Color", {"RED": 0, "GREEN": 1, "BLUE": 2}, open=False)
Mood, _ = make_enum("Mood", {"CALM": 0, "ANGRY": 1}, open=True)

# An open enum whose class refuses numbers it does not know.
Strict = enum.IntEnum("Strict", [("ZERO", 0), ("ONE", 1)])
Strict._desc = DescEnum("Strict", [DescEnumValue(0, "ZERO"), DescEnumValue(1, "ONE")], open=True, type=Strict)

classes = make_messages({
    "Sub": [F.int32("a", 1), F.string("b", 2), F.list("xs", 3, ST.INT32)],
    "Other": [F.int32("a", 1), F.int32("z", 9)],
    "Holder": [
        F.int32("plain", 1),
        F.int32("opt", 2).explicit(),
        F.string("req", 3).required(),
        F.enum("color", 4, Color),
        F.enum("mood", 5, Mood),
        F.enum("strict", 6, Strict),
        F.message("sub", 7, "Sub"),
        F.int32("o_int", 10).in_oneof("choice"),
        F.message("o_sub", 11, "Sub").in_oneof("choice"),
        F.message("o_sub2", 12, "Sub").in_oneof("choice"),
        F.string("o_str", 13).in_oneof("choice"),
    ],
    "Lists": [
        F.list("ints", 1, ST.INT32),
        F.list("packed", 2, ST.SINT64).packed(),
        F.list("strs", 3, ST.STRING),
        F.list("doubles", 4, ST.DOUBLE),
        F.list("floats", 5, ST.FLOAT),
        F.list("colors", 6, Color),
        F.list("subs", 7, "Sub"),
        F.list("moods", 8, Mood),
        F.list("bools", 9, ST.BOOL),
    ],
    "Maps": [
        F.map("counts", 1, ST.STRING, ST.INT32),
        F.map("subs", 2, ST.INT32, "Sub"),
        F.map("colors", 3, ST.STRING, Color),
        F.map("names", 4, ST.INT64, ST.STRING),
        F.map("flags", 5, ST.BOOL, ST.DOUBLE),
    ],
})
Sub, Other, Holder, Lists, Maps = (classes[n] for n in ("Sub", "Other", "Holder", "Lists", "Maps"))


def entry(key: bytes = b"", value: bytes = b"") -> bytes:
    return key + value


# --- singular fields and presence ------------------------------------------

def test_presence_bits_follow_the_presence_kind():
    m = Holder.from_binary(vr(1, 0) + vr(2, 0) + ld(3, b""))
    assert (m.plain, m.opt, m.req) == (0, 0, "")
    # Explicit and required fields are marked even for zero values; implicit ones never.
    assert m._present == [2, 3]


def test_presence_of_a_message_field_follows_its_kind():
    m = Holder.from_binary(ld(7, b""))
    assert m.sub == Sub() and m._present == [7]


def test_from_binary_does_not_run_init(monkeypatch):
    calls = []
    monkeypatch.setattr(Holder, "__init__", lambda self, **kw: calls.append(kw))
    m = Holder.from_binary(vr(1, 5) + ld(7, vr(1, 1)))
    assert calls == [] and (m.plain, m.sub.a) == (5, 1)


# --- enums ------------------------------------------------------------------

def test_known_enum_numbers_give_their_members():
    m = Holder.from_binary(vr(4, 2) + vr(5, 1))
    assert m.color is Color.BLUE and m.mood is Mood.ANGRY


def test_enum_number_keeps_its_low_32_bits():
    assert Holder.from_binary(vr(4, (1 << 32) + 1)).color is Color.GREEN


def test_unknown_closed_enum_number_becomes_an_unknown_record():
    m = Holder.from_binary(vr(4, 2) + vr(4, 7) + vr(4, -3))
    assert m.color is Color.BLUE
    assert m._unknown_fields == {4: [vr(4, 7), tag(4, 0) + b"\xfd" + b"\xff" * 8 + b"\x01"]}
    assert len(m._unknown_fields[4][1]) == 11


def test_unknown_closed_enum_number_is_dropped_when_ignoring():
    m = Holder.from_binary(vr(4, 7), ignore_unknown_fields=True)
    assert m.color is Color.RED and m._unknown_fields is None


def test_unknown_closed_enum_record_is_canonical():
    m = Holder.from_binary(b"\xa0\x80\x00" + b"\x87\x80\x00")  # tag 4/0 and the number 7, padded
    assert m._unknown_fields == {4: [vr(4, 7)]}


def test_unknown_open_enum_number_calls_the_enum_class():
    m = Holder.from_binary(vr(5, 42))
    assert isinstance(m.mood, Mood) and int(m.mood) == 42
    assert m._unknown_fields is None


def test_open_enum_class_error_passes_through():
    with pytest.raises(ValueError, match="is not a valid Strict"):
        Holder.from_binary(vr(6, 5))
    assert Holder.from_binary(vr(6, 1)).strict is Strict.ONE


# --- nested messages ---------------------------------------------------------

def test_second_record_merges_into_the_first():
    m = Holder.from_binary(ld(7, vr(1, 1) + ld(2, b"x") + vr(3, 1)) + ld(7, vr(1, 2) + vr(3, 2)))
    assert (m.sub.a, m.sub.b, m.sub.xs) == (2, "x", [1, 2])


def test_merge_keeps_the_object_the_field_holds():
    held = Sub(a=9)
    m = Holder()
    m.sub = held
    m._merge_from_binary(ld(7, ld(2, b"y")), False)
    assert m.sub is held and (held.a, held.b) == (9, "y")


def test_merge_into_an_instance_of_another_class():
    m = Holder()
    other = Other(z=3)
    ext().generic_setattr(m, "sub", other)
    m._merge_from_binary(ld(7, vr(1, 5) + ld(2, b"s")), False)
    # The declared type's fields are stored on whatever NativeMessage the field holds.
    assert m.sub is other and (other.a, other.z, other.b) == (5, 3, "s")


def test_field_holding_a_non_message_is_refused():
    m = Holder()
    ext().generic_setattr(m, "sub", 5)
    with pytest.raises(TypeError) as info:
        m._merge_from_binary(ld(7, b""), False)
    assert str(info.value) == "'int' object is not an instance of 'NativeMessage'"


def test_truncated_nested_message():
    with pytest.raises(ValueError) as info:
        Holder.from_binary(tag(7, 2) + varint(10) + vr(1, 1))
    assert str(info.value) == end_of_buffer(10, 2)


def test_nested_class_never_registered():
    c = make_messages({"Late": [F.int32("a", 1)]}, initialize=False)
    Outer = make_messages({"Outer": [F.message("late", 1, c["Late"])]})["Outer"]
    with pytest.raises(AttributeError, match="_ext_marshaler"):
        Outer.from_binary(ld(1, vr(1, 1)))
    # A truncated body is found before the type is resolved.
    with pytest.raises(ValueError, match="unexpected end of buffer"):
        Outer.from_binary(tag(1, 2) + varint(3))
    ext().initialize_message_type(c["Late"])
    assert Outer.from_binary(ld(1, vr(1, 1))).late.a == 1


# --- oneofs --------------------------------------------------------------------

def test_oneof_members_replace_each_other():
    m = Holder.from_binary(vr(10, 3) + ld(13, b"s"))
    assert m.choice == oneof("o_str", "s")
    assert m._present == []


def test_oneof_member_field_object_is_the_hosts_name():
    m = Holder.from_binary(vr(10, 3))
    name = next(f.local_name for f in Holder._desc.fields if f.number == 10)
    assert m.choice.field is name


def test_oneof_message_merges_only_into_the_same_member():
    m = Holder.from_binary(ld(11, vr(1, 1)) + ld(11, ld(2, b"x")))
    first = m.choice.value
    assert m.choice.field == "o_sub" and (first.a, first.b) == (1, "x")
    m._merge_from_binary(ld(12, ld(2, b"y")), False)
    assert m.choice.field == "o_sub2" and m.choice.value is not first
    assert (m.choice.value.a, m.choice.value.b) == (0, "y")


def test_oneof_holding_a_member_with_value_none_gets_a_new_message():
    m = Holder()
    m.choice = oneof("o_sub", None)
    m._merge_from_binary(ld(11, vr(1, 4)), False)
    assert m.choice.field == "o_sub" and m.choice.value.a == 4


@pytest.mark.parametrize("held", [None, 17, oneof("o_int", 2)])
def test_oneof_holding_something_else_gets_a_new_message(held):
    m = Holder()
    m.choice = held
    m._merge_from_binary(ld(11, vr(1, 4)), False)
    assert m.choice == oneof("o_sub", Sub(a=4))


def test_oneof_whose_field_is_not_a_str():
    m = Holder()
    m.choice = oneof(11, Sub())
    with pytest.raises(TypeError) as info:
        m._merge_from_binary(ld(11, b""), False)
    assert str(info.value) == "'int' object is not an instance of 'str'"


def test_oneof_whose_field_cannot_be_encoded():
    m = Holder()
    m.choice = oneof("o_sub\ud800", Sub())
    with pytest.raises(UnicodeEncodeError):
        m._merge_from_binary(ld(11, b""), False)


def test_oneof_value_that_is_not_a_message():
    m = Holder()
    m.choice = oneof("o_sub", "text")
    with pytest.raises(TypeError) as info:
        m._merge_from_binary(ld(11, b""), False)
    assert str(info.value) == "'str' object is not an instance of 'NativeMessage'"


# --- lists -----------------------------------------------------------------------

def packed(number: int, *elements: bytes) -> bytes:
    return ld(number, b"".join(elements))


def test_packed_and_unpacked_records_keep_wire_order():
    m = Lists.from_binary(packed(1, varint(1), varint(2)) + vr(1, 3) + vr(1, -1) + packed(1, varint(5)))
    assert m.ints == [1, 2, 3, -1, 5]


def test_list_declared_packed_takes_single_records_too():
    zz = lambda n: varint((n << 1) ^ (n >> 63))  # noqa: E731
    m = Lists.from_binary(vr(2, 3) + packed(2, zz(-2), zz(7)))
    assert m.packed == [-2, -2, 7]


def test_fixed_width_lists_take_both_forms():
    d = struct.pack("<d", 1.5)
    f = struct.pack("<f", 0.25)
    m = Lists.from_binary(tag(4, 1) + d + packed(4, d, d) + tag(5, 5) + f + packed(5, f))
    assert m.doubles == [1.5, 1.5, 1.5] and m.floats == [0.25, 0.25]


def test_string_list_takes_each_record_as_one_element():
    m = Lists.from_binary(ld(3, b"ab") + ld(3, b"") + ld(3, b"c"))
    assert m.strs == ["ab", "", "c"]


def test_empty_packed_run_appends_nothing():
    m = Lists.from_binary(packed(1))
    assert m.ints == [] and m._unknown_fields is None


def test_empty_packed_run_still_needs_a_list():
    m = Lists()
    ext().generic_setattr(m, "ints", (1,))
    with pytest.raises(TypeError) as info:
        m._merge_from_binary(packed(1), False)
    assert str(info.value) == "'tuple' object is not an instance of 'list'"


def test_packed_run_longer_than_the_input():
    data = tag(1, 2) + varint(9) + b"\x01\x02"
    with pytest.raises(ValueError) as info:
        Lists.from_binary(data)
    assert str(info.value) == end_of_buffer(9, 2)


def test_truncated_element_inside_a_packed_run():
    with pytest.raises(ValueError) as info:
        Lists.from_binary(ld(4, b"\x00" * 12))
    assert str(info.value) == end_of_buffer(8, 4)


def test_packed_closed_enum_keeps_unknown_numbers_in_order():
    m = Lists.from_binary(packed(6, varint(1), varint(9), varint(2), varint(8)) + vr(6, 7))
    assert m.colors == [Color.GREEN, Color.BLUE]
    assert m._unknown_fields == {6: [vr(6, 9), vr(6, 8), vr(6, 7)]}


def test_packed_open_enum_calls_the_class():
    m = Lists.from_binary(packed(8, varint(0), varint(33)))
    assert m.moods[0] is Mood.CALM and int(m.moods[1]) == 33


def test_list_elements_are_new_messages():
    m = Lists.from_binary(ld(7, vr(1, 1)) + ld(7, ld(2, b"x")))
    assert [(s.a, s.b) for s in m.subs] == [(1, ""), (0, "x")]


def test_list_subclass_append_is_not_called():
    m = Lists()
    spy = NoAppendList()
    ext().generic_setattr(m, "ints", spy)
    m._merge_from_binary(vr(1, 4) + packed(1, varint(5)), False)
    assert m.ints is spy and list(spy) == [4, 5]


def test_list_is_read_afresh_for_every_record():
    m = Lists()
    first = m.ints
    m._merge_from_binary(vr(1, 1), False)
    ext().generic_setattr(m, "ints", [])
    m._merge_from_binary(vr(1, 2), False)
    assert first == [1] and m.ints == [2]


@pytest.mark.parametrize("data, field", [
    (tag(3, 0) + varint(1), 3),          # strings arrive only length-delimited
    (tag(1, 5) + b"\x00" * 4, 1),        # ints never as fixed32
    (tag(7, 0) + varint(1), 7),          # messages never as varints
    (tag(9, 1) + b"\x00" * 8, 9),
])
def test_list_record_with_a_foreign_wire_type_is_unknown(data, field):
    m = Lists.from_binary(data)
    assert m._unknown_fields == {field: [data]}
    assert getattr(m, Lists._desc.fields[field - 1].local_name) == []


# --- maps ---------------------------------------------------------------------------

def test_map_entries():
    m = Maps.from_binary(ld(1, ld(1, b"a") + vr(2, 1)) + ld(1, vr(2, 2) + ld(1, b"b")))
    assert m.counts == {"a": 1, "b": 2}


@pytest.mark.parametrize("data, expected", [
    (ld(1, vr(2, 5)), {"": 5}),                 # value only: the default key
    (ld(1, ld(1, b"k")), {"k": 0}),             # key only: the default value
    (ld(1, b""), {"": 0}),                      # empty entry
    (ld(1, ld(1, b"k") + vr(3, 9) + vr(2, 1)), {"k": 1}),   # stray field dropped
    (ld(1, tag(0, 0) + varint(1) + ld(1, b"k")), {"k": 0}),  # even field number 0
    (ld(1, ld(1, b"k") + tag(7, 3) + vr(1, 1) + tag(7, 4)), {"k": 0}),  # stray group
])
def test_map_entry_completion(data, expected):
    m = Maps.from_binary(data)
    assert m.counts == expected and m._unknown_fields is None


def test_map_defaults_of_other_kinds():
    m = Maps.from_binary(ld(3, b"") + ld(4, b"") + ld(5, b""))
    assert m.colors == {"": Color.RED} and m.colors[""] is Color.RED
    assert m.names == {0: ""} and m.flags == {False: 0.0}


def test_message_map_value_missing_calls_the_class(monkeypatch):
    calls = []
    original = Sub.__init__

    def init(self, **kwargs):
        calls.append(kwargs)
        original(self, **kwargs)

    monkeypatch.setattr(Sub, "__init__", init)
    m = Maps.from_binary(ld(2, vr(1, 3)))
    assert calls == [{}] and m.subs == {3: Sub()}


def test_message_map_values_are_never_merged():
    m = Maps.from_binary(ld(2, vr(1, 1) + ld(2, vr(1, 5))) + ld(2, vr(1, 1) + ld(2, ld(2, b"x"))))
    assert (m.subs[1].a, m.subs[1].b) == (0, "x")


def test_map_value_repeated_inside_one_entry_is_new_each_time():
    m = Maps.from_binary(ld(2, ld(2, vr(1, 5)) + ld(2, ld(2, b"x"))))
    assert (m.subs[0].a, m.subs[0].b) == (0, "x")


def test_repeated_key_keeps_its_first_position_and_last_value():
    m = Maps.from_binary(ld(1, ld(1, b"a") + vr(2, 1)) + ld(1, ld(1, b"b") + vr(2, 2)) +
                         ld(1, ld(1, b"a") + vr(2, 3)))
    assert list(m.counts.items()) == [("a", 3), ("b", 2)]


@pytest.mark.parametrize("body", [
    vr(1, 5) + vr(2, 1),                       # key with the wrong wire type
    ld(1, b"k") + ld(2, b"x"),                 # value with the wrong wire type
    ld(1, b"k") + vr(1, 5) + b"\xff\xff",      # the rest of the entry is not read
])
def test_map_entry_with_a_wrong_wire_type_is_kept_whole(body):
    m = Maps.from_binary(ld(1, body))
    assert m.counts == {}
    assert m._unknown_fields == {1: [ld(1, body)]}


def test_map_entry_fall_back_record_is_canonical():
    body = vr(1, 5)
    m = Maps.from_binary(b"\x8a\x80\x00" + b"\x82\x00" + body)  # padded tag and length
    assert m._unknown_fields == {1: [ld(1, body)]}


def test_map_entry_fall_back_dropped_when_ignoring():
    m = Maps.from_binary(ld(1, vr(1, 5)), ignore_unknown_fields=True)
    assert m.counts == {} and m._unknown_fields is None


def test_map_value_unknown_closed_enum_keeps_the_entry():
    body = ld(1, b"k") + vr(2, 9)
    m = Maps.from_binary(ld(3, body) + ld(3, ld(1, b"j") + vr(2, 1)))
    assert m.colors == {"j": Color.GREEN}
    assert m._unknown_fields == {3: [ld(3, body)]}


@pytest.mark.parametrize("body, text", [
    (tag(1, 6), "invalid wire type: 6"),
    (b"\x8a", "invalid varint"),
    (tag(1, 2) + varint(4) + b"ab", end_of_buffer(4, 2)),
    (tag(3, 4), "Unexpected end group tag for field 3"),
])
def test_malformed_map_entries(body, text):
    with pytest.raises(ValueError) as info:
        Maps.from_binary(ld(1, body))
    assert str(info.value) == text


def test_map_entry_longer_than_the_input():
    with pytest.raises(ValueError) as info:
        Maps.from_binary(tag(1, 2) + varint(30) + ld(1, b"k"))
    assert str(info.value) == end_of_buffer(30, 3)


def test_map_record_with_a_foreign_wire_type_is_unknown():
    m = Maps.from_binary(vr(1, 1))
    assert m.counts == {} and m._unknown_fields == {1: [vr(1, 1)]}


def test_map_attribute_must_be_a_dict():
    m = Maps()
    ext().generic_setattr(m, "counts", [])
    with pytest.raises(TypeError) as info:
        m._merge_from_binary(ld(1, b""), False)
    assert str(info.value) == "'list' object is not an instance of 'dict'"


def test_map_store_uses_the_dict_subclass_setitem():
    seen = []

    class Recording(dict):
        def __setitem__(self, key, value):
            seen.append((key, value))
            super().__setitem__(key, value)

    m = Maps()
    ext().generic_setattr(m, "counts", Recording())
    m._merge_from_binary(ld(1, ld(1, b"a") + vr(2, 1)), False)
    assert seen == [("a", 1)]
