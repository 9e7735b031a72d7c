"""Groups, known and unknown, and the decoder's depth limit."""

import pytest

from support.messages import F, ScalarType as ST, make_messages
from support.wire import end_of_buffer, ld, tag, varint, vr

classes = make_messages({
    "G": [F.int32("a", 1), F.string("s", 2)],
    "WithGroups": [
        F.message("g", 1, "G").delimited(),
        F.list("gs", 2, "G").delimited(),
        F.list("pgs", 3, "G").delimited().packed(),
        F.int32("n", 4),
    ],
    # Recursive types for the depth limit.
    "Node": [
        F.message("child", 1, "Node"),
        F.int32("v", 2),
        F.map("m", 3, ST.INT32, ST.INT32),
        F.message("gchild", 4, "Node").delimited(),
    ],
})
G, WithGroups, Node = classes["G"], classes["WithGroups"], classes["Node"]


def group(number: int, body: bytes, end: bytes = None) -> bytes:
    return tag(number, 3) + body + (tag(number, 4) if end is None else end)


# --- known groups ----------------------------------------------------------------

def test_group_field():
    m = WithGroups.from_binary(group(1, vr(1, 5) + ld(2, b"x")) + vr(4, 1))
    assert (m.g.a, m.g.s, m.n) == (5, "x", 1)
    assert m._unknown_fields is None


def test_padded_end_tag_is_like_the_short_one():
    padded = WithGroups.from_binary(tag(1, 3) + vr(1, 5) + b"\x8c\x00" + vr(4, 2))
    short = WithGroups.from_binary(tag(1, 3) + vr(1, 5) + b"\x0c" + vr(4, 2))
    assert padded == short and padded.g.a == 5 and padded.n == 2


def test_empty_group_gives_the_template():
    m = WithGroups.from_binary(group(1, b""))
    assert m.g == G() and m.g._unknown_fields is None


def test_group_merges_like_a_message():
    m = WithGroups.from_binary(group(1, vr(1, 5)) + group(1, ld(2, b"y")))
    assert (m.g.a, m.g.s) == (5, "y")


def test_nested_unknown_groups_inside_a_known_group():
    inner = group(3, vr(1, 1) + group(4, vr(2, 2)))
    m = WithGroups.from_binary(group(1, inner + vr(1, 7)))
    assert m.g.a == 7
    assert m.g._unknown_fields == {3: [inner]}


@pytest.mark.parametrize("data, text", [
    (tag(1, 3) + tag(3, 3) + tag(4, 3) + tag(3, 4) + tag(4, 4) + tag(1, 4),
     "mismatched group end tag: expected 4, got 3"),
    (tag(1, 3) + vr(1, 1) + tag(2, 4), "mismatched group end tag: expected 1, got 2"),
    (tag(1, 3) + vr(1, 1), "unterminated group"),
    (tag(1, 3), "unterminated group"),
    (tag(1, 3) + tag(3, 3) + tag(3, 4), "unterminated group"),
    (tag(1, 3) + tag(9, 6), "invalid wire type: 6"),
    (tag(1, 3) + tag(9, 7), "invalid wire type: 7"),
    (tag(1, 3) + tag(9, 1) + b"\x00" * 3, end_of_buffer(8, 3)),
    (tag(1, 3) + tag(9, 5) + b"\x00", end_of_buffer(4, 1)),
    (tag(1, 3) + tag(9, 2) + varint(6) + b"ab", end_of_buffer(6, 2)),
    (tag(1, 3) + tag(9, 0) + b"\x80", "invalid varint"),
    (tag(1, 3) + b"\x88\x80\x80\x80\x80\x00", "invalid varint"),
])
def test_malformed_known_groups(data, text):
    with pytest.raises(ValueError) as info:
        WithGroups.from_binary(data)
    assert str(info.value) == text


def test_group_content_gets_the_message_checks():
    # The scan accepts a field number 0; decoding the content refuses it.
    with pytest.raises(ValueError, match="invalid field number: 0"):
        WithGroups.from_binary(group(1, vr(0, 1)))


def test_deeply_nested_groups_are_scanned_without_recursion():
    # Far deeper than the depth limit: the scan itself never recurses, and the content
    # fails only when it is decoded as nested unknown groups.
    depth = 5000
    inner = b"".join(tag(5, 3) for _ in range(depth)) + b"".join(tag(5, 4) for _ in range(depth))
    with pytest.raises(RecursionError, match="while skipping field 5"):
        WithGroups.from_binary(group(1, inner))


def test_group_list_elements():
    m = WithGroups.from_binary(group(2, vr(1, 1)) + group(2, vr(1, 2)))
    assert [g.a for g in m.gs] == [1, 2]


