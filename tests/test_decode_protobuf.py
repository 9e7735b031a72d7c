"""Messages serialised by the protobuf package decode to the same values."""

import random

import pytest

pytest.importorskip("google.protobuf")

from google.protobuf import (  # noqa: E402
    any_pb2, api_pb2, descriptor_pb2, duration_pb2, empty_pb2, field_mask_pb2,
    source_context_pb2, struct_pb2, timestamp_pb2, type_pb2, wrappers_pb2,
)

from support.from_protobuf import (  # noqa: E402
    assert_same, classes_from_protobuf, compile_classes, compile_proto,
)

PROTO3 = """
syntax = "proto3";
package dec3;

enum Kind { KIND_ZERO = 0; KIND_ONE = 1; KIND_BIG = 1000000; KIND_NEG = -5; }

message Leaf {
  int32 id = 1;
  string label = 2;
  repeated Leaf children = 3;
}

message All {
  double f_double = 1;
  float f_float = 2;
  int64 f_int64 = 3;
  uint64 f_uint64 = 4;
  int32 f_int32 = 5;
  fixed64 f_fixed64 = 6;
  fixed32 f_fixed32 = 7;
  bool f_bool = 8;
  string f_string = 9;
  bytes f_bytes = 12;
  uint32 f_uint32 = 13;
  sfixed32 f_sfixed32 = 15;
  sfixed64 f_sfixed64 = 16;
  sint32 f_sint32 = 17;
  sint64 f_sint64 = 18;
  Kind kind = 19;
  Leaf leaf = 20;
  optional int32 opt_int = 21;
  optional string opt_str = 22;

  repeated int32 r_int32 = 31;
  repeated sint64 r_sint64 = 32;
  repeated double r_double = 33;
  repeated float r_float = 34;
  repeated fixed32 r_fixed32 = 35;
  repeated bool r_bool = 36;
  repeated string r_string = 37;
  repeated bytes r_bytes = 38;
  repeated Kind r_kind = 39;
  repeated Leaf r_leaf = 40;
  repeated uint64 r_uint64 = 41 [packed = false];

  map<string, int32> m_str_int = 50;
  map<int64, Leaf> m_int_leaf = 51;
  map<bool, Kind> m_bool_kind = 52;
  map<uint32, bytes> m_u32_bytes = 53;
  map<sint32, double> m_s32_double = 54;

  oneof choice {
    int32 c_int = 60;
    string c_str = 61;
    Leaf c_leaf = 62;
    Kind c_kind = 63;
  }
  uint32 high_numbered = 536870911;
}
"""

PROTO2 = """
syntax = "proto2";
package dec2;

enum Closed { C_A = 1; C_B = 2; C_C = 3; }
enum ClosedZ { Z_ZERO = 0; Z_ONE = 1; }

message Node {
  required int32 id = 1;
  optional string name = 2 [default = "unnamed"];
  optional Closed closed = 3 [default = C_B];
  repeated Closed closed_list = 4;
  repeated Closed closed_packed = 5 [packed = true];
  optional group Grp = 6 {
    optional int32 g_int = 7;
    repeated string g_strs = 8;
    optional Node g_node = 9;
  }
  repeated group Items = 10 {
    required sint64 value = 11;
  }
  optional Node next = 12;
  map<string, ClosedZ> closed_map = 13;
  oneof pick {
    int64 p_int = 14;
    Closed p_closed = 15;
  }
  optional double ratio = 16 [default = 0.5];
  repeated int32 unpacked = 17;
}
"""


@pytest.fixture(scope="module")
def p3():
    return compile_classes(PROTO3, name="dec3.proto")


@pytest.fixture(scope="module")
def p2():
    return compile_classes(PROTO2, name="dec2.proto")


def decode_same(pb_message, classes, **kwargs):
    data = pb_message.SerializeToString()
    ours = classes[pb_message.DESCRIPTOR.full_name].from_binary(data, **kwargs)
    assert_same(ours, pb_message)
    return ours


