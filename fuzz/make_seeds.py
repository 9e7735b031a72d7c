"""Writes the seed corpus of the decoder fuzzer: valid messages of the rich schema at
several densities, and hand-made inputs at the edges of the wire format (deep nesting,
groups, padded tags and lengths, packed runs, unknown records, map entries).

Each seed starts with the variant byte of `hardening._decode_target.check`.
"""

import os
import random
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "tests", "host"), os.path.join(ROOT, "tests")]

from hardening import _schemas as S  # noqa: E402
from support.random_messages import random_pb_message  # noqa: E402
from support.wire import ld, tag, varint  # noqa: E402


def rich_numbers():
    return {f.name: f.number for f in S.RICH.messages[0].fields}


def edge_cases():
    n = rich_numbers()
    rec, group, leaf, rec_group = n["rec"], n["group"], n["leaf"], n["rec_group"]
    nested = b""
    for _ in range(100):
        nested = ld(rec, nested)
    deep_groups = b""
    for _ in range(99):
        deep_groups = tag(rec_group, 3) + deep_groups + tag(rec_group, 4)
    unknown_groups = b""
    for _ in range(99):
        unknown_groups = tag(9999, 3) + unknown_groups + tag(9999, 4)
    yield "deep-messages", nested
    yield "too-deep-messages", ld(rec, nested)
    yield "deep-groups", deep_groups
    yield "deep-unknown-groups", unknown_groups
    yield "group", tag(group, 3) + tag(1, 0) + b"\x05" + tag(group, 4)
    end = varint(group << 3 | 4)
    yield "padded-end-tag", tag(group, 3) + end[:-1] + bytes([end[-1] | 0x80]) + b"\x00"
    yield "padded-tag", b"\x88\x80\x80\x80\x00\x01"
    yield "long-varint", tag(n["t3_e"], 0) + b"\xff" * 9 + b"\x01"
    yield "packed", ld(n["t5_l"], varint(1) + varint(-1) + varint(300))
    yield "packed-closed-enum", ld(n["closed_l"], varint(1) + varint(3) + varint(-7))
    yield "map-entry", ld(n["map_k9"], ld(1, b"k") + ld(2, b"v"))
    yield "map-stray-field", ld(n["map_k5"], tag(1, 0) + b"\x07" + tag(3, 0) + b"\x01" + ld(2, b"x"))
    yield "map-wrong-wire", ld(n["map_k5"], ld(1, b"k"))
    yield "map-msg-missing-value", ld(n["map_msg"], ld(1, b"k"))
    yield "wrong-wire-type", ld(n["t5_e"], b"abc")
    yield "oneof-twice", ld(n["o_leaf"], tag(1, 0) + b"\x01") + ld(n["o_leaf"], ld(2, b"zz"))
    yield "oneof-switch", tag(n["o_int"], 0) + b"\x05" + ld(n["o_str"], b"s")
    yield "unknown-fields", tag(5000, 0) + b"\x01" + tag(5001, 5) + b"abcd" + tag(5002, 1) + b"12345678"
    yield "far-and-top", tag(n["far"], 0) + b"\x01" + tag(n["top"], 5) + b"\x01\x02\x03\x04"
    yield "leaf-merge", ld(leaf, tag(1, 0) + b"\x01") + ld(leaf, ld(2, b"b"))
    yield "bad-utf8", ld(n["t9_e"], b"\xc3\x28")
    yield "field-zero", b"\x00"


def main(out_dir: str) -> None:
    os.makedirs(out_dir, exist_ok=True)
    loaded = S.load(S.RICH)
    root = loaded.file.message_types_by_name["Rich"]
    leaf = loaded.file.message_types_by_name["Leaf"]
    rng = random.Random(2024)
    count = 0

    def write(name: str, mode: int, body: bytes) -> None:
        nonlocal count
        with open(os.path.join(out_dir, f"{name}-{mode:02x}"), "wb") as fh:
            fh.write(bytes([mode]) + body)
        count += 1

    for i in range(24):
        density = (0.03, 0.08, 0.2)[i % 3]
        msg = random_pb_message(root, loaded.pb, rng, max_depth=2, max_items=2, density=density)
        write(f"rich{i:02d}", rng.choice([0, 2, 4, 12, 20]), msg.SerializeToString())
    for i in range(6):
        msg = random_pb_message(leaf, loaded.pb, rng, density=0.6)
        write(f"leaf{i}", 1, msg.SerializeToString())
    for name, body in edge_cases():
        write(name, 0, body)
        write(name, 4, body)
    print(f"wrote {count} seeds to {out_dir}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "seeds"))
