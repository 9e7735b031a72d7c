"""Tests of the host stand-in and the test helpers, on the host-descriptor
objects; the extension is replaced by a small fake unless a test asks for
the real one."""

import re
import types

import pytest

from tessaro._descriptors import (
    DescEnum,
    DescField,
    DescFieldValueEnum,
    DescFieldValueList,
    DescFieldValueMap,
    DescFieldValueMessage,
    DescFieldValueScalar,
    ScalarType,
)

from support import messages
from support.messages import EXPLICIT, IMPLICIT, LEGACY_REQUIRED, F, HostMessage, make_enum


class FakeNative:
    """Just enough of NativeMessage for the helpers: defaults, keyword
    construction and a presence set filled by assignment."""

    def __init__(self, **kwargs):
        object.__setattr__(self, "_bits", set())
        for name, value in type(self)._desc._defaults:
            fresh = [] if isinstance(value, list) else {} if isinstance(value, dict) else value
            object.__setattr__(self, name, fresh)
        for name, value in kwargs.items():
            if value is not None:
                setattr(self, name, value)

    def __setattr__(self, name, value):
        field = type(self)._desc._fields_by_name.get(name)
        if field is not None and field._requires_presence:
            self._bits.add(field.number)
        object.__setattr__(self, name, value)

    def _get_field_number_present(self, number):
        return number in self._bits


class FakeOneof:
    __match_args__ = ("field", "value")

    def __init__(self, field, value):
        self.field, self.value = field, value

    def __eq__(self, other):
        return isinstance(other, FakeOneof) and (self.field, self.value) == (other.field, other.value)

    def __repr__(self):
        return f"Oneof({self.field!r}, {self.value!r})"


@pytest.fixture
def fake_ext(monkeypatch):
    registered = []
    fake = types.SimpleNamespace(NativeMessage=FakeNative, Oneof=FakeOneof,
                                 initialize_message_type=registered.append, registered=registered)
    monkeypatch.setattr(messages, "ext", lambda: fake)
    return fake


def test_scalar_type_codes():
    assert {t.name: int(t) for t in ScalarType} == {
        "DOUBLE": 1, "FLOAT": 2, "INT64": 3, "UINT64": 4, "INT32": 5, "FIXED64": 6,
        "FIXED32": 7, "BOOL": 8, "STRING": 9, "BYTES": 12, "UINT32": 13, "SFIXED32": 15,
        "SFIXED64": 16, "SINT32": 17, "SINT64": 18}


# --- enums ---------------------------------------------------------------

def test_open_enum_keeps_unknown_numbers():
    Color, desc = make_enum("Color", {"RED": 0, "GREEN": 1, "VERDE": 1})
    assert desc.open is True and desc.type is Color and desc.type_name == "Color"
    assert [(v.number, v.local_name) for v in desc.values] == [(0, "RED"), (1, "GREEN"), (1, "VERDE")]
    assert Color.VERDE is Color.GREEN
    unknown = Color(7)
    assert isinstance(unknown, Color) and unknown == 7 and Color(7) is unknown
    assert Color(-(2**31)) == -(2**31)
    assert list(Color) == [Color.RED, Color.GREEN]
    with pytest.raises(ValueError):
        Color(2**31)
    with pytest.raises(ValueError):
        Color("1")


def test_closed_enum_refuses_unknown_numbers():
    Suit, desc = make_enum("Suit", {"HEARTS": 3, "SPADES": 4}, open=False)
    assert desc.open is False and Suit(4) is Suit.SPADES
    with pytest.raises(ValueError):
        Suit(5)


# --- declared messages ---------------------------------------------------

