#!/usr/bin/env python3
"""Fails on an #include that runs against the layering of the module core:

    protocol <- common <- trace <- link <- relay
                               trace <- catalogue
                               everything <- module (the entry points)

A file may include its own layer and the layers below it; link and
catalogue know nothing of each other, and neither knows relay or module.
The subagent library sees only the link protocol and itself. The settings
library (zubconf/) is a separate library below everything.

Within the layers, no files may include each other in a circle. A header
and the source file of the same name are one unit (dispatch.h with
dispatch.cpp): a circle of units, say dispatch.cpp including exchange.h and
exchange.cpp including dispatch.h, is reported with the includes that close
it, in every C++ file of the tree (tools, subagents and tests too).

usage: scripts/check_layers.py [ROOT]     (exit 1 and one line per fault)
"""
import os
import re
import sys

# Layer of a path: the longest matching folder prefix wins.
LAYERS = {
    "protocol": {"protocol"},
    "zubconf": {"zubconf"},
    "common": {"protocol", "common"},
    "trace": {"protocol", "common", "trace"},
    "link": {"protocol", "zubconf", "common", "trace", "link"},
    "catalogue": {"protocol", "common", "trace", "catalogue"},
    "relay": {"protocol", "common", "trace", "link", "relay"},
    "module": {"protocol", "zubconf", "common", "trace", "link", "catalogue", "relay", "module"},
    "subagent/lib": {"protocol", "subagent/lib"},
}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.M)


def layer_of(path):
    best = None
    for layer in LAYERS:
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def source_files(root):
    """Every .h and .cpp under `root` (relative paths), build trees and
    hidden folders left out."""
    found = []
    for dirpath, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and
                         not os.path.exists(os.path.join(dirpath, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                found.append(os.path.relpath(os.path.join(dirpath, name), root))
    return found


def unit_of(path):
    """A header and the source file of the same name are one unit."""
    return os.path.splitext(path)[0]


def include_graph(root, files):
    """{unit: {included unit: (file, line, included file)}}: the first
    include that makes each edge. An include is looked up beside the file,
    then from the root; one that names no file of the tree is no edge."""
    known = set(files)
    graph = {}
    for path in files:
        with open(os.path.join(root, path), errors="replace") as f:
            text = f.read()
        edges = graph.setdefault(unit_of(path), {})
        for m in INCLUDE.finditer(text):
            target = None
            for candidate in (os.path.normpath(os.path.join(os.path.dirname(path), m.group(1))),
                              os.path.normpath(m.group(1))):
                if candidate in known:
                    target = candidate
                    break
            if target is None or unit_of(target) == unit_of(path):
                continue
            line = text.count("\n", 0, m.start()) + 1
            edges.setdefault(unit_of(target), (path, line, target))
    return graph


def circles(graph):
    """Per strongly connected group of two or more units: its units, and one
    circle through them as the includes (file, line, included file) that
    make it."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def connect(start):
        # Tarjan's algorithm, iterative: include chains can be long.
        work = [(start, iter(sorted(graph.get(start, {}))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for nxt in successors:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph.get(nxt, {})))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(set(group))

    for unit in sorted(graph):
        if unit not in index:
            connect(unit)

    found = []
    for group in groups:
        # The shortest way back to the group's first unit, by breadth.
        first = min(group)
        paths = {first: []}
        queue = [first]
        closing = None
        while queue and closing is None:
            node = queue.pop(0)
            for nxt in sorted(graph.get(node, {})):
                if nxt not in group:
                    continue
                step = paths[node] + [graph[node][nxt]]
                if nxt == first:
                    closing = step
                    break
                if nxt not in paths:
                    paths[nxt] = step
                    queue.append(nxt)
        found.append((sorted(group), closing))
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    checked = 0
    for layer in LAYERS:
        folder = os.path.join(root, layer)
        for dirpath, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                own = layer_of(path)
                if own != layer:
                    continue  # a deeper layer's file, checked under that layer
                checked += 1
                with open(os.path.join(root, path), errors="replace") as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    target = m.group(1)
                    target_layer = layer_of(target)
                    if target_layer is None:
                        continue  # not a layered folder (a system or third-party header)
                    if target_layer not in LAYERS[own]:
                        line = text.count("\n", 0, m.start()) + 1
                        faults.append("%s:%d: %s (layer %s) includes %s (layer %s)" % (
                            path, line, path, own, target, target_layer))
    files = source_files(root)
    found = circles(include_graph(root, files))
    for units, circle in found:
        faults.append("file circle among %s: %s" % (
            ", ".join(units), ", ".join("%s:%d includes %s" % step for step in circle)))
    for fault in faults:
        print(fault)
    if not checked:
        print("check_layers: no source found under %s" % root)
        return 1
    print("check_layers: %d files, %d includes against the layering; %d files, %d file circles" % (
        checked, len(faults) - len(found), len(files), len(found)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
