#!/usr/bin/env python3
"""Fails on an #include that runs against the layering of the module core:

    link/protocol <- common <- trace <- link <- relay
                               trace <- catalogue
                               everything <- module (the entry points)

A file may include its own layer and the layers below it; link and
catalogue know nothing of each other, and neither knows relay or module.
The subagent library sees only the link protocol and itself. The settings
library (zubconf/) is a separate library below everything.

usage: scripts/check_layers.py [ROOT]     (exit 1 and one line per fault)
"""
import os
import re
import sys

# Layer of a path: the longest matching folder prefix wins.
LAYERS = {
    "link/protocol": {"link/protocol"},
    "zubconf": {"zubconf"},
    "common": {"link/protocol", "common"},
    "trace": {"link/protocol", "common", "trace"},
    "link": {"link/protocol", "zubconf", "common", "trace", "link"},
    "catalogue": {"link/protocol", "common", "trace", "catalogue"},
    "relay": {"link/protocol", "common", "trace", "link", "relay"},
    "module": {"link/protocol", "zubconf", "common", "trace", "link", "catalogue", "relay", "module"},
    "subagent/lib": {"link/protocol", "subagent/lib"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    best = None
    for layer in LAYERS:
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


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
    for fault in faults:
        print(fault)
    if not checked:
        print("check_layers: no source found under %s" % root)
        return 1
    print("check_layers: %d files, %d includes against the layering" % (checked, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