def test_descriptor_tables(fake_ext):
    Color, color_desc = make_enum("Color", {"BLUE": 2, "RED": 0})
    Inner = messages.make_message("Inner", [F.int32("x", 1)])
    Outer = messages.make_message("Outer", [
        F.double("d", 1), F.string("s", 2).explicit(), F.bytes("b", 3).required(),
        F.enum("c", 4, Color), F.message("inner", 5, Inner),
        F.int32("o1", 6).in_oneof("choice"), F.message("o2", 7, Inner).in_oneof("choice"),
        F.list("xs", 8, ScalarType.SINT32).packed(), F.list("ms", 9, Inner).delimited(),
        F.map("m", 10, ScalarType.STRING, color_desc), F.bool("flag", 11).default(True),
    ])
    desc = Outer._desc
    assert desc.type is Outer and Outer.__mro__[1:3] == (FakeNative, HostMessage)
    assert fake_ext.registered == [Inner, Outer]
    assert [f.number for f in desc.fields] == list(range(1, 12))
    assert list(desc._fields_by_name) == ["d", "s", "b", "c", "inner", "o1", "o2", "xs", "ms", "m", "flag"]
    choice = desc._oneofs_by_local_name["choice"]
    assert list(desc._oneofs_by_local_name) == ["choice"]
    assert desc.fields[5].value.oneof is choice and desc.fields[6].value.oneof is choice
    assert desc._defaults == [("d", 0.0), ("s", ""), ("b", b""), ("c", Color.BLUE), ("inner", None),
                              ("choice", None), ("xs", []), ("ms", []), ("m", {}), ("flag", True)]
    assert type(desc._defaults[0][1]) is float
    assert desc.fields[4].value.message is Inner._desc
    xs, ms, m = (desc.fields[i].value for i in (7, 8, 9))
    assert (xs.element, xs.packed, xs.delimited_encoding) == (ScalarType.SINT32, True, False)
    assert (ms.element, ms.packed, ms.delimited_encoding) == (Inner._desc, False, True)
    assert (m.key, m.value) == (ScalarType.STRING, color_desc)


@pytest.mark.parametrize("decl, presence, requires", [
    (F.int32("f", 1), IMPLICIT, False),
    (F.int32("f", 1).explicit(), EXPLICIT, True),
    (F.int32("f", 1).required(), LEGACY_REQUIRED, True),
    (F.int32("f", 1).in_oneof("o"), EXPLICIT, False),
    (F.int32("f", 1).required().in_oneof("o"), LEGACY_REQUIRED, False),
    (F.message("f", 1, "M"), EXPLICIT, False),
    (F.message("f", 1, "M").required(), LEGACY_REQUIRED, False),
    (F.list("f", 1, ScalarType.INT32), IMPLICIT, False),
    (F.list("f", 1, ScalarType.INT32).explicit(), EXPLICIT, False),
    (F.map("f", 1, ScalarType.INT32, ScalarType.INT32), IMPLICIT, False),
])
def test_presence_and_requires_presence(fake_ext, decl, presence, requires):
    field = messages.make_message("M", [decl])._desc.fields[0]
    assert (field.presence, field._requires_presence) == (presence, requires)


def test_enum_fields_follow_scalar_presence_rules(fake_ext):
    _, color = make_enum("Color", {"RED": 0})
    fields = messages.make_message("M", [F.enum("a", 1, color), F.enum("b", 2, color).explicit()])._desc.fields
    assert [(f.presence, f._requires_presence) for f in fields] == [(IMPLICIT, False), (EXPLICIT, True)]


def test_references_by_name_self_mutual_and_lazy(fake_ext):
    Other = messages.make_message("Other", [])
    classes = messages.make_messages({
        "Node": [F.message("next", 1, "Node"), F.list("kids", 2, "Leaf")],
        "Leaf": [F.message("up", 1, "Node"), F.map("others", 2, ScalarType.INT32, lambda: Other)],
    })
    node, leaf = classes["Node"]._desc, classes["Leaf"]._desc
    assert node.fields[0].value.message is node
    assert node.fields[1].value.element is leaf and leaf.fields[0].value.message is node
    assert leaf.fields[1].value.value is Other._desc
    assert fake_ext.registered == [Other, classes["Node"], classes["Leaf"]]


