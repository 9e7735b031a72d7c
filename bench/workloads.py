"""The workloads: four messages of the benchmark schema filled with fixed
pseudo-random values, and a real one, the file descriptors of the schemas
that ship with the protobuf package.

A workload builds its message on any side from the same Python values;
the bytes every side decodes are the C backend's encoding of that message
(for the real workload, the descriptors as the package ships them).
"""

from __future__ import annotations

import random
from typing import Callable, Dict, List, Optional

from bench.schemas import PACKAGE

# The schemas whose descriptors the real workload is made of.
REAL_SCHEMAS = ["descriptor", "any", "api", "duration", "empty", "field_mask",
                "source_context", "struct", "timestamp", "type", "wrappers"]


class Workload:
    name = ""
    message = ""  # full name of the message type
    description = ""

    def builder(self, side, decoded=None) -> Callable[[], object]:
        """A function constructing the message from Python values on `side`;
        `decoded` is that side's decoding of the workload's bytes."""
        raise NotImplementedError

    def data(self, upb_side) -> bytes:
        return self.builder(upb_side)().SerializeToString()


def _words(rng: random.Random, n: int, length: int) -> List[str]:
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-_"
    return ["".join(rng.choice(alphabet) for _ in range(length)) for _ in range(n)]


class Small(Workload):
    name = "small"
    message = f"{PACKAGE}.Small"
    description = "a string, an int32, a bool"

    def builder(self, side, decoded=None):
        Small = side.message_class(self.message)
        name, id_, active = "benchmark-user", 123456, True
        return lambda: Small(name=name, id=id_, active=active)


class Medium(Workload):
    name = "medium"
    message = f"{PACKAGE}.Medium"
    description = "8 scalars, a packed int32 list of 100, a list of 4 strings"

    def builder(self, side, decoded=None):
        Medium = side.message_class(self.message)
        rng = random.Random(2)
        id_ = rng.randrange(1 << 40)
        score = rng.random() * 1000
        title = " ".join(_words(rng, 4, 6))
        digest = bytes(rng.randrange(256) for _ in range(16))
        count = rng.randrange(1 << 20)
        delta = -rng.randrange(1 << 30)
        # Mostly one- and two-byte varints, a few long ones and negatives.
        samples = [rng.choice((rng.randrange(128), rng.randrange(16384), rng.randrange(-1000, 1 << 30)))
                   for _ in range(100)]
        labels = _words(rng, 4, 10)
        return lambda: Medium(id=id_, score=score, ratio=0.5, enabled=True, title=title,
                              digest=digest, count=count, delta=delta, samples=samples, labels=labels)


class Large(Workload):
    name = "large"
    message = f"{PACKAGE}.Large"
    description = "50 nested messages, a map of 20 strings, a double list of 100"

    def builder(self, side, decoded=None):
        Large = side.message_class(self.message)
        Item = side.message_class(f"{PACKAGE}.Item")
        kinds = [side.enum(f"{PACKAGE}.Kind", n) for n in (1, 2, 1)]
        rng = random.Random(3)
        items = [(i + 1, f"item-{i:03d}-{w}", rng.random() * 100, i % 3 != 0, kinds[i % 3])
                 for i, w in enumerate(_words(rng, 50, 8))]
        attributes = {f"key-{i:02d}": v for i, v in enumerate(_words(rng, 20, 12))}
        values = [rng.uniform(-1e6, 1e6) for _ in range(100)]
        return lambda: Large(
            items=[Item(id=a, name=b, weight=c, active=d, kind=e) for a, b, c, d, e in items],
            attributes=attributes, values=values)


class Telemetry(Workload):
    name = "telemetry"
    message = f"{PACKAGE}.Batch"
    description = ("48 samples, each an int64 time, 16 packed doubles, 8 packed sint64 offsets "
                   "and a map of 4 strings")

    def builder(self, side, decoded=None):
        Batch = side.message_class(self.message)
        Sample = side.message_class(f"{PACKAGE}.Sample")
        rng = random.Random(4)
        hosts = _words(rng, 6, 8)
        start = 1_700_000_000_000_000_000 + rng.randrange(1 << 30)
        samples = []
        for i in range(48):
            time = start + i * 250_000_000 + rng.randrange(1000)
            values = [rng.gauss(20.0, 5.0) for _ in range(16)]
            offsets = [rng.randrange(-5000, 5000) for _ in range(8)]
            tags = {"host": rng.choice(hosts), "region": rng.choice(("eu-1", "us-2", "ap-3")),
                    "unit": "celsius", "probe": f"p{rng.randrange(100):02d}"}
            samples.append((time, values, offsets, tags, rng.randrange(1, 1 << 16)))
        return lambda: Batch(samples=[Sample(time=t, values=v, offsets=o, tags=g, source=s)
                                      for t, v, o, g, s in samples])


class Real(Workload):
    name = "real"
    message = "google.protobuf.FileDescriptorSet"
    description = "FileDescriptorSet of descriptor.proto and the well-known types"

    def builder(self, side, decoded=None):
        if decoded is None:
            raise ValueError("the real workload is built from a decoded message")
        tree = side.tree_of(decoded)
        build = side.build
        return lambda: build(tree)

    def data(self, upb_side) -> bytes:
        import importlib
        from google.protobuf import descriptor_pb2
        file_set = descriptor_pb2.FileDescriptorSet()
        for schema in REAL_SCHEMAS:
            module = importlib.import_module(f"google.protobuf.{schema}_pb2")
            file_set.file.add().MergeFromString(module.DESCRIPTOR.serialized_pb)
        return file_set.SerializeToString()


WORKLOADS: Dict[str, Workload] = {w.name: w for w in (Small(), Medium(), Large(), Telemetry(), Real())}
OPERATIONS = ["decode+read", "decode", "construct+encode", "encode", "copy", "deepcopy", "merge"]

# What each operation runs on each side (ours / protobuf).
OPERATION_NOTES = {
    "decode+read": "decode, then read every field recursively (protobuf makes its Python objects "
                   "on reading)",
    "decode": "Cls.from_binary(data) / Pb.FromString(data)",
    "construct+encode": "construct from Python values with keyword arguments, then encode",
    "encode": "encode the decoded message: msg.to_binary() / msg.SerializeToString()",
    "copy": "copy.copy(msg) (shallow: nested values shared) / Pb().CopyFrom(msg) (protobuf has no "
            "shallow copy)",
    "deepcopy": "copy.deepcopy(msg) on both",
    "merge": "merge into a new empty message: Cls()._merge_from(msg, False) / Pb().MergeFrom(msg)",
}
