"""The protobuf package's pure-Python backend as a peer, run by run.py in
a child process (the backend is chosen when the package is first imported):

    PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION=python python bench/pure_peer.py REQUEST RESULT

REQUEST is a JSON file written by run.py (the compiled schemas, each
workload's bytes, the timing settings and the filter); RESULT receives the
timings, this interpreter's description and the encodings the parent checks.
"""

from __future__ import annotations

import base64
import json
import os
import sys


def main(argv) -> int:
    request_path, result_path = argv
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if sys.path and os.path.abspath(sys.path[0]) == os.path.join(repo, "bench"):
        sys.path.pop(0)
    sys.path.insert(0, repo)

    from bench import checks, pb_side, timing
    from bench.harness import machine_info, prepare, selected
    from bench.schemas import PbSchema
    from bench.workloads import OPERATIONS, WORKLOADS

    if pb_side.backend() != "python":
        raise SystemExit(f"expected the pure-Python backend, got {pb_side.backend()!r}")
    with open(request_path, encoding="utf-8") as fh:
        request = json.load(fh)
    settings = timing.Settings(**request["settings"])
    patterns = request["filter"]
    side = pb_side.PbSide(PbSchema(request["descriptor_set"]), "python")
    timings, encodings = {}, {}
    for name, text in request["data"].items():
        prepared = prepare(side, WORKLOADS[name], base64.b64decode(text))
        encodings[name] = checks.encodings_of(prepared)
        prepared.reader(prepared.decoded)
        timings[name] = {}
        for op in OPERATIONS:
            if selected(name, op, patterns):
                timings[name][op] = timing.measure(prepared.cases[op], settings).as_json()
    with open(result_path, "w", encoding="utf-8") as fh:
        json.dump({"info": machine_info(), "timings": timings, "encodings": encodings}, fh)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
