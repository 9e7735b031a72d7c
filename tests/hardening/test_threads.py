"""Threads: decoding, encoding, assigning, copying and merging shared and separate messages
and registering classes, all at once, for a bounded time (TESSARO_STRESS_SECONDS).

Every worker checks its results as it goes. The interpreter switches threads every few
microseconds, so the operations interleave at fine grain. A worker still running well
after the deadline counts as a deadlock: its stack is dumped and the test fails.
"""

from __future__ import annotations

import copy
import faulthandler
import random
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from hardening import _schemas as S
from hardening._config import STRESS_SECONDS
from support.messages import F, ScalarType, make_enum, make_messages
from support.random_messages import random_pb_message
from tessaro_ext import _tessaro_ext as ext

GRACE = 60.0


@pytest.fixture(autouse=True)
def fast_switching():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    yield
    sys.setswitchinterval(old)


def run_workers(workers: dict, seconds: float) -> dict:
    """Runs each named worker in its own thread until the deadline; returns the number of
    operations each did. A worker returns after one operation; it raises on a wrong result."""
    deadline = time.monotonic() + seconds
    counts = {name: 0 for name in workers}
    errors = []
    start = threading.Barrier(len(workers))

    def loop(name, work):
        try:
            start.wait()
            while time.monotonic() < deadline:
                work()
                counts[name] += 1
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append((name, exc))

    threads = [threading.Thread(target=loop, args=item, name=item[0], daemon=True)
               for item in workers.items()]
    for t in threads:
        t.start()
    for t in threads:
        t.join(seconds + GRACE)
    stuck = [t.name for t in threads if t.is_alive()]
    if stuck:
        faulthandler.dump_traceback(all_threads=True)
        pytest.fail(f"threads did not finish (deadlock?): {stuck}")
    if errors:
        name, exc = errors[0]
        raise AssertionError(f"worker {name} failed: {exc!r}") from exc
    assert all(counts.values()), f"a worker never ran: {counts}"
    return counts


class Shared:
    def __init__(self):
        loaded = S.load(S.RICH.without_fields(
            {f.number for f in S.RICH.messages[0].fields if f.presence == "required"}))
        pkg = loaded.package
        self.Rich = loaded.ours[f"{pkg}.Rich"]
        self.Leaf = loaded.ours[f"{pkg}.Leaf"]
        root = loaded.file.message_types_by_name["Rich"]
        pb = random_pb_message(root, loaded.pb, random.Random(11), max_depth=2, max_items=2,
                               density=0.2)
        self.data = pb.SerializeToString()
        self.readonly = self.Rich.from_binary(self.data)
        self.expected = self.readonly.to_binary()
        self.mutable = self.Rich.from_binary(self.data)
        # A source whose lists and maps are empty, so merging it again and again does not grow.
        self.flat_source = self.Rich(t9_e="merged", t5_e=-5, leaf=self.Leaf(a=3),
                                     choice=ext.Oneof("o_str", "x"))
        self.flat_data = self.flat_source.to_binary()
        merged = self.Rich()
        merged._merge_from(self.readonly, False)
        self.expected_merge = merged.to_binary()


