"""Benchmark of tessaro_ext against the protobuf package.

    python bench/run.py [--quick] [--filter PATTERN ...] [--json PATH] [--skip-python]
    python bench/run.py --scaling [--quick] [--json PATH]

Our extension and the protobuf package's C backend (upb) run in this process
on the same bytes; the package's pure-Python backend runs in a child process
on the same bytes and reports back as JSON. Every side's results are checked
against the others' once before anything is timed. Prints a table of median
times per workload and operation with our time divided by each peer's, and
writes the same as JSON.

--filter takes workload or operation names (small, decode+read, ...) or
shell patterns over "workload/operation" (for example 'large/*' or '*/encode').
"""

from __future__ import annotations

import argparse
import base64
import json
import os
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _set_up_path() -> None:
    # Run as a script, the interpreter puts bench/ first on the path; the
    # modules are imported as the package `bench` instead. The host stand-in
    # (package `tessaro`) and the class builders live with the tests.
    if sys.path and os.path.abspath(sys.path[0]) == os.path.join(REPO, "bench"):
        sys.path.pop(0)
    for p in (os.path.join(REPO, "tests"), os.path.join(REPO, "tests", "host"), REPO):
        if p not in sys.path:
            sys.path.insert(0, p)


def _parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true",
                        help="short run: few loops, two repeats (checks that the benchmark runs)")
    parser.add_argument("--filter", action="append", metavar="PATTERN",
                        help="run a subset; repeatable, or comma-separated")
    parser.add_argument("--json", metavar="PATH",
                        help="where to write the results (default bench-results.json, "
                             "bench-results-scaling.json with --scaling)")
    parser.add_argument("--skip-python", action="store_true",
                        help="leave out the pure-Python backend")
    parser.add_argument("--scaling", action="store_true",
                        help="time per byte and decode memory from 1 KiB to 64 MiB instead")
    parser.add_argument("--max-size", metavar="BYTES", type=int,
                        help="with --scaling: largest message size (default 64 MiB, 1 MiB with --quick)")
    args = parser.parse_args(argv)
    if args.filter:
        args.filter = [p.strip() for item in args.filter for p in item.split(",") if p.strip()]
    return args


