"""The presence set: the three field-number methods and `_present`, in the dense form
(highest field number below 320) and the hashed form (320 or more, or no marshaler when
the instance was made)."""

import pytest

import tessaro_ext._tessaro_ext as ext
from support.messages import F, make_message
from support.notes import assert_param_note

OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.fixture(scope="module")
def classes():
    return {
        "dense": make_message("pkg.Dense319", [F.int32("a", 1).explicit(), F.int32("z", 319).explicit()]),
        "hashed": make_message("pkg.Hashed320", [F.int32("a", 1).explicit(), F.int32("z", 320).explicit()]),
        "unregistered": make_message("pkg.Unregistered", [F.int32("a", 1)], initialize=False),
    }


@pytest.fixture(params=["dense", "hashed", "unregistered"])
def msg(request, classes):
    cls = classes[request.param]
    return cls.__new__(cls)


@pytest.fixture
def dense(classes):
    return classes["dense"]()


def present(m):
    return sorted(m._present)


# --- both forms ---------------------------------------------------------------------------

def test_new_message_has_nothing_present(msg):
    assert msg._present == []
    for n in (0, 1, 319, 320, 4294967295):
        assert msg._get_field_number_present(n) is False


@pytest.mark.parametrize("numbers", [[1], [0, 5, 64, 300], [319, 320], [7, 1000000, 4294967295]])
def test_set_get_clear(msg, numbers):
    for n in numbers:
        assert msg._set_field_number_present(n) is None
    assert present(msg) == sorted(numbers)
    assert all(msg._get_field_number_present(n) is True for n in numbers)
    for n in numbers:
        assert msg._clear_field_number_present(n) is None
    assert msg._present == []


def test_set_twice_clear_once(msg):
    msg._set_field_number_present(9)
    msg._set_field_number_present(9)
    msg._clear_field_number_present(9)
    assert msg._get_field_number_present(9) is False
    assert msg._present == []


def test_clearing_an_absent_number_changes_nothing(msg):
    msg._set_field_number_present(3)
    for n in (4, 319, 320, 4294967295):
        assert msg._clear_field_number_present(n) is None
    assert msg._present == [3]


@pytest.mark.parametrize(
    ("call", "number"),
    [
        (lambda m: m._set_field_number_present(0), 0),
        (lambda m: m._set_field_number_present(True), 1),
        (lambda m: m._set_field_number_present(field_number=7), 7),
    ],
)
def test_accepted_field_numbers(msg, call, number):
    call(msg)
    assert msg._present == [number]
    assert type(msg._present[0]) is int


def test_index_objects_are_accepted(msg):
    class Number:
        def __index__(self):
            return 12

    msg._set_field_number_present(Number())
    assert msg._get_field_number_present(12)


def test_present_gives_a_new_list_each_time(msg):
    msg._set_field_number_present(2)
    first = msg._present
    first.append(99)
    assert msg._present == [2]


# --- the dense form and the 319/320 boundary -------------------------------------------

def test_dense_form_lists_in_ascending_order(dense):
    for n in (300, 5, 64, 319, 0, 63):
        dense._set_field_number_present(n)
    assert dense._present == [0, 5, 63, 64, 300, 319]


def test_dense_answers_false_beyond_its_bits(dense):
    assert dense._get_field_number_present(320) is False
    assert dense._get_field_number_present(4294967295) is False


def test_dense_set_widens_for_a_large_number_and_keeps_every_number(dense):
    small = [0, 63, 64, 127, 128, 255, 256, 319]
    for n in small:
        dense._set_field_number_present(n)
    dense._set_field_number_present(320)
    dense._set_field_number_present(4294967295)
    assert present(dense) == small + [320, 4294967295]
    # After widening every number still behaves as a member of one set.
    dense._clear_field_number_present(64)
    dense._clear_field_number_present(320)
    dense._set_field_number_present(5)
    assert present(dense) == [0, 5, 63, 127, 128, 255, 256, 319, 4294967295]


def test_assignment_sets_bits_at_the_boundary(classes):
    for name, number in (("dense", 319), ("hashed", 320)):
        m = classes[name]()
        m.z = 1
        m.a = 1
        assert present(m) == [1, number]


def test_instances_made_before_registration_keep_working_after_it():
    cls = make_message("pkg.Later", [F.int32("a", 1).explicit()], initialize=False)
    early = cls.__new__(cls)
    early._set_field_number_present(1000)
    ext.initialize_message_type(cls)
    early.a = 1
    assert present(early) == [1, 1000]


