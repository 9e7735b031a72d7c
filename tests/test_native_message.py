"""NativeMessage: the class object, construction, __init__, attribute assignment and
weak references."""

import gc
import struct
import sys
import threading
import weakref

import pytest

import tessaro_ext._tessaro_ext as ext
from support.messages import F, ScalarType, make_message, register
from support.notes import assert_param_note

NativeMessage = ext.NativeMessage
Py_TPFLAGS_BASETYPE = 1 << 10
Py_TPFLAGS_HAVE_GC = 1 << 14


def fields():
    return [
        F.int32("a", 1).explicit(),          # sets its presence bit on assignment
        F.string("s", 2),                    # implicit presence: no bit
        F.list("xs", 3, ScalarType.INT32),
        F.map("mp", 4, ScalarType.STRING, ScalarType.INT32),
        F.int32("o1", 5).in_oneof("choice"),
        F.string("o2", 6).in_oneof("choice"),
        F.double("d", 7).explicit(),
    ]


@pytest.fixture(scope="module")
def M():
    return make_message("pkg.M", fields())


# --- the class object ------------------------------------------------------------------

def test_class_identity():
    assert NativeMessage.__name__ == "NativeMessage"
    assert NativeMessage.__qualname__ == "NativeMessage"
    assert NativeMessage.__module__ == "tessaro_ext"
    assert NativeMessage.__bases__ == (object,)
    assert NativeMessage.__text_signature__ == "($cls, *_args, **_kwargs)"
    assert NativeMessage.__doc__ == (
        "Base class inserted into Python message types to provide accelerated functions.\n\n"
        "Messages match definitions on the Python Message class. By having priority\n"
        "in method resolution order, the accelerated definitions are used instead of\n"
        "pure Python.")


def test_class_layout_flags():
    assert NativeMessage.__flags__ & Py_TPFLAGS_BASETYPE
    assert not NativeMessage.__flags__ & Py_TPFLAGS_HAVE_GC
    assert NativeMessage.__dictoffset__ == 0
    # The weak-reference list is the last word of the instance record.
    assert NativeMessage.__weakrefoffset__ == NativeMessage.__basicsize__ - struct.calcsize("P")
    bare = NativeMessage.__new__(NativeMessage)
    assert not hasattr(bare, "__dict__")
    assert not gc.is_tracked(bare)


METHODS = [
    ("from_binary", "($cls, data, *, ignore_unknown_fields=False)"),
    ("to_binary", "($self, *, write_unknown_fields=True)"),
    ("__copy__", "($self)"),
    ("_merge_from_binary", "($self, data, ignore_unknown_fields)"),
    ("__deepcopy__", "($self, _memo)"),
    ("_merge_from", "($self, source, ignore_unknown_fields)"),
    ("_get_field_number_present", "($self, field_number)"),
    ("_set_field_number_present", "($self, field_number)"),
    ("_clear_field_number_present", "($self, field_number)"),
    ("_get_or_init_unknown_fields", "($self)"),
]


@pytest.mark.parametrize(("name", "signature"), METHODS)
def test_method_table_signatures(name, signature):
    method = NativeMessage.__dict__[name]
    assert method.__text_signature__ == signature
    # The docstring holds nothing but the signature.
    assert method.__doc__ is None or method.__doc__ == ""


def test_from_binary_is_a_class_method():
    assert type(NativeMessage.__dict__["from_binary"]).__name__ == "classmethod_descriptor"
    assert NativeMessage.from_binary.__self__ is NativeMessage


@pytest.mark.parametrize("name", ["_present", "_unknown_fields"])
def test_properties_are_getters_without_docstring(name):
    prop = NativeMessage.__dict__[name]
    assert type(prop).__name__ == "getset_descriptor"
    assert prop.__doc__ is None


@pytest.mark.parametrize("name", ["__copy__", "_get_or_init_unknown_fields"])
def test_methods_without_arguments_refuse_one(M, name):
    with pytest.raises(TypeError, match="takes no arguments"):
        getattr(M(), name)(1)