def _log(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


def _git_revision() -> str:
    try:
        rev = subprocess.run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"], capture_output=True,
                             text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", REPO, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True, check=True).stdout.strip()
        return rev + ("-dirty" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def ours_info() -> dict:
    from importlib import metadata
    from tessaro_ext import _tessaro_ext
    try:
        version = metadata.version("tessaro_ext")
    except metadata.PackageNotFoundError:
        version = "unknown"
    return {"version": version, "module": _tessaro_ext.__file__, "checkout_revision": _git_revision()}


def _run_python_peer(tmp: str, descriptor_set: str, data: dict, settings, patterns) -> dict:
    request = os.path.join(tmp, "peer-request.json")
    result = os.path.join(tmp, "peer-result.json")
    with open(request, "w", encoding="utf-8") as fh:
        json.dump({"descriptor_set": descriptor_set, "filter": patterns,
                   "settings": settings.__dict__,
                   "data": {k: base64.b64encode(v).decode("ascii") for k, v in data.items()}}, fh)
    env = dict(os.environ, PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION="python")
    subprocess.run([sys.executable, os.path.join(REPO, "bench", "pure_peer.py"), request, result],
                   env=env, check=True)
    with open(result, encoding="utf-8") as fh:
        return json.load(fh)


def run_benchmark(args) -> int:
    from google.protobuf import descriptor_pb2

    from bench import checks, report, timing
    from bench.harness import any_selected, machine_info, prepare, selected
    from bench.ours_side import OursSide
    from bench.pb_side import PbSide, backend
    from bench.schemas import PbSchema, compile_schemas
    from bench.workloads import OPERATION_NOTES, OPERATIONS, WORKLOADS

    settings = timing.QUICK if args.quick else timing.FULL
    if backend() == "python":
        raise SystemExit("the protobuf package runs its pure-Python backend in this process; "
                         "unset PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION")
    started = time.time()
    with tempfile.TemporaryDirectory(prefix="tessaro-bench-") as tmp:
        descriptor_set = compile_schemas(tmp)
        upb = PbSide(PbSchema(descriptor_set), backend())
        ours = OursSide(upb.schema.file, descriptor_pb2)

        names = [n for n in WORKLOADS if any_selected(n, OPERATIONS, args.filter)]
        if not names:
            raise SystemExit(f"--filter {args.filter} selects nothing; workloads: {', '.join(WORKLOADS)}; "
                             f"operations: {', '.join(OPERATIONS)}")
        data, prepared = {}, {}
        for name in names:
            workload = WORKLOADS[name]
            data[name] = workload.data(upb)
            prepared[name] = (prepare(ours, workload, data[name]), prepare(upb, workload, data[name]))
            checks.check_ours_against_upb(name, data[name], *prepared[name])
        _log(f"checked {', '.join(names)}: both sides agree")

        results = {name: {} for name in names}
        for name in names:
            p_ours, p_upb = prepared[name]
            for op in OPERATIONS:
                if not selected(name, op, args.filter):
                    continue
                timings = timing.measure_group({"ours": p_ours.cases[op], "upb": p_upb.cases[op]},
                                               settings)
                results[name][op] = {side: t.as_json() for side, t in timings.items()}
                _log(f"  {name}/{op}: ours {report.format_time(timings['ours'].median)}, "
                     f"upb {report.format_time(timings['upb'].median)}")
        prepared.clear()

        peer_info = None
        if not args.skip_python:
            _log("running the pure-Python backend in a child process")
            peer = _run_python_peer(tmp, descriptor_set, data, settings, args.filter)
            peer_info = peer["info"]
            for name, encodings in peer["encodings"].items():
                checks.check_peer_encodings(name, "pure-Python backend", encodings,
                                            prepare(upb, WORKLOADS[name], data[name]))
            for name, ops in peer["timings"].items():
                for op, t in ops.items():
                    results[name][op]["python"] = t

    rows = report.rows_of(results)
    info = machine_info()
    info["ours"] = ours_info()
    print(f"tessaro_ext {info['ours']['version']} ({info['ours']['checkout_revision']}) vs protobuf "
          f"{info['protobuf']} on Python {info['python']} ({info['python_implementation']}), "
          f"{info['platform']}, {info['cpu']} x{info['cpu_count']}")
    print(f"median of {settings.repeats} repeats of >= {settings.target_seconds:g} s each, GC off while timing;"
          f" upb: protobuf's C backend in this process ({info['protobuf_backend']}); python: its pure-Python "
          f"backend in a child process")
    for name in names:
        print(f"  {name}: {WORKLOADS[name].description}, {len(data[name])} bytes")
    for op in OPERATIONS:
        if any(op in results[n] for n in names):
            print(f"  {op}: {OPERATION_NOTES[op]}")
    print()
    print(report.table(rows))
    print()
    print(report.targets_text(rows))
    out = {
        "info": info,
        "python_peer_info": peer_info,
        "settings": {"quick": args.quick, "filter": args.filter, **settings.__dict__},
        "operations": OPERATION_NOTES,
        "workloads": {n: {"description": WORKLOADS[n].description, "bytes": len(data[n])} for n in names},
        "results": results,
        "rows": rows,
        "targets": {"ours/upb": report.UPB_TARGETS,
                    "python_speedup": report.PYTHON_SPEEDUP_TARGET,
                    "all_met": not any(r["misses"] for r in rows)},
        "elapsed_s": time.time() - started,
    }
    path = args.json or "bench-results.json"
    with open(path, "w", encoding="utf-8") as fh:
        json.dump(out, fh, indent=2)
    print(f"\nwrote {path}")
    return 0


def main(argv=None) -> int:
    _set_up_path()
    args = _parse_args(sys.argv[1:] if argv is None else argv)
    from bench.checks import CheckFailed
    try:
        if args.scaling:
            from bench import scaling
            return scaling.run(args, ours_info)
        return run_benchmark(args)
    except CheckFailed as e:
        print(f"benchmark stopped, the sides disagree: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