def test_unknown_reference_and_deferred_registration(fake_ext):
    with pytest.raises(KeyError, match="unknown type reference 'Nope'"):
        messages.make_message("M", [F.message("m", 1, "Nope")])
    Known = messages.make_message("Known", [], initialize=False)
    M = messages.make_message("M", [F.message("k", 1, "Known")], registry={"Known": Known})
    assert fake_ext.registered == [M]
    messages.register(Known)
    assert fake_ext.registered == [M, Known]


def test_patched_fields_rederive_tables(fake_ext):
    M = messages.make_message("M", [F.int32("a", 1)], initialize=False)
    desc = M._desc
    desc.fields.append(DescField(2, "b", EXPLICIT, DescFieldValueScalar(ScalarType.STRING), True))
    messages.derive_tables(desc, {"b": "x"})
    assert desc._defaults == [("a", 0), ("b", "x")] and list(desc._fields_by_name) == ["a", "b"]


def test_host_message_equality_and_repr(fake_ext):
    M = messages.make_message("M", [F.int32("a", 1), F.string("s", 2).in_oneof("o"), F.list("xs", 3, ScalarType.INT32)])
    one, two = M(a=1, xs=[2]), M(a=1, xs=[2])
    assert one == two and one != M(a=2, xs=[2])
    two.o = messages.oneof("s", "x")
    assert one != two
    assert repr(two) == "M(a=1, o=Oneof('s', 'x'), xs=[2])"


# --- from protobuf -------------------------------------------------------

pb = pytest.importorskip("google.protobuf")
from support import from_protobuf as fp  # noqa: E402

PROTO2 = """
syntax = "proto2";
package t2;
message M {
  optional int32 opt = 1;
  required string req = 2;
  repeated int32 plain = 3;
  repeated sint64 packed_ = 4 [packed = true];
  optional group Grp = 5 { optional int32 x = 1; }
  repeated group Rg = 6 { optional int32 y = 1; }
  optional Sub sub = 7;
  map<int32, Sub> by_id = 8;
  oneof pick { int32 p1 = 9; Sub p2 = 10; }
  optional Kind kind = 11 [default = B];
  optional bytes blob = 12 [default = "ab"];
  optional int32 def = 13;
}
message Sub { optional double d = 1; }
enum Kind { A = 1; B = 2; }
"""

PROTO3 = """
syntax = "proto3";
package t3;
message M {
  int32 imp = 1;
  optional int32 opt = 2;
  repeated int32 packed_default = 3;
  repeated int32 unpacked = 4 [packed = false];
  oneof pick { string s = 5; }
  Kind kind = 6;
  Sub sub = 7;
  map<string, Kind> kinds = 8;
  int32 class = 9;
  optional Sub osub = 10;
  repeated Kind ks = 11;
}
message Sub { int32 q = 1; }
enum Kind { ZERO = 0; ONE = 1; }
"""

EDITIONS = """
edition = "2023";
package te;
message M {
  M child = 1 [features.message_encoding = DELIMITED];
  int32 exp = 2;
  int32 imp = 3 [features.field_presence = IMPLICIT];
  int32 req = 4 [features.field_presence = LEGACY_REQUIRED];
  repeated int32 xs = 5;
  repeated int32 ys = 6 [features.repeated_field_encoding = EXPANDED];
  repeated M kids = 7 [features.message_encoding = DELIMITED];
  Shut shut = 8;
}
enum Shut { option features.enum_type = CLOSED; S0 = 0; S1 = 1; }
"""


@pytest.fixture
def schemas(fake_ext):
    out = {}
    for key, text in (("t2", PROTO2), ("t3", PROTO3), ("te", EDITIONS)):
        out[key] = fp.compile_classes(text, initialize=False)
    return out


def _field(classes, full_name, name):
    return classes[full_name]._desc._fields_by_name[name]


