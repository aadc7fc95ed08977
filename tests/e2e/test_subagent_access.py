"""Subagents obey snmpd's access control: the reference subagent and a
Python subagent take REQUESTs only from the module's socket, so a SET sent
straight to them by another user is refused and changes nothing, while
snmpd's own SETs go through; zubx-probe --as-module asks them from the
module's port once snmpd is stopped, and only as root."""

import os
import re
import subprocess
import sys
import unittest

import zubx_harness as h

h.enter_namespace()

NOBODY = h.NOBODY
REF_SUBMIB, REF_PORT = 22, h.BASE_PORT + 1
PY_SUBMIB, PY_PORT = 30, h.BASE_PORT + 2
REF_VALUES = '22.1.0 INTEGER 42 ro\n22.9.0 DisplayString "front panel" rw\n'
DEFINITIONS = ("demoInteger 22.1 INTEGER read-only\ndemoLabel 22.9 DisplayString read-write\n"
               "pyLabel 30.9 DisplayString read-write\n")

PY_SCRIPT = r'''
import sys
sys.path.insert(0, %(python_dir)r)
import zubx_subagent as zs


def log(line):
    sys.stderr.write(line + "\n")
    sys.stderr.flush()


handler = zs.DictHandler(%(submib)d, {"9.0": zs.string("python panel")}, writable={"9.0"}, log=log)
sys.exit(zs.serve(handler, %(submib)d, %(port)d, name="access-python", log=log))
'''


def instance(submib, obj):
    return "%s.%d.%s.0" % (h.ENTERPRISE, submib, obj)


def register_line(submib, port, name):
    return re.compile(r"^zubX: subMIB %2d will be sent on port %d to %s$" % (submib, port, re.escape(name)), re.M)


def refused(why):
    """A refusal line of either subagent; it may count the ones left out."""
    return re.compile(r"^refused: REQUEST from 127\.0\.0\.1:\d+%s( \(\d+ more refused\))?$" % why, re.M)


NOT_THE_MODULE = refused(re.escape(", not the module's port %d" % h.BASE_PORT))
NOT_A_MODULE_USER = refused(re.escape(": a socket of uid %d, not a module user" % NOBODY))


root_mode = h.root_mode


def probe(*args, user=None):
    argv = [h.BIN("zubx-probe")] + [str(a) for a in args]
    if user is not None:
        argv = ["setpriv", "--reuid", str(user), "--regid", str(user), "--clear-groups", "--"] + argv
    return subprocess.run(argv, capture_output=True, text=True, timeout=60)


def start_subagents(agent):
    ref = h.Subagent(REF_SUBMIB, REF_PORT, REF_VALUES)
    agent.wait_log(register_line(REF_SUBMIB, REF_PORT, "zubx-subagent"))
    script = h.write_file(h.scratch_path("access_subagent.py"), PY_SCRIPT % {
        "python_dir": os.path.join(h.SOURCE, "python"), "submib": PY_SUBMIB, "port": PY_PORT})
    py = h.Process([sys.executable, script], log=h.scratch_path("access-python.out"))
    agent.wait_log(register_line(PY_SUBMIB, PY_PORT, "access-python"))
    return ref, py


# (name, port, object, value as the subagent holds it)
SUBAGENTS = (("reference", REF_PORT, instance(REF_SUBMIB, "9"), '"front panel"'),
             ("python", PY_PORT, instance(PY_SUBMIB, "9"), '"python panel"'))


