"""The documented subagents run side by side with the sample definitions:
the packaged sample service (packaging/examples/subagent-22.conf), the
second sample subagent (samples/subagent-23.values), the Python example
(python/examples/hello_subagent.py, its defaults) and the C++ example
(subagent/README.md, built against this tree). Each has a subMIB and a port
of its own, each registers, and snmpd answers a GET of each one's object."""

import os
import re
import subprocess
import sys
import unittest

import zubx_harness as h

h.enter_namespace()


def service_settings():
    """(subMIB, port) of the packaged sample service's settings file."""
    text = h.read_file(os.path.join(h.SOURCE, "packaging", "examples", "subagent-22.conf"))
    return (int(re.search(r"(?m)^ZUBX_SUBMIB=(\d+)$", text).group(1)),
            int(re.search(r"(?m)^ZUBX_PORT=(\d+)$", text).group(1)))


def values_command(text):
    """(subMIB, port) of the command line a sample values file shows."""
    m = re.search(r"(?m)^#\s+zubx-subagent --submib (\d+) --port (\d+) ", text)
    return int(m.group(1)), int(m.group(2))


def build_cpp_example():
    """The one example program of subagent/README.md, compiled against the
    library of this build tree; returns its path."""
    readme = h.read_file(os.path.join(h.SOURCE, "subagent", "README.md"))
    (program,) = re.findall(r"```cpp\n(.*?)```", readme, re.S)
    work = h.make_dir(h.scratch_path("cpp-example"))
    source = h.write_file(os.path.join(work, "mysubagent.cpp"), program)
    binary = os.path.join(work, "mysubagent")
    argv = ["g++", "-std=c++20", "-I", h.SOURCE, "-o", binary, source,
            os.path.join(h.BUILD, "subagent", "libzubx_subagent.a"),
            os.path.join(h.BUILD, "protocol", "libzubx_link_protocol.a")]
    cache = h.read_file(os.path.join(h.BUILD, "CMakeCache.txt"))
    if re.search(r"(?m)^ZUBX_SANITIZE:BOOL=(ON|TRUE|1|YES)$", cache):
        argv.append("-fsanitize=address,undefined")  # the library is instrumented
    r = subprocess.run(argv, capture_output=True, text=True, timeout=240)
    if r.returncode:
        raise AssertionError("the C++ example does not build:\n" + r.stderr)
    return binary


class Together(unittest.TestCase):
    def test_the_examples_and_the_sample_subagents_serve_side_by_side(self):
        h.install_samples()
        values = dict(h.sample_values())
        service = service_settings()
        second = values_command(values[23])
        cpp = build_cpp_example()
        agent = h.Snmpd().start()
        self.addCleanup(agent.stop)
        started = [
            ("service", service, "zubx-subagent", "1.0", "INTEGER", "42",
             lambda: h.Subagent(service[0], service[1], values[service[0]])),
            ("second sample", second, "zubx-subagent", "1.0", "INTEGER", "-17",
             lambda: h.Subagent(second[0], second[1], values[second[0]])),
            ("python example", None, "hello-python", "1.0", "STRING", '"hello from Python"',
             lambda: h.Process([sys.executable, os.path.join(h.SOURCE, "python", "examples", "hello_subagent.py")],
                               log=h.scratch_path("hello.out"))),
            ("c++ example", None, "mysubagent", "1.0", "Counter32", "1",
             lambda: h.Process([cpp], log=h.scratch_path("mysubagent.out"))),
        ]
        seen = {}
        for what, where, name, obj, snmp_type, printed, start in started:
            with self.subTest(subagent=what):
                sub = start()
                self.addCleanup(sub.stop)
                m = sub.wait_output(re.compile(r"^register name=\S+ submib=(\d+) port=(\d+) ", re.M))
                submib, port = int(m.group(1)), int(m.group(2))
                if where is not None:
                    self.assertEqual((submib, port), where)
                self.assertNotIn((submib, port), seen.values(), "%s shares a subMIB or port" % what)
                self.assertNotIn(port, [p for _, p in seen.values()], "%s shares a port" % what)
                self.assertNotIn(submib, [s for s, _ in seen.values()], "%s shares a subMIB" % what)
                seen[what] = (submib, port)
                agent.wait_log(re.compile(r"^zubX: subMIB %2d will be sent on port %d to %s$"
                                          % (submib, port, re.escape(name)), re.M))
                oid = "%s.%d.%s" % (h.ENTERPRISE, submib, obj)
                got = agent.get(oid)
                self.assertEqual(got.varbinds(), [("." + oid, snmp_type, printed)], str(got) + sub.output())
        # The definitions of all four, and nothing the linter finds wrong.
        lint = subprocess.run([h.BIN("zubx-lint")], capture_output=True, text=True, timeout=60)
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)
        for submib, _ in seen.values():
            self.assertIn("subMIB %d:" % submib, lint.stdout + lint.stderr)
        agent.assert_serving()


if __name__ == "__main__":
    unittest.main()