def test_no_behaviour_of_its_own_beyond_its_slots():
    for slot in ("__repr__", "__eq__", "__hash__", "__getattribute__", "__str__"):
        assert slot not in NativeMessage.__dict__
    for slot in ("__new__", "__init__", "__setattr__", "__delattr__"):
        assert slot in NativeMessage.__dict__


# --- construction ----------------------------------------------------------------------

def test_new_gives_an_empty_instance_and_ignores_its_arguments(M):
    m = M.__new__(M, 1, 2, a=5, bogus=object())
    assert type(m) is M
    assert vars(m) == {}
    assert m._present == []
    assert m._unknown_fields is None


def test_construction_before_and_after_registration():
    cls = make_message("pkg.Late", [F.int32("a", 1).explicit()], initialize=False)
    early = cls.__new__(cls)  # tolerated without a marshaler
    with pytest.raises(AttributeError, match="_ext_marshaler"):
        cls()
    with pytest.raises(AttributeError, match="_ext_marshaler"):
        early.a = 1
    with pytest.raises(AttributeError, match="_ext_marshaler"):
        early.unrelated = 1
    register(cls)
    early.a = 3
    assert early.a == 3 and early._present == [1]
    assert cls(a=4).a == 4


def test_calling_the_base_class_itself_fails_in_init():
    with pytest.raises(AttributeError, match="_ext_marshaler"):
        NativeMessage()


class _Meta(type):
    """Supplies `_ext_marshaler` through the metaclass, as some hosts do."""

    behaviour = None

    @property
    def _ext_marshaler(cls):
        return _Meta.behaviour()


def _raise(exc):
    def fn():
        raise exc
    return fn


@pytest.mark.parametrize(
    ("behaviour", "error", "text"),
    [
        (lambda: 5, TypeError, "'int' object is not an instance of 'MessageMarshaler'"),
        (lambda: None, TypeError, "'None' is not an instance of 'MessageMarshaler'"),
        (_raise(RuntimeError("boom")), RuntimeError, "boom"),
    ],
)
def test_new_refuses_a_bad_marshaler_lookup(behaviour, error, text):
    cls = _Meta("Odd", (NativeMessage,), {})
    _Meta.behaviour = behaviour
    with pytest.raises(error) as info:
        cls.__new__(cls)
    assert str(info.value) == text


def test_new_treats_an_attribute_error_of_the_lookup_as_unregistered():
    cls = _Meta("Odd", (NativeMessage,), {})
    _Meta.behaviour = _raise(AttributeError("not here"))
    m = cls.__new__(cls)
    assert m._present == []


def test_marshaler_of_an_unregistered_instance_is_checked_on_use():
    cls = make_message("pkg.Swapped", [F.int32("a", 1)], initialize=False)
    m = cls.__new__(cls)
    cls._ext_marshaler = 5
    with pytest.raises(TypeError) as info:
        m.a = 1
    assert str(info.value) == "'int' object is not an instance of 'MessageMarshaler'"


def test_an_instance_keeps_the_core_it_was_made_with():
    cls = make_message("pkg.Keep", [F.int32("a", 1).explicit()])
    other = make_message("pkg.Other", [F.int32("b", 9).explicit()])
    m = cls()
    cls._ext_marshaler = other._ext_marshaler
    m.a = 1  # still a member through the cached core
    assert m._present == [1]
    fresh = cls.__new__(cls)
    fresh.b = 2  # a new instance caches the replacement
    assert fresh._present == [9]


# --- __init__ --------------------------------------------------------------------------

def test_init_applies_the_template_then_the_keywords(M):
    m = M(s="x", a=3)
    assert vars(m) == {"a": 3, "s": "x", "choice": None, "d": 0.0, "xs": [], "mp": {}}
    assert m._present == [1]


def test_init_skips_none_keywords(M):
    m = M(a=None, s=None, bogus=None)  # skipped before the member lookup
    assert m.a == 0 and m.s == ""
    assert m._present == []


@pytest.mark.parametrize(
    ("args", "text"),
    [
        ((1,), "NativeMessage.__init__() takes 0 positional arguments but 1 was given"),
        ((1, 2), "NativeMessage.__init__() takes 0 positional arguments but 2 were given"),
    ],
)
def test_init_refuses_positional_arguments_before_changing_anything(M, args, text):
    m = M.__new__(M)
    with pytest.raises(TypeError) as info:
        m.__init__(*args, a=1)
    assert str(info.value) == text
    assert vars(m) == {}