@pytest.mark.parametrize("schema, name, presence, requires", [
    ("t2", "opt", EXPLICIT, True), ("t2", "req", LEGACY_REQUIRED, True),
    ("t2", "plain", IMPLICIT, False), ("t2", "grp", EXPLICIT, False),
    ("t2", "sub", EXPLICIT, False), ("t2", "by_id", IMPLICIT, False),
    ("t2", "p1", EXPLICIT, False), ("t2", "kind", EXPLICIT, True),
    ("t3", "imp", IMPLICIT, False), ("t3", "opt", EXPLICIT, True),
    ("t3", "s", EXPLICIT, False), ("t3", "kind", IMPLICIT, False),
    ("t3", "sub", EXPLICIT, False), ("t3", "osub", EXPLICIT, False),
    ("te", "exp", EXPLICIT, True), ("te", "imp", IMPLICIT, False),
    ("te", "req", LEGACY_REQUIRED, True), ("te", "child", EXPLICIT, False),
])
def test_presence_from_protobuf(schemas, schema, name, presence, requires):
    field = _field(schemas[schema][1], f"{schema}.M", name)
    assert (field.presence, field._requires_presence) == (presence, requires)


def test_oneofs_from_protobuf(schemas):
    m2, m3 = schemas["t2"][1]["t2.M"]._desc, schemas["t3"][1]["t3.M"]._desc
    assert list(m2._oneofs_by_local_name) == ["pick"]
    assert m2._fields_by_name["p2"].value.oneof is m2._oneofs_by_local_name["pick"]
    # A proto3 `optional` lives in a synthetic oneof, which is not a oneof for us.
    assert list(m3._oneofs_by_local_name) == ["pick"]
    assert m3._fields_by_name["opt"].value.oneof is None
    assert ("pick", None) in m3._defaults and ("opt", 0) in m3._defaults


@pytest.mark.parametrize("schema, name, packed", [
    ("t2", "plain", False), ("t2", "packed_", True),
    ("t3", "packed_default", True), ("t3", "unpacked", False), ("t3", "ks", True),
    ("te", "xs", True), ("te", "ys", False), ("te", "kids", False),
])
def test_packed_from_protobuf(schemas, schema, name, packed):
    assert _field(schemas[schema][1], f"{schema}.M", name).value.packed is packed


@pytest.mark.parametrize("schema, name, value_class, delimited", [
    ("t2", "grp", DescFieldValueMessage, True), ("t2", "rg", DescFieldValueList, True),
    ("t2", "sub", DescFieldValueMessage, False), ("t3", "sub", DescFieldValueMessage, False),
    ("te", "child", DescFieldValueMessage, True), ("te", "kids", DescFieldValueList, True),
])
def test_groups_and_delimited_from_protobuf(schemas, schema, name, value_class, delimited):
    value = _field(schemas[schema][1], f"{schema}.M", name).value
    assert type(value) is value_class and value.delimited_encoding is delimited


def test_maps_from_protobuf(schemas):
    c2, c3 = schemas["t2"][1], schemas["t3"][1]
    by_id = _field(c2, "t2.M", "by_id").value
    kinds = _field(c3, "t3.M", "kinds").value
    assert isinstance(by_id, DescFieldValueMap) and isinstance(kinds, DescFieldValueMap)
    assert (by_id.key, by_id.value) == (ScalarType.INT32, c2["t2.Sub"]._desc)
    assert (kinds.key, kinds.value) == (ScalarType.STRING, c3["t3.Kind"]._desc)
    assert not any(name.endswith("Entry") for name in list(c2) + list(c3))


@pytest.mark.parametrize("schema, enum_name, is_open", [
    ("t2", "t2.Kind", False), ("t3", "t3.Kind", True), ("te", "te.Shut", False),
])
def test_enum_openness_from_protobuf(schemas, schema, enum_name, is_open):
    desc = schemas[schema][1][enum_name]._desc
    assert isinstance(desc, DescEnum) and desc.open is is_open and desc.type_name == enum_name


