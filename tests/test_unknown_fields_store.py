"""The per-instance unknown-field dict and its two accessors."""

import sys
import threading

import pytest

import tessaro_ext._tessaro_ext as ext
from support.messages import F, make_message


@pytest.fixture(scope="module", params=["registered", "unregistered"])
def cls(request):
    return make_message(f"pkg.Unknowns{request.param.title()}", [F.int32("a", 1)],
                        initialize=request.param == "registered")


@pytest.fixture
def msg(cls):
    return cls.__new__(cls)


def test_fresh_message_has_no_dict(msg):
    assert msg._unknown_fields is None
    assert msg._unknown_fields is None  # reading never creates it


def test_get_or_init_creates_one_dict_for_good(msg):
    d = msg._get_or_init_unknown_fields()
    assert type(d) is dict and d == {}
    assert msg._get_or_init_unknown_fields() is d
    assert msg._unknown_fields is d


def test_the_dict_is_the_instances_own(cls):
    a, b = cls.__new__(cls), cls.__new__(cls)
    a._get_or_init_unknown_fields()[3] = [b"\x18\x01"]
    assert b._unknown_fields is None
    assert b._get_or_init_unknown_fields() == {}


def test_python_changes_stay_in_the_dict(msg):
    msg._get_or_init_unknown_fields()[5] = [b"\x28\x01"]
    assert msg._unknown_fields == {5: [b"\x28\x01"]}


def test_construction_and_init_create_no_dict():
    cls = make_message("pkg.UnknownsInit", [F.int32("a", 1)])
    m = cls(a=1)
    m.__init__(a=2)
    assert m._unknown_fields is None


def test_assignment_is_refused():
    cls = make_message("pkg.UnknownsAssign", [F.int32("a", 1)])
    m = cls()
    with pytest.raises(AttributeError):
        m._unknown_fields = {}
    assert m._unknown_fields is None


def test_bare_native_message_has_the_store():
    bare = ext.NativeMessage.__new__(ext.NativeMessage)
    assert bare._unknown_fields is None
    assert bare._get_or_init_unknown_fields() is bare._unknown_fields


def test_threads_creating_the_dict_at_once_all_get_the_same_one(cls):
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        for _ in range(50):
            m = cls.__new__(cls)
            start = threading.Barrier(6)
            seen = []

            def work():
                start.wait()
                seen.append(m._get_or_init_unknown_fields())

            threads = [threading.Thread(target=work) for _ in range(6)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            assert len(seen) == 6
            assert all(d is m._unknown_fields for d in seen)
    finally:
        sys.setswitchinterval(old)
