"""Scaling: decode and encode time per byte from 1 KiB to 64 MiB, and the
memory a decode needs relative to the Python objects it produces.

Two shapes: a long packed int32 list (four-byte varints) and a long list of
small messages (an int32, an eight-character string and a bool each, 18
bytes on the wire). Both encode back to exactly the input bytes, which is
the check before timing.

Memory is measured twice: with tracemalloc in this process (what goes
through the interpreter's allocators: peak during the decode against what
the result keeps), and, from 1 MiB on, by the resident set size of a fresh
child process (which also sees memory the extension takes from the C
allocator).
"""

from __future__ import annotations

import array
import gc
import json
import os
import random
import subprocess
import sys
import tempfile
import time
import tracemalloc
from typing import Dict, List

KIB, MIB = 1 << 10, 1 << 20
SIZES = [KIB * 4 ** k for k in range(9)]  # 1 KiB .. 64 MiB
TRACEMALLOC_MAX = 16 * MIB
RSS_MIN = 1 * MIB
SHAPES = {"packed": "PackedInts", "records": "Records"}


def _repeat_to(chunk: bytes, unit: int, total_units: int) -> bytes:
    units_per_chunk = len(chunk) // unit
    whole, rest = divmod(total_units, units_per_chunk)
    return chunk * whole + chunk[:rest * unit]