def test_names_defaults_and_order_from_protobuf(schemas):
    c2, c3 = schemas["t2"][1], schemas["t3"][1]
    m2 = c2["t2.M"]._desc
    assert dict(m2._defaults)["kind"] is c2["t2.Kind"].B
    assert dict(m2._defaults)["blob"] == b"ab" and dict(m2._defaults)["def_"] == 0
    assert isinstance(_field(c2, "t2.M", "kind").value, DescFieldValueEnum)
    assert "class_" in c3["t3.M"]._desc._fields_by_name
    assert c2["t2.M.Grp"].__qualname__ == "M.Grp"
    by_number = fp.classes_from_protobuf(fp.compile_proto(
        'syntax = "proto3"; message N { int32 b = 2; int32 a = 1; }'), initialize=False)["N"]
    assert [f.number for f in by_number._desc.fields] == [2, 1]
    in_order = fp.classes_from_protobuf(fp.compile_proto(
        'syntax = "proto3"; message N { int32 b = 2; int32 a = 1; }'), initialize=False,
        field_order="number")["N"]
    assert [f.number for f in in_order._desc.fields] == [1, 2]


def test_compile_proto_reports_protoc_errors():
    with pytest.raises(RuntimeError, match="protoc failed"):
        fp.compile_proto('syntax = "proto3"; message Broken { int32 }')


def _sample(module):
    msg = module.M(opt=0, req="r", plain=[1, -2], packed_=[3], kind=module.A, p2=module.Sub(d=-0.0))
    msg.grp.x = 5
    msg.rg.add().y = 6
    msg.by_id[4].d = 1.5
    return msg


def test_round_trip_and_comparison(schemas):
    module, classes = schemas["t2"]
    msg = _sample(module)
    native = fp.to_native(msg, classes)
    fp.assert_same(native, msg)
    assert native._get_field_number_present(1) and not native._get_field_number_present(13)
    assert native.pick == FakeOneof("p2", classes["t2.Sub"](d=-0.0))
    assert fp.to_protobuf(native, module.M) == msg


@pytest.mark.parametrize("change, where", [
    (lambda n, c: setattr(n, "plain", [1, 2]), "M.plain[1]"),
    (lambda n, c: setattr(n, "plain", [1]), "M.plain"),
    (lambda n, c: n.by_id.clear(), "M.by_id"),
    (lambda n, c: setattr(n.by_id[4], "d", 2.5), "M.by_id[4].d"),
    (lambda n, c: setattr(n, "pick", FakeOneof("p1", 0)), "M.pick"),
    (lambda n, c: setattr(n.pick.value, "d", 0.0), "M.pick=p2.d"),
    (lambda n, c: setattr(n, "kind", c["t2.Kind"].B), "M.kind"),
    (lambda n, c: object.__setattr__(n, "kind", 1), "M.kind"),
    (lambda n, c: setattr(n, "def_", 0), "M.def_"),
    (lambda n, c: setattr(n, "sub", c["t2.Sub"]()), "M.sub"),
    (lambda n, c: setattr(n, "req", b"r"), "M.req"),
    (lambda n, c: setattr(n.grp, "x", 5.0), "M.grp.x"),
])
def test_comparison_finds_differences(schemas, change, where):
    module, classes = schemas["t2"]
    msg = _sample(module)
    native = fp.to_native(msg, classes)
    change(native, classes)
    with pytest.raises(AssertionError, match="^" + re.escape(where) + ": "):
        fp.assert_same(native, msg)


def test_open_enum_and_implicit_values_convert(schemas):
    module, classes = schemas["t3"]
    msg = module.M(imp=0, kind=5, kinds={"a": 1, "b": 9}, osub=module.Sub())
    native = fp.to_native(msg, classes)
    fp.assert_same(native, msg)
    assert native.kind == 5 and isinstance(native.kind, classes["t3.Kind"])
    assert native.osub is not None and native.sub is None
    assert fp.to_protobuf(native, module.M) == msg


# --- with the real extension ---------------------------------------------

def test_classes_register_with_the_extension():
    ext = pytest.importorskip("tessaro_ext._tessaro_ext")
    M = messages.make_message("M", [F.int32("a", 1).explicit(), F.message("me", 2, "M")])
    assert isinstance(M._ext_marshaler, ext.MessageMarshaler)
    assert isinstance(M(a=1), ext.NativeMessage)