# --- conversion of field_number -------------------------------------------------------

METHODS = ["_get_field_number_present", "_set_field_number_present", "_clear_field_number_present"]


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize(
    ("value", "error", "text"),
    [
        (-1, OverflowError, OUT_OF_RANGE),
        (4294967296, OverflowError, OUT_OF_RANGE),
        (2**63 - 1, OverflowError, OUT_OF_RANGE),
        (-(2**63), OverflowError, OUT_OF_RANGE),
        (2**64, OverflowError, None),  # the interpreter's own text
        ("3", TypeError, "'str' object cannot be interpreted as an integer"),
        (3.0, TypeError, "'float' object cannot be interpreted as an integer"),
        (None, TypeError, None),
    ],
)
def test_conversion_errors(msg, method, value, error, text):
    msg._set_field_number_present(1)
    with pytest.raises(error) as info:
        getattr(msg, method)(value)
    if text is not None:
        assert str(info.value) == text
    else:
        assert str(info.value) != OUT_OF_RANGE
    assert_param_note(info.value, "field_number")
    assert msg._present == [1]


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize(
    ("args", "kwargs", "text"),
    [
        ((), {}, "{}() missing 1 required positional argument: 'field_number'"),
        ((1, 2), {}, "{}() takes 1 positional argument but 2 were given"),
        ((), {"number": 1}, "{}() got an unexpected keyword argument 'number'"),
        ((1,), {"field_number": 1}, "{}() got multiple values for argument 'field_number'"),
    ],
)
def test_argument_errors(msg, method, args, kwargs, text):
    with pytest.raises(TypeError) as info:
        getattr(msg, method)(*args, **kwargs)
    assert str(info.value) == text.format("NativeMessage." + method)


# --- merging presence sets (through copy and merge) ---------------------------------------

@pytest.fixture(scope="module")
def Node():
    cls = make_message("pkg.PresenceNode", [F.int32("a", 1).explicit(), F.message("sub", 2, "pkg.PresenceNode")])
    try:
        cls()._merge_from(cls(), False)
    except NotImplementedError:
        pytest.skip("copy and merge are not built in this tree")
    return cls


@pytest.fixture
def early_node(Node):
    """A Node instance with the hashed form: its class had no marshaler when it was made."""
    sub = type("EarlyNode", (Node,), {})
    marshaler = Node._ext_marshaler
    del Node._ext_marshaler
    try:
        m = sub.__new__(sub)
    finally:
        Node._ext_marshaler = marshaler
    m.__init__()
    return m


def with_numbers(m, numbers):
    for n in numbers:
        m._set_field_number_present(n)
    return m


@pytest.mark.parametrize("numbers", [[], [1, 2], [5, 319], [5, 320, 4294967295]])
def test_merge_with_itself_keeps_the_set(Node, numbers):
    m = with_numbers(Node(), numbers)
    m._merge_from(m, False)
    assert present(m) == numbers


def test_merge_with_itself_in_the_hashed_form(early_node):
    with_numbers(early_node, [3, 1000])
    early_node._merge_from(early_node, False)
    assert present(early_node) == [3, 1000]


def test_merge_forms_the_union_and_leaves_the_source(Node):
    src, dst = with_numbers(Node(), [100, 200]), with_numbers(Node(), [200, 300])
    dst._merge_from(src, False)
    assert present(dst) == [100, 200, 300]
    assert present(src) == [100, 200]
    dst._merge_from(Node(), False)
    assert present(dst) == [100, 200, 300]


def test_merge_hashed_source_into_dense_destination_keeps_large_numbers(Node, early_node):
    with_numbers(early_node, [7, 320, 100000])
    dst = with_numbers(Node(), [9, 319])
    dst._merge_from(early_node, False)
    assert present(dst) == [7, 9, 319, 320, 100000]
    assert present(early_node) == [7, 320, 100000]


def test_merge_dense_source_into_hashed_destination(Node, early_node):
    with_numbers(early_node, [9])
    early_node._merge_from(with_numbers(Node(), [7, 319]), False)
    assert present(early_node) == [7, 9, 319]


def test_shared_sub_message_reached_on_both_sides(Node):
    import copy

    m = Node(sub=with_numbers(Node(), [4, 5000]))
    shallow = copy.copy(m)
    assert shallow.sub is m.sub
    shallow._merge_from(m, False)  # merges the shared sub-message into itself
    assert present(m.sub) == [4, 5000]