@unittest.skipUnless(root_mode(), "the tests run in a user namespace: no other user can be taken")
class StraightToTheSubagent(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        h.write_file(h.PRIMARY_MIBDEF, DEFINITIONS)
        h.remove_file(h.CATALOGUE)
        cls.agent = h.Snmpd().start()
        cls.addClassCleanup(cls.agent.stop)
        cls.ref, cls.py = start_subagents(cls.agent)
        cls.addClassCleanup(cls.ref.stop)
        cls.addClassCleanup(cls.py.stop)

    def tearDown(self):
        self.agent.assert_serving()
        self.assertTrue(self.ref.alive() and self.py.alive(), self.ref.output() + self.py.output())

    # The fault guarded: `zubx-probe set 25376 22.9.0 s "set by nobody"`, run
    # as nobody, was committed by the reference subagent, which rewrote its
    # values file. The subagents' sockets are connected to the module's port,
    # so the kernel turns the probe away at once and the subagent never sees it.
    def test_a_set_by_another_user_is_refused_and_snmpds_own_still_commits(self):
        original = h.read_file(self.ref.values_path)
        for (name, port, oid, value), sub in zip(SUBAGENTS, (self.ref, self.py)):
            with self.subTest(subagent=name):
                r = probe("--timeout-ms", 300, "set", port, oid, "s", "set by nobody", user=NOBODY)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (
                    1, "", "zubx-probe: nothing listens on 127.0.0.1:%d: Connection refused (errno=111); a subagent "
                           "hears only the module's port (see --as-module)\n" % port))
                self.assertNotIn("request op=RESERVE1", sub.output())
                self.assertIsNone(NOT_THE_MODULE.search(sub.output()), sub.output())
                got = self.agent.get(oid)
                self.assertEqual(got.varbinds(), [("." + oid, "STRING", value)], got)
        self.assertEqual(h.read_file(self.ref.values_path), original)
        # The module's socket is the module users': snmpd's SET is taken.
        r = self.agent.set(instance(REF_SUBMIB, "9"), "s", "set by snmpd")
        self.assertTrue(r.ok, r)
        self.assertIn('"set by snmpd"', h.read_file(self.ref.values_path))
        self.assertTrue(self.agent.set(instance(REF_SUBMIB, "9"), "s", "front panel").ok)

    def test_as_module_says_the_port_is_held_while_snmpd_runs(self):
        r = probe("--as-module", "get", REF_PORT, instance(REF_SUBMIB, "1"))
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        self.assertEqual(r.stderr, "zubx-probe: bind 127.0.0.1:%d: Address already in use (errno=98): the module's "
                                   "port is held (snmpd still running?)\n" % h.BASE_PORT)


@unittest.skipUnless(root_mode(), "the tests run in a user namespace: no other user can be taken")
class SnmpdStopped(unittest.TestCase):
    # With snmpd stopped its port is free for anyone: the subagents look at
    # who holds it, not only at the port.
    def test_as_module_is_answered_as_root_and_refused_as_another_user(self):
        h.write_file(h.PRIMARY_MIBDEF, DEFINITIONS)
        h.remove_file(h.CATALOGUE)
        agent = h.Snmpd().start()
        self.addCleanup(agent.stop)
        ref, py = start_subagents(agent)
        self.addCleanup(ref.stop)
        self.addCleanup(py.stop)
        agent.stop()
        h.wait_until(lambda: not h.udp_port_bound(h.BASE_PORT), 10, "the module's port freed")
        original = h.read_file(ref.values_path)
        for (name, port, oid, value), sub in zip(SUBAGENTS, (ref, py)):
            with self.subTest(subagent=name, user="nobody"):
                sub.repeat_until_output(lambda: probe("--as-module", "--timeout-ms", 300, "set", port, oid, "s",
                                                      "set by nobody", user=NOBODY), NOT_A_MODULE_USER)
                self.assertNotIn("request op=RESERVE1", sub.output())
            with self.subTest(subagent=name, user="root"):
                r = probe("--as-module", "get", port, oid)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "%s = STRING: %s\n" % (oid, value), ""))
        self.assertEqual(h.read_file(ref.values_path), original)
        oid = instance(REF_SUBMIB, "9")
        r = probe("--as-module", "set", REF_PORT, oid, "s", "set by root")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(r.stdout, "RESERVE1: noError\nRESERVE2: noError\nACTION: noError\nCOMMIT: noError\n"
                                   '%s = STRING: "set by root"\n' % oid)
        self.assertIn('"set by root"', h.read_file(ref.values_path))


if __name__ == "__main__":
    unittest.main()