def test_shared_and_separate_messages_under_concurrent_use():
    s = Shared()
    leaf_values = [s.Leaf(a=i) for i in range(4)]

    def decode():
        m = s.Rich.from_binary(s.data)
        assert m.to_binary() == s.expected

    def decode_bytearray():
        m = s.Rich.from_binary(bytearray(s.data))
        assert m.to_binary() == s.expected

    def encode_shared():
        assert s.readonly.to_binary() == s.expected

    def copy_shared():
        assert copy.copy(s.readonly).to_binary() == s.expected
        assert copy.deepcopy(s.readonly).to_binary() == s.expected

    def merge_from_shared():
        dst = s.Rich()
        dst._merge_from(s.readonly, False)
        assert dst.to_binary() == s.expected_merge

    def assign_mutable():
        m = s.mutable
        m.t9_e = "one"
        m.t9_e = "two"
        m.leaf = leaf_values[random.randrange(4)]
        m.choice = ext.Oneof("o_int", 12)
        m._set_field_number_present(1000)
        m._clear_field_number_present(1000)
        m._get_or_init_unknown_fields()
        assert m._unknown_fields is m._get_or_init_unknown_fields()

    def merge_into_mutable():
        s.mutable._merge_from(s.flat_source, False)
        s.mutable._merge_from_binary(s.flat_data, False)

    def use_mutable():
        # Whatever the other threads left, the message encodes and decodes again.
        out = s.mutable.to_binary()
        s.Rich.from_binary(out)
        copy.deepcopy(s.mutable)
        copy.copy(s.mutable)._present

    counter = iter(range(10**9))

    def register_classes():
        n = next(counter)
        color, _ = make_enum(f"Color{n}", {"RED": 0, "BLUE": 1})
        classes = make_messages({
            f"Node{n}": [F.int32("value", 1), F.message("next", 2, f"Node{n}"),
                         F.list("kids", 3, f"Node{n}"), F.enum("color", 4, color),
                         F.map("names", 5, ScalarType.STRING, f"Node{n}")],
        })
        node = classes[f"Node{n}"]
        m = node(value=n, next=node(value=1), kids=[node(value=2)], color=color.BLUE)
        assert node.from_binary(m.to_binary()) == m

    counts = run_workers({
        "decode": decode, "decode_bytearray": decode_bytearray, "encode_shared": encode_shared,
        "copy_shared": copy_shared, "merge_from_shared": merge_from_shared,
        "assign_mutable": assign_mutable, "merge_into_mutable": merge_into_mutable,
        "use_mutable": use_mutable, "register_classes": register_classes,
    }, STRESS_SECONDS)
    print(f"operations in {STRESS_SECONDS}s: {counts}")
    assert s.readonly.to_binary() == s.expected


def test_first_uses_race():
    """Many threads reach the same once-only values at the same moment: a nested type's
    first resolution, an instance's first unknown-field dict."""
    rounds = max(5, int(STRESS_SECONDS * 10))
    n_threads = 8
    for r in range(rounds):
        classes = make_messages({
            f"Outer{r}": [F.message("inner", 1, f"Inner{r}"), F.list("many", 2, f"Inner{r}")],
            f"Inner{r}": [F.int32("x", 1), F.message("back", 2, f"Outer{r}")],
        })
        outer, inner = classes[f"Outer{r}"], classes[f"Inner{r}"]
        data = outer(inner=inner(x=5), many=[inner(x=1), inner(x=2)]).to_binary()
        target = outer()
        results, dicts, errors = [], [], []
        barrier = threading.Barrier(n_threads)

        def work(i):
            try:
                barrier.wait()
                if i % 2:
                    results.append(outer.from_binary(data))
                else:
                    results.append(outer.from_binary(data + b"\xf8\x01\x07"))
                dicts.append(target._get_or_init_unknown_fields())
            except BaseException as exc:  # noqa: BLE001
                errors.append(exc)

        threads = [threading.Thread(target=work, args=(i,), daemon=True) for i in range(n_threads)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(GRACE)
        assert not any(t.is_alive() for t in threads), "threads did not finish (deadlock?)"
        assert not errors, errors
        assert len(results) == n_threads
        assert all(m.inner.x == 5 and [k.x for k in m.many] == [1, 2] for m in results)
        assert all(d is dicts[0] for d in dicts)


def test_module_context_first_use_from_many_threads():
    """In a new process, the first uses of the extension come from several threads at once."""
    script = textwrap.dedent("""
        import sys, threading
        from support.messages import F, make_message
        barrier = threading.Barrier(6)
        out, errors = [], []
        def work(i):
            try:
                barrier.wait()
                cls = make_message(f"M{i}", [F.int32("a", 1), F.message("m", 2, f"M{i}")])
                out.append(cls.from_binary(cls(a=i, m=cls(a=1)).to_binary()).a)
            except BaseException as exc:
                errors.append(repr(exc))
        ts = [threading.Thread(target=work, args=(i,)) for i in range(6)]
        [t.start() for t in ts]
        [t.join(60) for t in ts]
        assert not errors, errors
        assert sorted(out) == list(range(6)), out
        print("ok")
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=120, env=_child_env())
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "ok"


def _child_env():
    import os

    paths = [p for p in sys.path if p]
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(paths)
    return env
