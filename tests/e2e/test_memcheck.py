"""The real snmpd under valgrind memcheck with the module loaded: a walk and a
SET through a reference subagent, an unload and a reload, then shutdown.
No memcheck error and no definitely lost block may be the module's."""

import os
import re
import unittest

import zubx_harness as h

h.enter_namespace()

MIBDEF = "".join("m%d 22.%d %s %s\n" % (i, i, t, a) for i, (t, a) in enumerate(
    [("INTEGER", "read-only"), ("DisplayString", "read-write"), ("Counter", "read-only"),
     ("ObjectID", "read-write"), ("IpAddress", "read-only")], start=1))
VALUES = ("22.1.0 INTEGER -5\n"
          "22.2.0 DisplayString \"memcheck\"\n"
          "22.3.0 Counter32 7\n"
          "22.4.0 ObjectID 1.3.6.1.4.1.749.22\n"
          "22.5.0 IpAddress 10.1.2.3\n")
# Frames of ours in a valgrind stack: the module's file name, or one of its
# source files (valgrind names a frame by its file's base name and line).
SOURCES = sorted(name for folder in ("common", "trace", "module", "catalogue", "link", "protocol", "relay")
                 for name in os.listdir(os.path.join(h.SOURCE, folder)) if name.endswith(".cpp"))
OURS = re.compile(r"libzubX64\.so\.1|\((?:%s):\d+\)" % "|".join(re.escape(n) for n in SOURCES))


def valgrind_blocks(text):
    """The log's messages, one per block of "==pid==" lines."""
    blocks, current = [], []
    for line in text.splitlines():
        body = re.sub(r"^==\d+== ?", "", line)
        if body.strip():
            current.append(body)
        elif current:
            blocks.append("\n".join(current))
            current = []
    if current:
        blocks.append("\n".join(current))
    return blocks


class UnderMemcheck(unittest.TestCase):
    def setUp(self):
        # The sanitizer run binds a wrapper script over snmpd; ASan and
        # memcheck do not mix, and that run checks memory its own way.
        with open(h.SNMPD, "rb") as f:
            if f.read(2) == b"#!":
                self.skipTest("snmpd is wrapped for the sanitizer run")

    def test_walk_set_and_reload_leave_no_error_or_leak_of_ours(self):
        h.write_file(h.PRIMARY_MIBDEF, MIBDEF)
        report = h.scratch_path("memcheck.log")
        wrapper = h.scratch_path("snmpd-memcheck")
        # --keep-debuginfo: the module is unmapped by the unload and at exit,
        # and its frames must still be named in the leak report.
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite "
                    "--keep-debuginfo=yes --num-callers=30 --log-file=%s %s \"$@\"\n" % (report, h.SNMPD))
        os.chmod(wrapper, 0o755)
        agent = h.Snmpd(debug_tokens="")
        agent.argv[0] = wrapper
        agent.start(timeout=180)
        try:
            sub = h.Subagent(22, h.BASE_PORT + 1, VALUES, name="memcheck")
            self.addCleanup(sub.stop)
            agent.wait_log("zubX: subMIB 22 will be sent on port %d to memcheck" % (h.BASE_PORT + 1), timeout=60)

            walk = agent.walk(h.ENTERPRISE, timeout=10)
            self.assertEqual(len([v for v in walk.varbinds() if v[0].startswith("." + h.ENTERPRISE)]), 5, walk)
            for oid, type_char, value in (("22.2.0", "s", "checked"), ("22.4.0", "o", ".1.3.6.1.4.1.749.22.4")):
                r = agent.set("%s.%s" % (h.ENTERPRISE, oid), type_char, value, timeout=10)
                self.assertTrue(r.ok, r)
            self.assertIn("checked", agent.get("%s.22.2.0" % h.ENTERPRISE, timeout=10).out)

            agent.dlmod_unload()
            agent.dlmod_load()
            agent.wait_log("zubX: subMIB 22 will be sent on port %d to memcheck" % (h.BASE_PORT + 1),
                           timeout=60, count=2)
            walk = agent.walk(h.ENTERPRISE, timeout=10)
            self.assertEqual(len([v for v in walk.varbinds() if v[0].startswith("." + h.ENTERPRISE)]), 5, walk)
            agent.assert_serving()
        finally:
            agent.stop(timeout=120)

        text = h.read_file(report)
        self.assertIn("ERROR SUMMARY", text, text[-3000:])
        ours = [b for b in valgrind_blocks(text) if OURS.search(b)
                and ("definitely lost" in b or not b.startswith(("HEAP SUMMARY", "LEAK SUMMARY")))]
        ours = [b for b in ours if not b.startswith(("Command:", "Memcheck", "Copyright", "Using Valgrind"))]
        self.assertEqual(ours, [], "\n\n".join(ours)[:6000])


if __name__ == "__main__":
    unittest.main()
