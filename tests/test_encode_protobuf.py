"""Cross-check of the encoder against the protobuf package: for the same schema and values,
our bytes parse back in protobuf to an equal message and, with fields in number order,
equal its deterministic output wherever no map holds more than one entry (the two order
map entries differently)."""

import math
import random
import struct

import pytest

pytest.importorskip("google.protobuf")
pytest.importorskip("grpc_tools")

from google.protobuf.descriptor import FieldDescriptor as FD  # noqa: E402

from support.from_protobuf import assert_same, compile_classes, to_native  # noqa: E402

SCALARS = """
  {label} double {p}_double = {n0};
  {label} float {p}_float = {n1};
  {label} int64 {p}_int64 = {n2};
  {label} uint64 {p}_uint64 = {n3};
  {label} int32 {p}_int32 = {n4};
  {label} fixed64 {p}_fixed64 = {n5};
  {label} fixed32 {p}_fixed32 = {n6};
  {label} bool {p}_bool = {n7};
  {label} string {p}_string = {n8};
  {label} bytes {p}_bytes = {n9};
  {label} uint32 {p}_uint32 = {n10};
  {label} sfixed32 {p}_sfixed32 = {n11};
  {label} sfixed64 {p}_sfixed64 = {n12};
  {label} sint32 {p}_sint32 = {n13};
  {label} sint64 {p}_sint64 = {n14};
"""


def scalar_block(label, prefix, first, packed=None):
    text = SCALARS.format(label=label, p=prefix, **{f"n{i}": first + i for i in range(15)})
    if packed is not None:
        text = "\n".join(
            line.replace(";", f" [packed = {packed}];") if "string" not in line and "bytes" not in line else line
            for line in text.splitlines())
    return text


PROTO2 = f"""
syntax = "proto2";
package xcheck2;

enum Kind {{ KIND_A = 0; KIND_B = 1; KIND_NEG = -3; KIND_BIG = 1000; }}

message Leaf {{
  optional int32 n = 1;
  optional string s = 2;
  repeated Leaf kids = 3;
}}

message All {{
  required int32 id = 1;
{scalar_block("optional", "f", 2)}
{scalar_block("repeated", "p", 20, packed="true")}
{scalar_block("repeated", "u", 40, packed="false")}
  optional Kind kind = 60;
  repeated Kind kinds = 61 [packed = true];
  repeated Kind kinds_unpacked = 62;
  optional Leaf leaf = 63;
  repeated Leaf leaves = 64;
  optional group Grp = 65 {{ optional int32 g = 1; optional Leaf gl = 2; }}
  repeated group RGrp = 66 {{ optional string t = 1; }}
  oneof choice {{
    int32 c_int = 70;
    string c_str = 71;
    Leaf c_leaf = 72;
    Kind c_kind = 73;
  }}
  map<int32, string> m_int_str = 80;
  map<string, Leaf> m_str_leaf = 81;
  map<bool, Kind> m_bool_kind = 82;
  map<sint64, double> m_sint_double = 83;
  map<fixed32, bytes> m_fixed_bytes = 84;
  optional int32 far = 536870911;
}}
"""

PROTO3 = f"""
syntax = "proto3";
package xcheck3;

enum Open {{ OPEN_ZERO = 0; OPEN_ONE = 1; }}

message Inner {{ int32 n = 1; repeated Inner more = 2; }}

message All {{
{scalar_block("", "f", 1)}
{scalar_block("optional", "o", 20)}
{scalar_block("repeated", "r", 40)}
  Open open = 60;
  optional Open open_opt = 61;
  repeated Open opens = 62;
  Inner inner = 63;
  repeated Inner inners = 64;
  oneof choice {{
    int64 c_int = 70;
    bytes c_bytes = 71;
    Inner c_inner = 72;
  }}
  map<uint64, Inner> m_inner = 80;
  map<string, Open> m_open = 81;
  map<int64, float> m_float = 82;
  map<uint32, uint32> m_u32 = 83;
}}
"""

PB2, OURS2 = compile_classes(PROTO2, name="xcheck2.proto", field_order="number")
PB3, OURS3 = compile_classes(PROTO3, name="xcheck3.proto", field_order="number")

INT_RANGES = {
    FD.TYPE_INT32: (-(2**31), 2**31 - 1), FD.TYPE_SINT32: (-(2**31), 2**31 - 1),
    FD.TYPE_SFIXED32: (-(2**31), 2**31 - 1), FD.TYPE_UINT32: (0, 2**32 - 1), FD.TYPE_FIXED32: (0, 2**32 - 1),
    FD.TYPE_INT64: (-(2**63), 2**63 - 1), FD.TYPE_SINT64: (-(2**63), 2**63 - 1),
    FD.TYPE_SFIXED64: (-(2**63), 2**63 - 1), FD.TYPE_UINT64: (0, 2**64 - 1), FD.TYPE_FIXED64: (0, 2**64 - 1),
}