def packed_data(size: int) -> bytes:
    """PackedInts whose encoding is about `size` bytes: four-byte varints."""
    from support.wire import ld, varint
    rng = random.Random(7)
    chunk = b"".join(varint(rng.randrange(1 << 21, 1 << 28)) for _ in range(4096))
    count = max(1, (size - 6) // 4)
    payload = _repeat_to(chunk, 4, count)
    return ld(1, payload)


def records_data(size: int, upb_side) -> bytes:
    """Records whose encoding is about `size` bytes, 18 bytes per record."""
    Records = upb_side.message_class("tessaro_bench.Records")
    Record = upb_side.message_class("tessaro_bench.Record")
    rng = random.Random(8)
    letters = "abcdefghijklmnopqrstuvwxyz"
    chunk = Records(records=[
        Record(id=rng.randrange(1 << 14, 1 << 21), name="".join(rng.choice(letters) for _ in range(8)),
               flag=True)
        for _ in range(1024)]).SerializeToString()
    if len(chunk) != 18 * 1024:
        raise AssertionError(f"records are not 18 bytes each: {len(chunk)}")
    return _repeat_to(chunk, 18, max(1, size // 18))


def _settings(size: int, quick: bool):
    from bench.timing import Settings
    if quick:
        return Settings(target_seconds=0.01, repeats=2, warmup_calls=1)
    return Settings(target_seconds=0.2, repeats=3 if size >= 16 * MIB else 5, warmup_calls=1)


def _traced_decode(parse, data: bytes) -> Dict[str, float]:
    gc.collect()
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        before = tracemalloc.get_traced_memory()[0]
        message = parse(data)
        current, peak = tracemalloc.get_traced_memory()
        del message
    finally:
        tracemalloc.stop()
    retained, peak = current - before, peak - before
    return {"retained_bytes": retained, "peak_bytes": peak,
            "peak/retained": peak / retained if retained else None}


def _status_bytes(*keys: str) -> Dict[str, int]:
    out = {}
    with open("/proc/self/status") as fh:
        for line in fh:
            key, _, rest = line.partition(":")
            if key in keys:
                out[key] = int(rest.split()[0]) * 1024
    return out


def _rss_child(descriptor_set: str, shape: str, data_path: str) -> Dict[str, float]:
    """Child process side: decode once, report resident memory. Writing 5 to
    clear_refs resets the high-water mark, so the peak is the decode's own."""
    from bench.ours_side import OursSide
    from bench.schemas import PbSchema
    cls = OursSide(PbSchema(descriptor_set).file).message_class(f"tessaro_bench.{SHAPES[shape]}")
    with open(data_path, "rb") as fh:
        data = fh.read()
    gc.collect()
    with open("/proc/self/clear_refs", "w") as fh:
        fh.write("5")
    before = _status_bytes("VmRSS", "VmHWM")
    message = cls.from_binary(data)
    after = _status_bytes("VmRSS", "VmHWM")
    retained, peak = after["VmRSS"] - before["VmRSS"], after["VmHWM"] - before["VmRSS"]
    del message
    return {"rss_retained_bytes": retained, "rss_peak_bytes": peak,
            "rss_peak/retained": peak / retained if retained > 0 else None,
            "rss_reliable": before["VmHWM"] <= before["VmRSS"] + 64 * KIB}


def _measure_rss(tmp: str, descriptor_set: str, shape: str, data: bytes) -> Dict[str, float]:
    path = os.path.join(tmp, f"{shape}.bin")
    with open(path, "wb") as fh:
        fh.write(data)
    run = subprocess.run([sys.executable, os.path.abspath(__file__), "--rss-child", descriptor_set, shape, path],
                         capture_output=True, text=True, check=True)
    os.unlink(path)
    return json.loads(run.stdout)


def _size_label(n: int) -> str:
    return f"{n // MIB} MiB" if n >= MIB else f"{n // KIB} KiB"


def _flatness(points: List[dict], key: str) -> float:
    values = [p[key] for p in points if p.get(key)]
    return max(values) / min(values) if values else float("nan")


def run(args, ours_info) -> int:
    from bench import timing
    from bench.harness import machine_info
    from bench.ours_side import OursSide
    from bench.pb_side import PbSide, backend
    from bench.schemas import PbSchema, compile_schemas

    started = time.time()
    max_size = args.max_size or (MIB if args.quick else SIZES[-1])
    sizes = [s for s in SIZES if s <= max_size]
    track_rss = os.path.exists("/proc/self/clear_refs")
    results: Dict[str, List[dict]] = {}
    with tempfile.TemporaryDirectory(prefix="tessaro-scaling-") as tmp:
        descriptor_set = compile_schemas(tmp)
        upb = PbSide(PbSchema(descriptor_set), backend())
        ours = OursSide(upb.schema.file)
        for shape, short in SHAPES.items():
            ours_cls = ours.message_class(f"tessaro_bench.{short}")
            upb_cls = upb.message_class(f"tessaro_bench.{short}")
            results[shape] = []
            for size in sizes:
                data = packed_data(size) if shape == "packed" else records_data(size, upb)
                ours_msg, upb_msg = ours_cls.from_binary(data), upb_cls.FromString(data)
                if ours_msg.to_binary() != data:
                    raise AssertionError(f"{shape} {_size_label(size)}: our encoding differs from the input")
                if upb_msg.SerializeToString() != data:
                    raise AssertionError(f"{shape} {_size_label(size)}: upb's encoding differs from the input")
                settings = _settings(size, args.quick)
                decode = timing.measure_group({
                    "ours": ("parse(data)", {"parse": ours_cls.from_binary, "data": data}),
                    "upb": ("parse(data)", {"parse": upb_cls.FromString, "data": data})}, settings)
                encode = timing.measure_group({
                    "ours": ("enc(msg)", {"enc": ours_cls.to_binary, "msg": ours_msg}),
                    "upb": ("enc(msg)", {"enc": upb_cls.SerializeToString, "msg": upb_msg})}, settings)
                baseline = None
                if shape == "packed":
                    # The interpreter making the same int objects from a C array: a floor
                    # for decoding into a list, which shows what allocation alone costs.
                    values = array.array("i", upb_msg.values)
                    baseline = timing.measure(("values.tolist()", {"values": values}), settings)
                    del values
                del ours_msg, upb_msg
                n = len(data)
                point = {"size": n, "label": _size_label(size),
                         "decode_ns_per_byte": {s: t.median / n * 1e9 for s, t in decode.items()},
                         "encode_ns_per_byte": {s: t.median / n * 1e9 for s, t in encode.items()},
                         "ours_decode_ns_per_byte": decode["ours"].median / n * 1e9,
                         "ours_encode_ns_per_byte": encode["ours"].median / n * 1e9}
                if baseline is not None:
                    point["array_tolist_ns_per_byte"] = baseline.median / n * 1e9
                if size <= TRACEMALLOC_MAX:
                    point["tracemalloc"] = _traced_decode(ours_cls.from_binary, data)
                if track_rss and size >= RSS_MIN:
                    point["rss"] = _measure_rss(tmp, descriptor_set, shape, data)
                del data
                results[shape].append(point)
                print(f"  {shape} {point['label']}: decode {point['ours_decode_ns_per_byte']:.2f} ns/B, "
                      f"encode {point['ours_encode_ns_per_byte']:.2f} ns/B", file=sys.stderr, flush=True)

    info = machine_info()
    info["ours"] = ours_info()
    print(f"tessaro_ext {info['ours']['version']} ({info['ours']['checkout_revision']}) on Python "
          f"{info['python']}, {info['platform']}, {info['cpu']} x{info['cpu_count']}")
    print("time per byte of the message (ns/B, median) and decode memory of our extension; upb for reference;\n"
          "tolist: array.tolist() making the same ints (the cost of the objects alone); peak/kept: highest\n"
          "memory during the decode over what the result keeps ('?': the process's earlier peak may hide it);\n"
          "kept/wire: bytes of Python objects per byte of input\n")
    head = ("shape", "size", "dec ours", "dec upb", "tolist", "enc ours", "enc upb",
            "peak/kept (tracemalloc)", "peak/kept (rss)", "kept", "kept/wire")
    lines = []
    for shape, points in results.items():
        for p in points:
            tm, rss = p.get("tracemalloc"), p.get("rss")
            kept = tm["retained_bytes"] if tm else (rss["rss_retained_bytes"] if rss else None)
            lines.append((shape, p["label"], f"{p['decode_ns_per_byte']['ours']:.2f}",
                          f"{p['decode_ns_per_byte']['upb']:.2f}",
                          f"{p['array_tolist_ns_per_byte']:.2f}" if "array_tolist_ns_per_byte" in p else "-",
                          f"{p['encode_ns_per_byte']['ours']:.2f}",
                          f"{p['encode_ns_per_byte']['upb']:.2f}",
                          f"{tm['peak/retained']:.2f}" if tm and tm["peak/retained"] else "-",
                          (f"{rss['rss_peak/retained']:.2f}" + ("" if rss["rss_reliable"] else "?"))
                          if rss and rss["rss_peak/retained"] else "-",
                          f"{kept / MIB:.1f} MiB" if kept else "-",
                          f"{kept / p['size']:.1f}" if kept else "-"))
    widths = [max(len(str(x)) for x in col) for col in zip(head, *lines)]
    fmt = lambda cells: "  ".join(str(c).ljust(w) if i < 2 else str(c).rjust(w)  # noqa: E731
                                  for i, (c, w) in enumerate(zip(cells, widths)))
    print(fmt(head))
    print(fmt("-" * w for w in widths))
    for cells in lines:
        print(fmt(cells))
    print()
    flat = {}
    for shape, points in results.items():
        flat[shape] = {"decode_max/min": _flatness(points, "ours_decode_ns_per_byte"),
                       "encode_max/min": _flatness(points, "ours_encode_ns_per_byte")}
        floor = [p["ours_decode_ns_per_byte"] / p["array_tolist_ns_per_byte"]
                 for p in points if p.get("array_tolist_ns_per_byte")]
        if floor:
            flat[shape]["decode/tolist_min"], flat[shape]["decode/tolist_max"] = min(floor), max(floor)
        print(f"{shape}: ours ns/B max/min over the sizes: decode {flat[shape]['decode_max/min']:.2f}, "
              f"encode {flat[shape]['encode_max/min']:.2f}"
              + (f"; decode over the tolist floor {min(floor):.2f} to {max(floor):.2f}" if floor else ""))
    path = args.json or "bench-results-scaling.json"
    with open(path, "w", encoding="utf-8") as fh:
        json.dump({"info": info, "quick": args.quick, "results": results, "flatness": flat,
                   "elapsed_s": time.time() - started}, fh, indent=2)
    print(f"\nwrote {path}")
    return 0


if __name__ == "__main__" and len(sys.argv) == 5 and sys.argv[1] == "--rss-child":
    _repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sys.path[0:1] = [_repo, os.path.join(_repo, "tests"), os.path.join(_repo, "tests", "host")]
    print(json.dumps(_rss_child(*sys.argv[2:])))