def fill_all(mod, rng: random.Random):
    m = mod.All()
    m.f_double = rng.choice([0.0, -0.0, 1e308, -2.5, float("inf"), 5e-324])
    m.f_float = rng.choice([0.0, 0.1, -3.5, 3.4e38, float("-inf")])
    m.f_int64 = rng.choice([0, -1, -(1 << 63), (1 << 63) - 1, 123456789012])
    m.f_uint64 = rng.choice([0, 1, (1 << 64) - 1, 1 << 63])
    m.f_int32 = rng.choice([0, -1, -(1 << 31), (1 << 31) - 1, 300])
    m.f_fixed64 = rng.choice([0, (1 << 64) - 1, 42])
    m.f_fixed32 = rng.choice([0, (1 << 32) - 1, 42])
    m.f_bool = rng.choice([False, True])
    m.f_string = rng.choice(["", "ascii", "ünïcödé ✓ 😀", "x" * 300])
    m.f_bytes = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 40)))
    m.f_uint32 = rng.choice([0, (1 << 32) - 1, 128])
    m.f_sfixed32 = rng.choice([0, -(1 << 31), (1 << 31) - 1])
    m.f_sfixed64 = rng.choice([0, -(1 << 63), (1 << 63) - 1])
    m.f_sint32 = rng.choice([0, -1, 1, -(1 << 31), (1 << 31) - 1])
    m.f_sint64 = rng.choice([0, -1, 1, -(1 << 63), (1 << 63) - 1])
    m.kind = rng.choice([0, 1, 1000000, -5, 77])  # 77: unknown to the open enum
    if rng.random() < 0.7:
        m.leaf.id = rng.randrange(-5, 5)
        m.leaf.children.add(id=1, label="c").children.add(id=2)
    if rng.random() < 0.5:
        m.opt_int = 0
    if rng.random() < 0.5:
        m.opt_str = ""
    m.r_int32.extend(rng.randrange(-(1 << 31), 1 << 31) for _ in range(rng.randrange(0, 6)))
    m.r_sint64.extend(rng.randrange(-(1 << 63), 1 << 63) for _ in range(rng.randrange(0, 6)))
    m.r_double.extend(rng.uniform(-1e9, 1e9) for _ in range(rng.randrange(0, 4)))
    m.r_float.extend([0.25, -1.5][: rng.randrange(0, 3)])
    m.r_fixed32.extend(rng.randrange(0, 1 << 32) for _ in range(rng.randrange(0, 4)))
    m.r_bool.extend(rng.choice([True, False]) for _ in range(rng.randrange(0, 4)))
    m.r_string.extend(rng.choice(["", "a", "βγ"]) for _ in range(rng.randrange(0, 4)))
    m.r_bytes.extend(rng.choice([b"", b"\x00", b"\xff" * 3]) for _ in range(rng.randrange(0, 4)))
    m.r_kind.extend(rng.choice([0, 1, -5, 9]) for _ in range(rng.randrange(0, 4)))
    for i in range(rng.randrange(0, 3)):
        m.r_leaf.add(id=i, label=str(i))
    m.r_uint64.extend(rng.randrange(0, 1 << 64) for _ in range(rng.randrange(0, 4)))
    for i in range(rng.randrange(0, 4)):
        m.m_str_int[f"k{i}"] = rng.randrange(-100, 100)
    for i in range(rng.randrange(0, 3)):
        m.m_int_leaf[rng.randrange(-(1 << 40), 1 << 40)].id = i
    m.m_bool_kind[rng.choice([True, False])] = rng.choice([0, 1, 33])
    m.m_u32_bytes[rng.randrange(0, 1 << 32)] = b"v"
    m.m_s32_double[-7] = -0.0
    which = rng.choice(["c_int", "c_str", "c_leaf", "c_kind", None])
    if which == "c_int":
        m.c_int = 0
    elif which == "c_str":
        m.c_str = "chosen"
    elif which == "c_leaf":
        m.c_leaf.label = "in oneof"
    elif which == "c_kind":
        m.c_kind = 1
    m.high_numbered = rng.choice([0, 5])
    return m


@pytest.mark.parametrize("seed", range(40))
def test_proto3_messages(p3, seed):
    mod, classes = p3
    decode_same(fill_all(mod, random.Random(seed)), classes)


def test_proto3_float_widening_is_exact(p3):
    mod, classes = p3
    m = mod.All(f_float=0.1)
    ours = decode_same(m, classes)
    assert ours.f_float == 0.10000000149011612


def fill_node(mod, rng: random.Random, depth: int = 0):
    n = mod.Node(id=rng.randrange(-1000, 1000))
    if rng.random() < 0.5:
        n.name = rng.choice(["", "n"])
    if rng.random() < 0.5:
        n.closed = rng.choice([1, 2, 3])
    n.closed_list.extend(rng.choice([1, 2, 3]) for _ in range(rng.randrange(0, 4)))
    n.closed_packed.extend(rng.choice([1, 2, 3]) for _ in range(rng.randrange(0, 4)))
    if rng.random() < 0.6:
        n.grp.g_int = rng.randrange(-10, 10)
        n.grp.g_strs.extend(["a", "b"][: rng.randrange(0, 3)])
        if depth < 3 and rng.random() < 0.5:
            n.grp.g_node.CopyFrom(fill_node(mod, rng, depth + 1))
    for _ in range(rng.randrange(0, 3)):
        n.items.add(value=rng.randrange(-(1 << 63), 1 << 63))
    if depth < 3 and rng.random() < 0.5:
        n.next.CopyFrom(fill_node(mod, rng, depth + 1))
    n.closed_map["x"] = rng.choice([0, 1])
    if rng.random() < 0.5:
        n.p_closed = rng.choice([1, 3])
    elif rng.random() < 0.5:
        n.p_int = -1
    if rng.random() < 0.5:
        n.ratio = rng.choice([0.5, 0.0, -1.25])
    n.unpacked.extend(range(rng.randrange(0, 4)))
    return n


@pytest.mark.parametrize("seed", range(30))
def test_proto2_messages_with_groups_and_closed_enums(p2, seed):
    mod, classes = p2
    decode_same(fill_node(mod, random.Random(seed)), classes)


