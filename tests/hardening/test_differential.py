"""Differential tests against the `protobuf` package.

Random schemas (every scalar type, open and closed enums, nested and recursive
messages, groups, packed and expanded lists, maps with every key type, oneofs and the
three presence kinds) and the real schemas that ship with `protobuf`, with random
values: protobuf's bytes must decode with us to equal values, our bytes must decode in
protobuf to equal messages, decode-encode-decode must be stable, and unknown fields
must survive a trip through a schema that lacks them.
"""

from __future__ import annotations

import copy
import importlib
import pkgutil
import random

import pytest
from hypothesis import given
from hypothesis import strategies as st

import google.protobuf
from google.protobuf import descriptor_pb2

from hardening import _schemas as S
from hardening._config import EXAMPLES, PROPERTY
from support.from_protobuf import assert_same, classes_from_protobuf, to_native
from support.random_messages import pb_messages, random_pb_message


def deterministic(pb_message) -> bytes:
    return pb_message.SerializeToString(deterministic=True)


def check_protobuf_bytes_decode(ours_cls, pb_value):
    """(a) and (c): protobuf's bytes decode to equal values, and re-encoding is stable."""
    data = pb_value.SerializeToString()
    ours = ours_cls.from_binary(data)
    assert_same(ours, pb_value)
    first = ours.to_binary()
    again = ours_cls.from_binary(first)
    assert_same(again, pb_value)
    assert S.canonical(again) == S.canonical(ours)
    # Map entries come out in the reverse of the dict's order, so the bytes repeat
    # after two rounds; without maps after one.
    second = again.to_binary()
    third = ours_cls.from_binary(second).to_binary()
    assert third == first
    if not S.has_maps(pb_value.DESCRIPTOR):
        assert second == first
    return ours


def check_our_bytes_decode_in_protobuf(ours_cls, pb_cls, pb_value, classes):
    """(b): our bytes, from a message built field by field, decode in protobuf to an equal message."""
    native = to_native(pb_value, classes)
    assert type(native) is ours_cls
    ours_bytes = native.to_binary()
    back = pb_cls.FromString(ours_bytes)
    assert deterministic(back) == deterministic(pb_value)
    return ours_bytes


def root_of(loaded):
    return loaded.file.message_types_by_name["M0"]


@PROPERTY
@given(schema=S.schemas(), data=st.data())
def test_generated_schemas_decode_encode_and_agree_with_protobuf(schema, data):
    loaded = S.load(schema)
    root = root_of(loaded)
    pb_cls, ours_cls = loaded.pb[root.full_name], loaded.ours[root.full_name]
    value = data.draw(pb_messages(root, loaded.pb), label="value")
    check_protobuf_bytes_decode(ours_cls, value)
    check_our_bytes_decode_in_protobuf(ours_cls, pb_cls, value, loaded.ours)


@PROPERTY
@given(schema=S.schemas(), data=st.data())
def test_fields_in_number_order_encode_byte_for_byte_like_protobuf(schema, data):
    loaded = S.load(schema)
    root = root_of(loaded)
    by_number = classes_from_protobuf(loaded.file, field_order="number")
    value = data.draw(pb_messages(root, loaded.pb), label="value")
    ours_bytes = check_our_bytes_decode_in_protobuf(by_number[root.full_name],
                                                    loaded.pb[root.full_name], value, by_number)
    if not S.has_maps(root):
        assert ours_bytes == value.SerializeToString()


@PROPERTY
@given(schema=S.schemas(), data=st.data())
def test_unknown_fields_survive_a_schema_that_lacks_them(schema, data):
    loaded = S.load(schema)
    root = root_of(loaded)
    value = data.draw(pb_messages(root, loaded.pb), label="value")
    numbers = sorted({f.number for m in schema.messages for f in m.fields})
    dropped = data.draw(st.sets(st.sampled_from(numbers)) if numbers else st.just(set()),
                        label="dropped")
    reduced = S.load(schema.without_fields(dropped))
    reduced_cls = reduced.ours[root_of(reduced).full_name]
    data_in = value.SerializeToString()

    kept = reduced_cls.from_binary(data_in)
    out = kept.to_binary()
    assert deterministic(loaded.pb[root.full_name].FromString(out)) == deterministic(value)
    # Copies and merges carry the unknown records along unchanged.
    assert copy.deepcopy(kept).to_binary() == out
    assert copy.copy(kept).to_binary() == out
    merged = reduced_cls()
    merged._merge_from(kept, False)
    assert merged.to_binary() == out
    # Ignoring them decodes the same known values and drops every unknown record.
    known_only = reduced_cls.from_binary(data_in, ignore_unknown_fields=True)
    assert known_only._unknown_fields is None
    assert known_only.to_binary() == kept.to_binary(write_unknown_fields=False)