def random_int(rng, lo, hi):
    pick = rng.random()
    if pick < 0.2:
        return rng.choice([lo, hi, 0, 1, max(lo, -1)])
    if pick < 0.6:
        return max(lo, min(hi, rng.randint(-300, 300)))
    return rng.randint(lo, hi)


def random_float(rng, single):
    special = [0.0, -0.0, float("inf"), float("-inf"), 1.5, 1e-40, 3.4028234663852886e38]
    value = rng.choice(special) if rng.random() < 0.3 else rng.uniform(-1e6, 1e6)
    if single:
        value = struct.unpack("<f", struct.pack("<f", value))[0]
    return value


def random_scalar(rng, fd):
    t = fd.type
    if t in INT_RANGES:
        return random_int(rng, *INT_RANGES[t])
    if t in (FD.TYPE_DOUBLE, FD.TYPE_FLOAT):
        return random_float(rng, t == FD.TYPE_FLOAT)
    if t == FD.TYPE_BOOL:
        return rng.random() < 0.5
    if t == FD.TYPE_STRING:
        return "".join(rng.choice("ab\u00e9\u20ac\U0001f600") for _ in range(rng.randint(0, 6 if rng.random() < 0.9 else 200)))
    if t == FD.TYPE_BYTES:
        return bytes(rng.randrange(256) for _ in range(rng.randint(0, 8 if rng.random() < 0.9 else 300)))
    if t == FD.TYPE_ENUM:
        return rng.choice(fd.enum_type.values).number
    raise AssertionError(f"no generator for {fd.full_name}")


def fill(rng, message, depth=0, map_entries=1):
    desc = message.DESCRIPTOR
    for fd in desc.fields:
        if fd.is_required:
            pass
        elif rng.random() < 0.4:
            continue
        if fd.message_type is not None and fd.message_type.GetOptions().map_entry:
            key_fd, value_fd = fd.message_type.fields_by_number[1], fd.message_type.fields_by_number[2]
            container = getattr(message, fd.name)
            for _ in range(rng.randint(0, map_entries)):
                key = random_scalar(rng, key_fd)
                if value_fd.message_type is not None:
                    if depth < 3:
                        fill(rng, container[key], depth + 1, map_entries)
                    else:
                        container[key].SetInParent()
                else:
                    container[key] = random_scalar(rng, value_fd)
        elif fd.is_repeated:
            container = getattr(message, fd.name)
            for _ in range(rng.randint(0, 5)):
                if fd.message_type is not None:
                    item = container.add()
                    if depth < 3:
                        fill(rng, item, depth + 1, map_entries)
                else:
                    container.append(random_scalar(rng, fd))
        elif fd.message_type is not None:
            if depth < 3:
                fill(rng, getattr(message, fd.name), depth + 1, map_entries)
            getattr(message, fd.name).SetInParent()
        else:
            setattr(message, fd.name, random_scalar(rng, fd))
    return message


@pytest.mark.parametrize(("pb_module", "ours"), [(PB2, OURS2), (PB3, OURS3)], ids=["proto2", "proto3"])
@pytest.mark.parametrize("seed", range(60))
@pytest.mark.parametrize("map_entries", [1, 4])
def test_random_messages_match_protobuf(pb_module, ours, seed, map_entries):
    rng = random.Random(seed)
    pb = fill(rng, pb_module.All(), map_entries=map_entries)
    if pb_module is PB2:
        pb.id = random_int(rng, -(2**31), 2**31 - 1)
    native = to_native(pb, ours)
    data = native.to_binary()
    assert type(pb).FromString(data) == pb
    if map_entries == 1:
        assert data == pb.SerializeToString(deterministic=True)
    assert_same(type(native).from_binary(data), pb)


def test_proto3_implicit_zero_and_negative_zero():
    pb = PB3.All(f_double=-0.0, f_float=-0.0, f_int32=0, f_string="")
    native = to_native(pb, OURS3)
    data = native.to_binary()
    assert data == pb.SerializeToString(deterministic=True)
    parsed = PB3.All.FromString(data)
    assert math.copysign(1.0, parsed.f_double) == -1.0


def test_large_values_match_protobuf():
    pb = PB3.All(f_bytes=bytes(range(256)) * 4096, f_string="\u20ac" * 70000,
                 r_sint64=list(range(-5000, 5000)), inners=[PB3.Inner(n=i) for i in range(2000)])
    native = to_native(pb, OURS3)
    assert native.to_binary() == pb.SerializeToString(deterministic=True)
