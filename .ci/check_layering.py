#!/usr/bin/env python3
"""Checks the include structure of src/ against the layering table of src/README.md.

A header and its source file form one unit (src/parser/field_table.{h,cpp} is the unit
parser/field_table). The check fails when

  (a) an include cycle joins units of more than one folder (a cycle inside one folder,
      such as the codec's recursion over nested messages, is fine), or
  (b) an include crosses from one part to another that the table does not allow.

A part is a folder, or a single unit that has a row of its own in the table. A row lists
what its part may include: parts, or single units of another part. A part may always
include itself.

Usage: python3 .ci/check_layering.py [--src DIR] [--graph]
  --graph  also prints the part-level include graph
Standard library only.
"""

from __future__ import annotations

import argparse
import re
import sys
from collections import defaultdict
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
ROW = re.compile(r"^\|\s*`([^`]+)`\s*\|(.*)\|\s*$")
NAME = re.compile(r"`([^`]+)`")
SOURCES = (".h", ".cpp")


def unit_of(path: Path, src: Path) -> str:
    return path.relative_to(src).with_suffix("").as_posix()


def folder_of(unit: str) -> str:
    return unit.rsplit("/", 1)[0] if "/" in unit else ""


def read_graph(src: Path) -> dict[str, set[str]]:
    """Unit -> the units it includes (quoted includes that resolve inside src/)."""
    graph: dict[str, set[str]] = defaultdict(set)
    for path in sorted(p for p in src.rglob("*") if p.suffix in SOURCES):
        unit = unit_of(path, src)
        graph[unit]  # every unit is a node, also one that includes nothing
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            for base in (path.parent, src):
                target = (base / name).resolve()
                if target.is_file() and src in target.parents:
                    included = unit_of(target, src)
                    if included != unit:
                        graph[unit].add(included)
                    break
    return graph


def read_table(readme: Path) -> dict[str, set[str]]:
    """Part -> what it may include, from the rows `| `part` | `a`, `b` |` of the layering
    section (the first table after a heading that names the layering)."""
    rows: dict[str, set[str]] = {}
    in_section = False
    for line in readme.read_text(encoding="utf-8").splitlines():
        if line.startswith("#"):
            in_section = "layering" in line.lower()
            continue
        if not in_section:
            continue
        m = ROW.match(line)
        if m:
            rows[m.group(1).strip("/")] = {n.strip("/") for n in NAME.findall(m.group(2))}
    return rows


def strongly_connected(graph: dict[str, set[str]]) -> list[list[str]]:
    """Tarjan's algorithm, iteratively; components of more than one unit."""
    index: dict[str, int] = {}
    low: dict[str, int] = {}
    on_stack: set[str] = set()
    stack: list[str] = []
    found: list[list[str]] = []
    counter = 0
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def check(src: Path, readme: Path, show_graph: bool) -> list[str]:
    graph = read_graph(src)
    table = read_table(readme) if readme.is_file() else {}
    problems: list[str] = []
    if not table:
        problems.append(f"{readme}: no layering table found")

    for component in strongly_connected(graph):
        folders = sorted({folder_of(u) or "(root)" for u in component})
        if len(folders) > 1:
            problems.append(f"include cycle across {', '.join(folders)}: {' -> '.join(component)}")

    if not table:
        return problems

    def part_of(unit: str) -> str:
        return unit if unit in table else folder_of(unit)

    part_edges: dict[str, set[str]] = defaultdict(set)
    for unit in sorted(graph):
        part = part_of(unit)
        if part not in table:
            problems.append(f"{unit}: its part '{part or '(root)'}' has no row in the layering table")
            continue
        for included in sorted(graph[unit]):
            target = part_of(included)
            if target == part:
                continue
            part_edges[part].add(target)
            if target not in table[part] and included not in table[part]:
                problems.append(f"{unit} includes {included}: '{part}' may not include '{target or '(root)'}'")

    for part in sorted(table):
        if not any(part_of(u) == part for u in graph):
            problems.append(f"layering table row '{part}' names nothing in {src}")

    if show_graph:
        for part in sorted(part_edges):
            print(f"{part or '(root)'} -> {', '.join(sorted(p or '(root)' for p in part_edges[part]))}")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = Path(__file__).resolve().parent.parent
    parser.add_argument("--src", type=Path, default=root / "src")
    parser.add_argument("--graph", action="store_true")
    args = parser.parse_args()
    src = args.src.resolve()
    problems = check(src, src / "README.md", args.graph)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"layering check failed: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    print("layering check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
