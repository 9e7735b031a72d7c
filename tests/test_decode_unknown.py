"""Records the decoder keeps as unknown fields, and ignoring them."""

import struct

import pytest

from support.messages import F, make_message
from support.subclasses import NoAppendList
from support.wire import end_of_buffer, ld, tag, varint, vr

Small = make_message("Small", [F.int32("a", 1), F.string("s", 2)])

UNKNOWN_RECORDS = [
    vr(7, 150),
    b"\xb8\x80\x00" + b"\x96\x81\x00",                    # padded tag and value stay padded
    tag(7, 1) + struct.pack("<d", 2.5),
    tag(7, 5) + b"\x01\x02\x03\x04",
    ld(7, b"payload"),
    tag(7, 2) + b"\x83\x00" + b"abc",                     # padded length stays padded
    tag(7, 3) + vr(1, 1) + tag(7, 4),
    vr(536870911, 1),                                     # the highest field number
]


@pytest.mark.parametrize("record", UNKNOWN_RECORDS)
def test_unknown_records_are_kept_as_received(record):
    m = Small.from_binary(vr(1, 1) + record + ld(2, b"x"))
    number = next(iter(m._unknown_fields))
    assert m._unknown_fields == {number: [record]}
    assert type(m._unknown_fields[number][0]) is bytes
    assert (m.a, m.s) == (1, "x")


def test_records_of_one_number_share_a_list_in_arrival_order():
    m = Small.from_binary(vr(7, 1) + vr(8, 2) + ld(7, b"z"))
    assert m._unknown_fields == {7: [vr(7, 1), ld(7, b"z")], 8: [vr(8, 2)]}
    assert list(m._unknown_fields) == [7, 8]


def test_known_field_with_a_foreign_wire_type_is_unknown():
    record = ld(1, b"\x05")
    m = Small.from_binary(vr(1, 4) + record)
    assert m.a == 4 and m._unknown_fields == {1: [record]}


def test_ignoring_unknown_fields_drops_them():
    m = Small.from_binary(vr(7, 1) + ld(1, b"x") + vr(1, 2), ignore_unknown_fields=True)
    assert m.a == 2 and m._unknown_fields is None


@pytest.mark.parametrize("ignore", [False, True])
def test_truncated_unknown_records_raise_even_when_ignored(ignore):
    with pytest.raises(ValueError) as info:
        Small.from_binary(tag(1, 2) + varint(5) + b"ab", ignore_unknown_fields=ignore)
    assert str(info.value) == end_of_buffer(5, 2)
    with pytest.raises(ValueError, match="invalid varint"):
        Small.from_binary(tag(7, 0) + b"\xff", ignore_unknown_fields=ignore)


def test_merge_appends_to_the_existing_dict():
    m = Small()
    d = m._get_or_init_unknown_fields()
    d[7] = [b"host"]
    m._merge_from_binary(vr(7, 1), False)
    assert m._unknown_fields is d and d == {7: [b"host", vr(7, 1)]}


def test_non_list_under_a_number_is_refused():
    m = Small()
    m._get_or_init_unknown_fields()[7] = (b"x",)
    with pytest.raises(TypeError) as info:
        m._merge_from_binary(vr(7, 1), False)
    assert str(info.value) == "'tuple' object is not an instance of 'list'"
    assert m._unknown_fields[7] == (b"x",)


def test_list_subclass_under_a_number_is_appended_to_directly():
    m = Small()
    spy = NoAppendList()
    m._get_or_init_unknown_fields()[7] = spy
    m._merge_from_binary(vr(7, 1), False)
    assert list(spy) == [vr(7, 1)]
