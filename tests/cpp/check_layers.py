"""Checks that the sources' includes run down the layers and never in a circle.

Each directory of src/ is a layer, and a file includes only files of its own
layer or of the layers below it: the engine knows nothing of the tiles that
drive it, the tiles nothing of the C++ library or the Python binding built on
them. Within the sources no header includes, through any chain, the file
that includes it. A new directory must be placed in LAYERS, so that nobody
adds one without saying where it stands.

Usage: check_layers.py SOURCE_DIRECTORY
"""

from __future__ import annotations

import pathlib
import re
import sys

# From the bottom up.
LAYERS = ["dispatch", "platform", "errors", "random", "engine", "tiles", "cxx", "lib"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SUFFIXES = {".hpp", ".cpp", ".h", ".c"}


def layer_of(source: pathlib.Path, root: pathlib.Path) -> str:
    return source.relative_to(root).parts[0]


def resolve(name: str, including: pathlib.Path, root: pathlib.Path) -> pathlib.Path | None:
    """The file of src/ that an include names: from src/, or beside the file."""
    for candidate in (root / name, including.parent / name):
        if candidate.is_file():
            return candidate.resolve()
    return None


def faults(root: pathlib.Path) -> list[str]:
    root = root.resolve()
    found: list[str] = []
    graph: dict[pathlib.Path, list[pathlib.Path]] = {}
    for source in sorted(p for p in root.rglob("*") if p.suffix in SUFFIXES and p.is_file()):
        source = source.resolve()
        layer = layer_of(source, root)
        if layer not in LAYERS:
            found.append(f"{source.relative_to(root)}: directory {layer!r} is in no layer")
            continue
        graph[source] = []
        for name in INCLUDE.findall(source.read_text(encoding="utf-8")):
            target = resolve(name, source, root)
            if target is None:
                continue  # generated, or outside src/
            graph[source].append(target)
            if LAYERS.index(layer_of(target, root)) > LAYERS.index(layer):
                found.append(f"{source.relative_to(root)} includes {target.relative_to(root)}, a layer above it")
    # A circle is a back edge of a depth-first walk.
    state: dict[pathlib.Path, int] = {}
    for start in graph:
        if start in state:
            continue
        stack = [(start, iter(graph.get(start, [])))]
        path = [start]
        state[start] = 1
        while stack:
            node, edges = stack[-1]
            target = next(edges, None)
            if target is None:
                stack.pop()
                path.pop()
                state[node] = 2
            elif state.get(target) == 1:
                circle = path[path.index(target):] + [target]
                found.append("includes in a circle: " + " -> ".join(str(p.relative_to(root)) for p in circle))
            elif target not in state:
                state[target] = 1
                path.append(target)
                stack.append((target, iter(graph.get(target, []))))
    return found


def main() -> int:
    found = faults(pathlib.Path(sys.argv[1]))
    for fault in found:
        print(fault)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
