"""The layering check (scripts/check_layers.py) on small trees: it must find
the faults it exists for, or the `layering` test proves nothing."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "check_layers.py")


def run(files):
    """Writes {path: text} into a fresh tree and runs the check on it."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=30)
        return done.returncode, done.stdout.splitlines()


class FileCircles(unittest.TestCase):
    def test_units_that_include_each_other_are_one_circle_with_its_includes(self):
        # Each .cpp includes only the other's header: no file includes itself,
        # yet the two units form a circle.
        code, lines = run({
            "link/a.h": "#pragma once\n",
            "link/a.cpp": '#include "link/a.h"\n#include "link/b.h"\n',
            "link/b.h": "#pragma once\n",
            "link/b.cpp": '#include "link/b.h"\n\n#include "link/a.h"\n',
        })
        self.assertEqual(code, 1)
        self.assertEqual(lines, [
            "file circle among link/a, link/b: link/a.cpp:2 includes link/b.h, link/b.cpp:3 includes link/a.h",
            "check_layers: 4 files, 0 includes against the layering; 4 files, 1 file circles",
        ])

    def test_a_chain_and_a_unit_including_its_own_header_are_no_circle(self):
        code, lines = run({
            "link/a.h": '#pragma once\n#include "link/b.h"\n',
            "link/a.cpp": '#include "link/a.h"\n',
            "link/b.h": '#pragma once\n#include "c.h"\n',   # beside the file
            "link/c.h": "#pragma once\n#include <vector>\n",
            "tools/t.cpp": '#include "link/a.h"\n#include "missing.h"\n',
        })
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines, ["check_layers: 4 files, 0 includes against the layering; 5 files, 0 file circles"])

    def test_a_circle_through_a_header_beside_the_file_is_found(self):
        code, lines = run({
            "tools/x/p.h": '#pragma once\n#include "q.h"\n',
            "tools/x/q.h": '#pragma once\n#include "p.h"\n',
            "link/a.cpp": "\n",
        })
        self.assertEqual(code, 1)
        self.assertIn("file circle among tools/x/p, tools/x/q: tools/x/p.h:2 includes tools/x/q.h, "
                      "tools/x/q.h:2 includes tools/x/p.h", lines)


class Layers(unittest.TestCase):
    def test_an_include_up_the_layers_is_named(self):
        code, lines = run({
            "protocol/m.h": '#pragma once\n#include "relay/r.h"\n',
            "relay/r.h": "#pragma once\n",
        })
        self.assertEqual(code, 1)
        self.assertEqual(lines[0], "protocol/m.h:2: protocol/m.h (layer protocol) includes relay/r.h "
                                   "(layer relay)")


    def test_state_headers_follow_the_layers_and_only_module_composes_them(self):
        # module/ composes the layers' records; a layer that reached up for
        # another's record, or for the composed one, would undo the split.
        cases = [
            ("link/link_state.h", "relay/relay_state.h", "link", "relay"),
            ("link/link_state.h", "module/load_record.h", "link", "module"),
            ("trace/trace_state.h", "link/link_state.h", "trace", "link"),
            ("catalogue/catalogue_state.h", "link/link_state.h", "catalogue", "link"),
            ("relay/relay_state.h", "module/load_record.h", "relay", "module"),
            ("relay/relay_state.h", "link/link_state.h", "relay", None),
            ("module/load_record.h", "relay/relay_state.h", "module", None),
        ]
        for path, target, layer, target_layer in cases:
            with self.subTest(path=path, target=target):
                code, lines = run({path: '#pragma once\n#include "%s"\n' % target, target: "#pragma once\n"})
                if target_layer is None:
                    self.assertEqual(code, 0, lines)
                else:
                    self.assertEqual(code, 1)
                    self.assertEqual(lines[0], "%s:2: %s (layer %s) includes %s (layer %s)" % (
                        path, path, layer, target, target_layer))


if __name__ == "__main__":
    unittest.main()
