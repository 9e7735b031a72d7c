"""The benchmark's schemas, compiled with grpcio-tools' protoc at run time.

Both sides load the same compiled descriptor set: the protobuf package
through a descriptor pool of its own, our extension through classes built
from those protobuf descriptors. The set is written to a file so that the
pure-Python peer, which runs in another process, loads exactly the same one.
"""

from __future__ import annotations

import os

PROTO_NAME = "tessaro_bench.proto"
PACKAGE = "tessaro_bench"

PROTO_TEXT = """\
syntax = "proto3";

package tessaro_bench;

// small: a string, an int32, a bool
message Small {
  string name = 1;
  int32 id = 2;
  bool active = 3;
}

// medium: scalars, a packed int32 list of 100, a list of four strings
message Medium {
  int64 id = 1;
  double score = 2;
  float ratio = 3;
  bool enabled = 4;
  string title = 5;
  bytes digest = 6;
  uint32 count = 7;
  sint64 delta = 8;
  repeated int32 samples = 9;
  repeated string labels = 10;
}

enum Kind {
  KIND_UNSPECIFIED = 0;
  KIND_PLAIN = 1;
  KIND_SPECIAL = 2;
}

message Item {
  int32 id = 1;
  string name = 2;
  double weight = 3;
  bool active = 4;
  Kind kind = 5;
}

// large: 50 nested messages, a map of 20 strings, a double list of 100
message Large {
  repeated Item items = 1;
  map<string, string> attributes = 2;
  repeated double values = 3;
}

// scaling: a long packed list, and a long list of small messages
message PackedInts {
  repeated int32 values = 1;
}

message Record {
  int32 id = 1;
  string name = 2;
  bool flag = 3;
}

message Records {
  repeated Record records = 1;
}

// telemetry: a batch of samples, each with packed doubles, times and a small string map
message Sample {
  int64 time = 1;
  repeated double values = 2;
  map<string, string> tags = 3;
  repeated sint64 offsets = 4;
  uint32 source = 5;
}

message Batch {
  repeated Sample samples = 1;
}
"""


def compile_schemas(tmp_dir: str) -> str:
    """Compile the schemas into `tmp_dir`; returns the path of the
    serialised FileDescriptorSet."""
    # Only the parent compiles, and run.py has put tests/ on its path; the pure-Python
    # peer loads the compiled set.
    from support.from_protobuf import run_protoc

    src = os.path.join(tmp_dir, PROTO_NAME)
    with open(src, "w", encoding="utf-8") as fh:
        fh.write(PROTO_TEXT)
    out = os.path.join(tmp_dir, "tessaro_bench.pb")
    run_protoc(tmp_dir, PROTO_NAME, out)
    return out


class PbSchema:
    """The protobuf package's classes for the compiled schemas."""

    def __init__(self, descriptor_set_path: str):
        from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

        with open(descriptor_set_path, "rb") as fh:
            file_set = descriptor_pb2.FileDescriptorSet.FromString(fh.read())
        self.pool = descriptor_pool.DescriptorPool()
        for file_proto in file_set.file:
            self.pool.AddSerializedFile(file_proto.SerializeToString())
        self.file = self.pool.FindFileByName(PROTO_NAME)
        self._classes = message_factory.GetMessageClassesForFiles([PROTO_NAME], self.pool)

    def message(self, short_name: str):
        return self._classes[f"{PACKAGE}.{short_name}"]

    def enum_value(self, enum_name: str, number: int):
        return number