@pytest.fixture(scope="module")
def rich():
    return S.load(S.RICH)


@pytest.mark.parametrize("seed", range(max(4, EXAMPLES // 4)))
def test_rich_schema_agrees_with_protobuf(seed, rich):
    """Every scalar type in every presence kind and container, every map key type, both
    kinds of enum, groups, oneofs and field numbers far apart, in one schema too large for
    hypothesis to draw: values from a seeded generator instead."""
    root = rich.file.message_types_by_name["Rich"]
    rng = random.Random(seed)
    value = random_pb_message(root, rich.pb, rng, max_depth=2, max_items=3,
                              density=(0.1, 0.3, 0.6)[seed % 3])
    ours_cls = rich.ours[root.full_name]
    check_protobuf_bytes_decode(ours_cls, value)
    check_our_bytes_decode_in_protobuf(ours_cls, rich.pb[root.full_name], value, rich.ours)


# --- real schemas shipped with protobuf -------------------------------------

def _protobuf_pb2_modules():
    mods = []
    for info in pkgutil.walk_packages(google.protobuf.__path__, "google.protobuf."):
        if not info.name.endswith("_pb2") or ".internal." in info.name or "test" in info.name:
            continue
        try:
            mods.append(importlib.import_module(info.name))
        except Exception:  # a module that needs something not installed
            continue
    return mods


PB2_MODULES = _protobuf_pb2_modules()
REAL_TYPES = sorted(
    (d for m in PB2_MODULES for d in S._all_messages(m.DESCRIPTOR)),
    key=lambda d: d.full_name)


def test_the_corpus_has_the_well_known_types():
    names = {d.full_name for d in REAL_TYPES}
    for expected in ("google.protobuf.Struct", "google.protobuf.Value", "google.protobuf.Type",
                     "google.protobuf.Any", "google.protobuf.Timestamp",
                     "google.protobuf.FileDescriptorSet", "google.protobuf.FieldMask",
                     "google.protobuf.Int64Value", "google.protobuf.Api"):
        assert expected in names


@pytest.fixture(scope="module")
def real_classes():
    from google.protobuf import message_factory

    ours = classes_from_protobuf(*PB2_MODULES)
    pb = {d.full_name: message_factory.GetMessageClass(d) for d in REAL_TYPES}
    return ours, pb


@pytest.mark.parametrize("full_name", [d.full_name for d in REAL_TYPES])
def test_real_schemas_agree_with_protobuf(full_name, real_classes):
    ours, pb = real_classes
    descriptor = next(d for d in REAL_TYPES if d.full_name == full_name)

    @PROPERTY
    @given(value=pb_messages(descriptor, pb, max_depth=2, max_items=2))
    def run(value):
        check_protobuf_bytes_decode(ours[full_name], value)
        check_our_bytes_decode_in_protobuf(ours[full_name], pb[full_name], value, ours)

    run()


def test_descriptor_set_of_protobufs_own_schemas_round_trips():
    files = {}

    def add(fd):
        if fd.name in files:
            return
        for dep in fd.dependencies:
            add(dep)
        proto = descriptor_pb2.FileDescriptorProto()
        fd.CopyToProto(proto)
        files[fd.name] = proto

    for m in PB2_MODULES:
        add(m.DESCRIPTOR)
    file_set = descriptor_pb2.FileDescriptorSet(file=list(files.values()))
    data = file_set.SerializeToString()
    assert len(files) >= 10 and len(data) > 10000

    ours = classes_from_protobuf(descriptor_pb2, field_order="number")
    decoded = ours["google.protobuf.FileDescriptorSet"].from_binary(data)
    assert_same(decoded, file_set)
    assert decoded.to_binary() == data
    assert deterministic(descriptor_pb2.FileDescriptorSet.FromString(decoded.to_binary())) == \
        deterministic(file_set)
    # Through a copy and a merge as well.
    assert copy.deepcopy(decoded).to_binary() == data
    merged = ours["google.protobuf.FileDescriptorSet"]()
    merged._merge_from_binary(data, False)
    assert merged.to_binary() == data