def test_proto2_defaults_when_absent(p2):
    mod, classes = p2
    ours = decode_same(mod.Node(id=1), classes)
    assert ours.name == "unnamed" and int(ours.closed) == 2 and ours.ratio == 0.5
    assert ours._present == [1]


def test_proto2_unknown_closed_enum_numbers_survive_as_unknown_fields(p2):
    mod2, classes2 = p2
    # A proto3 message with an open enum carries numbers the closed enum does not know.
    open_side = compile_proto('syntax = "proto3"; package dec2o; message Node { int32 id = 1; '
                              'int32 closed = 3; repeated int32 closed_packed = 5; }',
                              name="dec2o.proto")
    data = open_side.Node(id=1, closed=9, closed_packed=[1, 9, 2]).SerializeToString()
    ours = classes2["dec2.Node"].from_binary(data)
    theirs = mod2.Node.FromString(data)
    assert_same(ours, theirs)
    assert ours._unknown_fields == {3: [b"\x18\x09"], 5: [b"\x28\x09"]}


def test_unknown_fields_round_trip_through_protobuf(p2, p3):
    # Fields of one schema are unknown to another; the raw records are kept as received.
    mod3, _ = p3
    _, classes2 = p2
    pb = mod3.All(f_string="s", r_int32=[1, 2], c_leaf=mod3.Leaf(id=3))
    data = pb.SerializeToString()
    Node = classes2["dec2.Node"]
    ours = Node.from_binary(data)
    # None of these numbers is a field of Node, and protobuf writes them in number order.
    kept = b"".join(r for records in ours._unknown_fields.values() for r in records)
    assert kept == data
    assert Node.from_binary(data, ignore_unknown_fields=True)._unknown_fields is None


WELL_KNOWN = [any_pb2, api_pb2, duration_pb2, empty_pb2, field_mask_pb2, source_context_pb2,
              struct_pb2, timestamp_pb2, type_pb2, wrappers_pb2]


def file_descriptor_set():
    fds = descriptor_pb2.FileDescriptorSet()
    for mod in [descriptor_pb2, *WELL_KNOWN]:
        mod.DESCRIPTOR.CopyToProto(fds.file.add())
    return fds


def test_file_descriptor_set_of_descriptor_proto():
    classes = classes_from_protobuf(descriptor_pb2)
    ours = decode_same(file_descriptor_set(), classes)
    assert len(ours.file) == 1 + len(WELL_KNOWN)
    assert ours.file[0].name == "google/protobuf/descriptor.proto"


def test_well_known_types():
    classes = classes_from_protobuf(*WELL_KNOWN)
    value = struct_pb2.Value()
    value.struct_value.update({"a": [1, "two", None, {"b": True}], "c": 2.5})
    samples = [
        value,
        struct_pb2.ListValue(values=[struct_pb2.Value(number_value=-0.0), struct_pb2.Value(null_value=0)]),
        timestamp_pb2.Timestamp(seconds=-62135596800, nanos=999999999),
        duration_pb2.Duration(seconds=315576000000, nanos=-999999999),
        any_pb2.Any(type_url="type.googleapis.com/x", value=b"\x08\x01"),
        field_mask_pb2.FieldMask(paths=["a.b", "c"]),
        wrappers_pb2.UInt64Value(value=(1 << 64) - 1),
        wrappers_pb2.BytesValue(value=b"\x00" * 5),
        wrappers_pb2.FloatValue(value=1.1),
        type_pb2.Type(name="T", fields=[type_pb2.Field(name="f", number=1, kind=9)],
                      source_context=source_context_pb2.SourceContext(file_name="f.proto")),
        api_pb2.Api(name="svc", methods=[api_pb2.Method(name="m", request_streaming=True)]),
        empty_pb2.Empty(),
    ]
    for sample in samples:
        decode_same(sample, classes)


def mutate(data: bytes, rng: random.Random) -> bytes:
    b = bytearray(data)
    for _ in range(rng.randrange(1, 4)):
        op = rng.randrange(3)
        if op == 0 and b:
            b[rng.randrange(len(b))] = rng.randrange(256)
        elif op == 1 and b:
            i = rng.randrange(len(b))
            del b[i:i + rng.randrange(1, 4)]
        else:
            b.insert(rng.randrange(len(b) + 1), rng.randrange(256))
    return bytes(b)


@pytest.mark.parametrize("seed", range(4))
def test_corrupted_input_decodes_or_raises_a_decode_error(p2, p3, seed):
    # Whatever the bytes, the decoder either succeeds or reports a decoding error; it never
    # fails in any other way (nor crashes, which the sanitizer build would show).
    rng = random.Random(seed)
    (mod2, classes2), (mod3, classes3) = p2, p3
    for i in range(150):
        if i % 2:
            pb, cls = fill_all(mod3, rng), classes3["dec3.All"]
        else:
            pb, cls = fill_node(mod2, rng), classes2["dec2.Node"]
        data = mutate(pb.SerializeToString(), rng)
        for ignore in (False, True):
            try:
                cls.from_binary(data, ignore_unknown_fields=ignore)
            except (ValueError, RecursionError):
                pass
