"""Cross-check of the encoder against the protobuf package: for the same schema and values,
our bytes parse back in protobuf to an equal message and, with fields in number order,
equal its deterministic output wherever no map holds more than one entry (the two order
map entries differently)."""

import math
import random

import pytest

pytest.importorskip("google.protobuf")
pytest.importorskip("grpc_tools")

from support.from_protobuf import assert_same, compile_classes, to_native  # noqa: E402
from support.random_messages import fill_randomly, random_int  # noqa: E402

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

@pytest.mark.parametrize(("pb_module", "ours"), [(PB2, OURS2), (PB3, OURS3)], ids=["proto2", "proto3"])
@pytest.mark.parametrize("seed", range(60))
@pytest.mark.parametrize("map_entries", [1, 4])
def test_random_messages_match_protobuf(pb_module, ours, seed, map_entries):
    rng = random.Random(seed)
    pb = fill_randomly(rng, pb_module.All(), map_entries=map_entries)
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