class Outer:
    pass


def test_unexpected_keyword_names_the_qualname():
    Outer.Inner = make_message("pkg.Inner", [F.int32("a", 1)])
    Outer.Inner.__qualname__ = "Outer.Inner"
    with pytest.raises(TypeError) as info:
        Outer.Inner(a=1, bogus=2)
    assert str(info.value) == "Outer.Inner.__init__() got an unexpected keyword argument 'bogus'"


class _QualnameMeta(type):
    qualname = None

    def __getattribute__(cls, name):
        if name == "__qualname__":
            return _QualnameMeta.qualname()
        return super().__getattribute__(name)


@pytest.mark.parametrize(
    ("qualname", "error", "text"),
    [
        (lambda: 5, TypeError, "'int' object is not an instance of 'str'"),
        (_raise(LookupError("no name")), LookupError, "no name"),
    ],
)
def test_unexpected_keyword_with_a_bad_qualname(M, qualname, error, text):
    cls = _QualnameMeta("Q", (M,), {})
    _QualnameMeta.qualname = qualname
    with pytest.raises(error) as info:
        cls(bogus=1)
    assert str(info.value) == text


def test_oneof_member_names_are_not_keywords(M):
    with pytest.raises(TypeError, match="unexpected keyword argument 'o1'"):
        M(o1=1)
    assert M(choice=ext.Oneof("o1", 1)).choice == ext.Oneof("o1", 1)


def test_template_error_keeps_what_was_stored_before(M):
    class Refusing(M):
        d = property(lambda self: -1.0)

    m = Refusing.__new__(Refusing)
    with pytest.raises(AttributeError):
        m.__init__(a=7)
    # Plain defaults go first in `_defaults` order, then lists, then dicts; the refused
    # `d` ends the walk and no keyword is stored.
    assert vars(m) == {"a": 0, "s": "", "choice": None}
    assert m._present == []


def test_failed_keyword_store_sets_no_bit(M):
    class Strict(M):
        def _set_d(self, v):
            if v is not None and v < 0:
                raise ValueError("negative")
        d = property(lambda self: 0.0, _set_d)

    m = Strict.__new__(Strict)
    with pytest.raises(ValueError, match="negative"):
        m.__init__(a=1, d=-1.0, s="never")
    # a's store and bit stay; d's bit was never set and s was never reached
    assert m.a == 1 and m.s == "" and m._present == [1]


def test_second_init_resets_template_fields_but_keeps_bits(M):
    m = M(a=5, s="x")
    xs, mp = m.xs, m.mp
    xs.append(1)
    m.__init__()
    assert m.a == 0 and m.s == ""
    assert m.xs == [] and m.xs is not xs and m.mp is not mp
    assert m._present == [1]


def test_instances_share_plain_defaults_but_not_containers():
    default = float("1.5")
    cls = make_message("pkg.Defaults", [F.double("d", 1).default(default),
                                        F.list("xs", 2, ScalarType.INT32),
                                        F.map("mp", 3, ScalarType.INT32, ScalarType.INT32)])
    a, b = cls(), cls()
    assert a.d is default and b.d is default
    assert a.xs is not b.xs and a.mp is not b.mp


@pytest.mark.parametrize(
    ("defaults", "expected"),
    [
        ([("v", 1), ("v", 2)], 2),             # the last plain default wins
        ([("v", []), ("v", 1)], []),           # a list wins over a plain default
        ([("v", {}), ("v", []), ("v", 1)], {}),  # a dict over a list
    ],
)
def test_template_pass_order(defaults, expected):
    cls = make_message("pkg.Dup", [F.int32("v", 1)], initialize=False)
    cls._desc._defaults = defaults
    register(cls)
    assert cls().v == expected


# --- assignment ------------------------------------------------------------------------

