"""The table and the targets.

Ratios are our median time divided by the peer's: below 1 we are faster.
"""

from __future__ import annotations

from typing import Dict, List, Optional

# Highest acceptable ours/upb ratio per operation.
UPB_TARGETS = {"decode+read": 1.0, "construct+encode": 1.0, "encode": 1.5}
# Against the pure-Python backend: at least this many times faster, everywhere.
PYTHON_SPEEDUP_TARGET = 20.0


def format_time(seconds: Optional[float]) -> str:
    if seconds is None:
        return "-"
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def _ratio(ours: Optional[float], peer: Optional[float]) -> Optional[float]:
    if ours is None or not peer:
        return None
    return ours / peer


def rows_of(results: Dict[str, Dict[str, Dict[str, dict]]]) -> List[dict]:
    """results[workload][operation][side] = timing JSON -> table rows."""
    rows = []
    for workload, ops in results.items():
        for op, sides in ops.items():
            t = {side: timing["median_s"] for side, timing in sides.items()}
            ours = t.get("ours")
            row = {"workload": workload, "operation": op, "ours_s": ours,
                   "upb_s": t.get("upb"), "python_s": t.get("python"),
                   "ours/upb": _ratio(ours, t.get("upb")),
                   "ours/python": _ratio(ours, t.get("python"))}
            row["misses"] = misses_of(row)
            rows.append(row)
    return rows


def misses_of(row: dict) -> List[str]:
    misses = []
    limit = UPB_TARGETS.get(row["operation"])
    r = row["ours/upb"]
    if limit is not None and r is not None and r > limit:
        misses.append(f"ours/upb {r:.2f} > {limit:g}")
    r = row["ours/python"]
    if r is not None and r * PYTHON_SPEEDUP_TARGET > 1.0:
        misses.append(f"only {1 / r:.2f}x faster than pure Python (< {PYTHON_SPEEDUP_TARGET:g}x)")
    return misses


def _fmt_ratio(r: Optional[float], missed: bool) -> str:
    if r is None:
        return "-"
    return f"{r:.3f}" + (" !" if missed else "  ")


def table(rows: List[dict]) -> str:
    head = ("workload", "operation", "ours", "upb", "python", "ours/upb", "ours/python")
    lines = []
    for row in rows:
        limit = UPB_TARGETS.get(row["operation"])
        upb_missed = limit is not None and row["ours/upb"] is not None and row["ours/upb"] > limit
        py_missed = (row["ours/python"] is not None
                     and row["ours/python"] * PYTHON_SPEEDUP_TARGET > 1.0)
        lines.append((row["workload"], row["operation"], format_time(row["ours_s"]),
                      format_time(row["upb_s"]), format_time(row["python_s"]),
                      _fmt_ratio(row["ours/upb"], upb_missed),
                      _fmt_ratio(row["ours/python"], py_missed)))
    widths = [max(len(str(x)) for x in col) for col in zip(head, *lines)]
    right = {2, 3, 4, 5, 6}

    def fmt(cells) -> str:
        return "  ".join(str(c).rjust(w) if i in right else str(c).ljust(w)
                         for i, (c, w) in enumerate(zip(cells, widths))).rstrip()

    out = [fmt(head), fmt("-" * w for w in widths)]
    previous = None
    for row, cells in zip(rows, lines):
        if previous is not None and row["workload"] != previous:
            out.append("")
        previous = row["workload"]
        out.append(fmt(cells))
    return "\n".join(out)


def targets_text(rows: List[dict]) -> str:
    limits = ", ".join(f"{op} <= {v:g}" for op, v in UPB_TARGETS.items())
    lines = [f"Targets: ours/upb {limits}; at least {PYTHON_SPEEDUP_TARGET:g}x faster than pure Python "
             f"(ours/python <= {1 / PYTHON_SPEEDUP_TARGET:g}) everywhere. '!' marks a miss."]
    missed = [r for r in rows if r["misses"]]
    if not missed:
        unmeasured = [peer for peer in ("upb", "python") if any(r[f"ours/{peer}"] is None for r in rows)]
        lines.append("All targets met" + (f" (not measured against: {', '.join(unmeasured)})."
                                          if unmeasured else "."))
    for r in missed:
        lines.append(f"  MISS {r['workload']}/{r['operation']}: " + "; ".join(r["misses"]))
    return "\n".join(lines)