def test_packed_group_list_takes_both_record_forms():
    m = WithGroups.from_binary(group(3, vr(1, 1)) + ld(3, vr(1, 2)))
    assert [g.a for g in m.pgs] == [1, 2] and m._unknown_fields is None


def test_group_arriving_length_delimited_is_unknown():
    data = ld(1, vr(1, 5))
    m = WithGroups.from_binary(data)
    assert m.g is None and m._unknown_fields == {1: [data]}


# --- unknown groups ----------------------------------------------------------------

def test_unknown_group_is_kept_whole():
    data = group(5, vr(1, 1) + group(6, ld(2, b"zz")) + tag(3, 5) + b"abcd")
    m = G.from_binary(data + vr(1, 3))
    assert m.a == 3 and m._unknown_fields == {5: [data]}


def test_unknown_group_keeps_its_padded_end_tag():
    data = tag(5, 3) + vr(1, 1) + b"\xac\x80\x00"
    assert G.from_binary(data)._unknown_fields == {5: [data]}


@pytest.mark.parametrize("data, text", [
    (group(5, vr(1, 1), end=tag(6, 4)), "mismatched group end tag: expected 5, got 6"),
    (tag(9, 4), "Unexpected end group tag for field 9"),
    (tag(5, 3) + vr(1, 1), "Unterminated group in unknown field"),
    (tag(5, 3), "Unterminated group in unknown field"),
    (tag(5, 3) + tag(6, 3) + tag(6, 4), "Unterminated group in unknown field"),
    (tag(5, 3) + tag(1, 7), "invalid wire type: 7"),
    (tag(5, 3) + b"\xff\xff\xff\xff\xff\x01", "invalid varint"),
    (tag(5, 3) + tag(1, 1) + b"\x00", end_of_buffer(8, 1)),
])
@pytest.mark.parametrize("ignore", [False, True])
def test_malformed_unknown_groups(data, text, ignore):
    with pytest.raises(ValueError) as info:
        G.from_binary(data, ignore_unknown_fields=ignore)
    assert str(info.value) == text


def nested_unknown_groups(levels: int) -> bytes:
    return b"".join(tag(5, 3) for _ in range(levels)) + b"".join(tag(5, 4) for _ in range(levels))


def test_unknown_group_nesting_limit_at_the_top_level():
    # The outermost unknown group is skipped one level below the message.
    ok = nested_unknown_groups(100)
    assert G.from_binary(ok)._unknown_fields == {5: [ok]}
    with pytest.raises(RecursionError) as info:
        G.from_binary(nested_unknown_groups(101))
    assert str(info.value) == "exceeded maximum recursion depth 100 while skipping field 5"


# --- depth limit -----------------------------------------------------------------

def nested(levels: int, innermost: bytes = b"", number: int = 1) -> bytes:
    """`levels` messages nested below the top-level one, each as field `number`."""
    data = innermost
    for _ in range(levels):
        data = ld(number, data) if number == 1 else group(number, data)
    return data


def depth_of(m) -> int:
    d = 0
    while m.child is not None:
        m, d = m.child, d + 1
    return d


def test_one_hundred_levels_decode():
    m = Node.from_binary(nested(100, vr(2, 7)))
    assert depth_of(m) == 100


@pytest.mark.parametrize("number", [1, 4])
def test_one_hundred_and_one_levels_are_refused(number):
    with pytest.raises(RecursionError) as info:
        Node.from_binary(nested(101, number=number))
    assert str(info.value) == "exceeded maximum recursion depth 100 while parsing message"


def test_group_levels_count_like_messages():
    m = Node.from_binary(nested(100, vr(2, 1), number=4))
    for _ in range(100):
        m = m.gchild
    assert m.v == 1


@pytest.mark.parametrize("innermost, text", [
    (vr(9, 1), "exceeded maximum recursion depth 100 while skipping field 9"),
    (ld(3, vr(7, 1)), "exceeded maximum recursion depth 100 while skipping field 7"),
])
@pytest.mark.parametrize("ignore", [False, True])
def test_nothing_can_be_skipped_at_depth_100(innermost, text, ignore):
    with pytest.raises(RecursionError) as info:
        Node.from_binary(nested(100, innermost), ignore_unknown_fields=ignore)
    assert str(info.value) == text


def test_known_fields_and_map_entries_decode_at_depth_100():
    m = Node.from_binary(nested(100, vr(2, 7) + ld(3, vr(1, 1) + vr(2, 2))))
    for _ in range(100):
        m = m.child
    assert m.v == 7 and m.m == {1: 2}


def test_unknown_fields_skip_at_depth_99():
    m = Node.from_binary(nested(99, vr(9, 1)))
    for _ in range(99):
        m = m.child
    assert m._unknown_fields == {9: [vr(9, 1)]}