@pytest.mark.parametrize(
    ("name", "value", "present"),
    [
        ("a", 5, [1]),
        ("a", None, [1]),        # whatever the value
        ("a", "not an int", [1]),  # checks happen when encoding, not here
        ("d", 1.0, [7]),
        ("s", "x", []),          # implicit presence: no bit
        ("xs", [1], []),
        ("choice", 5, []),       # stored unchanged, no wrapping
        ("o1", 5, []),           # a oneof member is no member-dict key
        ("unrelated", 5, []),
    ],
)
def test_assignment_stores_and_sets_the_bit(M, name, value, present):
    m = M()
    setattr(m, name, value)
    assert getattr(m, name) is value
    assert m._present == present


def test_init_bypasses_a_class_setattr(M):
    class Noisy(M):
        pass

    calls = []
    Noisy.__setattr__ = lambda self, n, v: calls.append(n)  # shadows NativeMessage's
    m = Noisy()
    assert calls == []  # __init__ stores through the generic store
    m.a = 1
    assert calls == ["a"]


@pytest.mark.parametrize("name", ["a", "s", "choice", "o1", "unrelated", "_present"])
def test_deletion_is_refused(M, name):
    m = M(a=1)
    m.unrelated = 1
    with pytest.raises(AttributeError) as info:
        delattr(m, name)
    assert str(info.value) == "can't delete attribute"


def test_deletion_is_refused_before_registration():
    cls = make_message("pkg.NoDel", [F.int32("a", 1)], initialize=False)
    with pytest.raises(AttributeError) as info:
        del cls.__new__(cls).a
    assert str(info.value) == "can't delete attribute"


def test_non_str_name_is_refused(M):
    with pytest.raises(TypeError) as info:
        NativeMessage.__setattr__(M(), 5, 1)
    assert str(info.value) == "'int' object is not an instance of 'str'"
    assert_param_note(info.value, "name")


@pytest.mark.parametrize("name", ["_present", "_unknown_fields"])
def test_read_only_properties_refuse_assignment(M, name):
    m = M()
    with pytest.raises(AttributeError):
        setattr(m, name, [1])
    assert m._present == [] and m._unknown_fields is None


def test_store_refused_by_a_data_descriptor_sets_no_bit(M):
    class Frozen(M):
        a = property(lambda self: 0)

    m = Frozen.__new__(Frozen)
    with pytest.raises(AttributeError):
        m.a = 5
    assert m._present == []


def test_str_subclass_names_work(M):
    class Name(str):
        pass

    m = M()
    NativeMessage.__setattr__(m, Name("a"), 9)
    assert m.a == 9 and m._present == [1]


# --- weak references and lifetime ---------------------------------------------------------

def test_weak_references(M):
    m = M(a=1)
    fired = []
    r = weakref.ref(m, lambda _: fired.append(True))
    assert r() is m
    del m
    gc.collect()
    assert r() is None and fired == [True]


def test_bare_instances_support_weak_references():
    bare = NativeMessage.__new__(NativeMessage)
    r = weakref.ref(bare)
    del bare
    assert r() is None


def test_subclass_with_slots():
    class Slotted(NativeMessage):
        __slots__ = ("a",)

    s = Slotted.__new__(Slotted)
    ext.generic_setattr(s, "a", 1)
    assert s.a == 1
    r = weakref.ref(s)
    del s
    assert r() is None


def test_unknown_dict_dies_with_the_instance(M):
    class Payload:
        pass

    p = Payload()
    r = weakref.ref(p)
    m = M()
    m._get_or_init_unknown_fields()[1] = [p]
    del p, m
    gc.collect()
    assert r() is None


# --- threads ------------------------------------------------------------------------------

def test_assignment_from_several_threads(M):
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    shared = M()
    errors = []
    start = threading.Barrier(8)

    def work(k):
        try:
            start.wait()
            for i in range(2000):
                shared.a = i
                shared.d = float(k)
                shared.s = str(k)
                own = M(a=k, s=str(i))
                assert own._present == [1] and own.a == k
                shared._set_field_number_present(1000 + k)
                shared._clear_field_number_present(1000 + k)
                shared._set_field_number_present(100 + k)
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(old)
    assert errors == []
    assert sorted(shared._present) == [1, 7] + [100 + k for k in range(8)]
