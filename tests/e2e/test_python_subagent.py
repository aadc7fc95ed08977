"""Python subagents (python/zubx/subagent.py) through the real snmpd and
module: the short example and a subagent with every value type, both
started as real processes; walks, GETs and SETs from Net-SNMP's clients,
registration again on every COLD_START, DISCONNECT on SIGTERM and SIGINT."""

import os
import re
import signal
import socket
import subprocess
import sys
import unittest

import zubx_harness as h

h.enter_namespace()

PYTHON_DIR = os.path.join(h.SOURCE, "python")
EXAMPLE = os.path.join(PYTHON_DIR, "examples", "hello_subagent.py")

# The example serves subMIB 30 here; a second copy serves 32 for the stop
# tests. (object below the arc, mibdef type, access, type and value as
# snmpget -On prints them). 1 is read-write in the definitions but not in
# the example's table, so the subagent refuses it, not snmpd.
HELLO = [
    ("1", "DisplayString", "read-write", "STRING", '"hello from Python"'),
    ("2", "INTEGER", "read-write", "INTEGER", "42"),
    ("3", "Counter", "read-only", "Counter32", "7"),
    ("4", "IpAddress", "read-only", "IpAddress", "192.0.2.1"),
]
HELLO_SUBMIB, HELLO_PORT = 30, h.BASE_PORT + 1
STOP_SUBMIB, STOP_PORT = 32, h.BASE_PORT + 3

# A subagent on subMIB 31 with a value of every helper, built on the module
# as a user would write one.
TYPED_SUBMIB, TYPED_PORT = 31, h.BASE_PORT + 2
TYPED = [
    ("1", "Gauge", "read-write", "Gauge32", "4000000000"),
    ("2", "Timeticks", "read-write", "Timeticks", "(360000) 1:00:00.00"),
    ("3", "ObjectID", "read-write", "OID", ".1.3.6.1.4.1.749.31.4294967295"),
    ("4", "OctetString", "read-write", "Hex-STRING", "00 01 FE FF "),
    ("5", "IpAddress", "read-write", "IpAddress", "10.0.0.1"),
    ("6", "INTEGER", "read-only", "INTEGER", "-1000"),
    ("7", "INTEGER", "read-only", "INTEGER", "7"),       # its get() raises
    ("8", "INTEGER", "read-write", "INTEGER", "8"),      # refuses ACTION
    ("9", "Timeticks", "read-only", "Timeticks", "(0) 0:00:00.00"),
]
TYPED_SCRIPT = r'''
import struct, sys
sys.path.insert(0, %(python_dir)r)
import zubx_link
import zubx_subagent as zs


class Typed(zs.DictHandler):
    def get(self, oid):
        if oid[-2] == 7:
            raise RuntimeError("object 7 is broken")
        return super().get(oid)

    def set(self, phase, oid, value):
        if phase is zs.ACTION and oid[-2] == 8:
            return False  # snmpd answers with an error and sends UNDO
        return super().set(phase, oid, value)


def log(line):
    sys.stderr.write(line + "\n")
    sys.stderr.flush()


objects = {
    "1.0": zs.gauge(4000000000), "2.0": zs.timeticks(360000),
    "3.0": zs.object_id("1.3.6.1.4.1.749.31.4294967295"), "4.0": zs.octets(b"\x00\x01\xfe\xff"),
    "5.0": zs.ipaddress("10.0.0.1"),
    "6.0": zs.Value(zubx_link.VT_INTEGER_DATA, data=struct.pack("<i", -1000)),
    "7.0": zs.integer(7), "8.0": zs.integer(8), "9.0": zs.timeticks(0),
}
handler = Typed(%(submib)d, objects, writable={"1.0", "2.0", "3.0", "4.0", "5.0", "8.0"}, log=log)
sys.exit(zs.serve(handler, %(submib)d, %(port)d, name="typed-python", log=log))
'''


def instance(submib, obj):
    return "%s.%d.%s.0" % (h.ENTERPRISE, submib, obj)


def numeric(oid):
    return "." + oid.lstrip(".")


def expected_varbinds(submib, objects):
    return [(numeric(instance(submib, o[0])), o[3], o[4]) for o in objects]


def write_definitions():
    lines = []
    for submib, objects in ((HELLO_SUBMIB, HELLO), (TYPED_SUBMIB, TYPED), (STOP_SUBMIB, HELLO)):
        lines += ["py%dx%s %d.%s %s %s\n" % (submib, o, submib, o, t, a) for o, t, a, *_ in objects]
    h.write_file(h.PRIMARY_MIBDEF, "".join(lines))
    h.remove_file(h.CATALOGUE)


def register_line(submib, port, name):
    return re.compile(r"^zubX: subMIB %2d will be sent on port %d to %s$" % (submib, port, re.escape(name)), re.M)


def disconnect_line(submib):
    return re.compile(r"^zubX: subMIB %d handler has disconnected$" % submib, re.M)


def start_example(agent, submib, port, registers=1):
    sub = h.Process([sys.executable, EXAMPLE, submib, port], log=h.scratch_path("hello-%d.out" % submib))
    agent.wait_log(register_line(submib, port, "hello-python"), count=registers)
    return sub


def operations(sub, oid, since=0):
    """The operations of the REQUESTs the subagent logged for `oid`, after
    its first `since` output lines."""
    ops = []
    for line in sub.output().splitlines()[since:]:
        m = re.fullmatch(r"request op=(\S+) oid=(\S+)", line)
        if m and m.group(2) == oid:
            ops.append(m.group(1))
    return ops


class PythonSubagents(unittest.TestCase):
    """snmpd with the module, the example on subMIB 30 and the typed
    subagent on 31, shared by the tests; each ends with snmpd serving."""

    @classmethod
    def setUpClass(cls):
        write_definitions()
        cls.agent = h.Snmpd().start()
        cls.addClassCleanup(cls.agent.stop)
        cls.hello = start_example(cls.agent, HELLO_SUBMIB, HELLO_PORT)
        cls.addClassCleanup(cls.hello.stop)
        script = h.write_file(h.scratch_path("typed_subagent.py"), TYPED_SCRIPT % {
            "python_dir": PYTHON_DIR, "submib": TYPED_SUBMIB, "port": TYPED_PORT})
        cls.typed = h.Process([sys.executable, script], log=h.scratch_path("typed.out"))
        cls.addClassCleanup(cls.typed.stop)
        cls.agent.wait_log(register_line(TYPED_SUBMIB, TYPED_PORT, "typed-python"))

    def tearDown(self):
        self.agent.assert_serving()
        for sub in (self.hello, self.typed):
            self.assertTrue(sub.alive(), sub.output())

    def explain(self, result="", sub=None):
        text = "%s\n----- snmpd log -----\n%s" % (result, self.agent.log()[-4000:])
        if sub is not None:
            text += "\n----- subagent output -----\n%s" % sub.output()[-4000:]
        return text

    def assert_varbind(self, result, submib, obj, snmp_type, value, sub=None):
        self.assertTrue(result.ok, self.explain(result, sub))
        self.assertEqual(result.varbinds(), [(numeric(instance(submib, obj)), snmp_type, value)],
                         self.explain(result, sub))

    def test_walk_gives_exactly_the_subagents_objects_in_order(self):
        for submib, objects, sub in ((HELLO_SUBMIB, HELLO, self.hello), (TYPED_SUBMIB, TYPED, self.typed)):
            for bulk in (False, True):
                with self.subTest(submib=submib, bulk=bulk):
                    r = self.agent.walk("%s.%d" % (h.ENTERPRISE, submib), bulk=bulk)
                    self.assertTrue(r.ok, self.explain(r, sub))
                    self.assertEqual(r.varbinds(), expected_varbinds(submib, objects), self.explain(r, sub))

    def test_get_gives_each_value_with_its_type(self):
        for submib, objects, sub in ((HELLO_SUBMIB, HELLO, self.hello), (TYPED_SUBMIB, TYPED, self.typed)):
            oids = [instance(submib, o[0]) for o in objects if o[0] != "7" or submib != TYPED_SUBMIB]
            with self.subTest(submib=submib):
                r = self.agent.get(*oids)
                self.assertTrue(r.ok, self.explain(r, sub))
                self.assertEqual(r.varbinds(), [b for b in expected_varbinds(submib, objects) if b[0] in
                                                map(numeric, oids)], self.explain(r, sub))

    def test_a_handler_that_raises_gives_no_object_and_the_subagent_goes_on(self):
        r = self.agent.get(instance(TYPED_SUBMIB, "7"))
        self.assertIn("No Such Instance", r.out, self.explain(r, self.typed))
        self.typed.wait_output("handler failed on GET %s: RuntimeError: object 7 is broken"
                               % instance(TYPED_SUBMIB, "7"))
        self.assert_varbind(self.agent.get(instance(TYPED_SUBMIB, "6")), TYPED_SUBMIB, "6", "INTEGER", "-1000")

    def test_set_goes_through_every_phase_and_a_get_shows_the_new_value(self):
        oid = instance(HELLO_SUBMIB, "2")
        for value in ("-7", "42"):  # and back, for the other tests
            with self.subTest(value=value):
                since = len(self.hello.output().splitlines())
                r = self.agent.set(oid, "i", value)
                self.assertTrue(r.ok, self.explain(r, self.hello))
                self.assertEqual(operations(self.hello, oid, since), ["GET", "RESERVE1", "RESERVE2", "ACTION",
                                                                      "COMMIT"], self.hello.output())
                self.assert_varbind(self.agent.get(oid), HELLO_SUBMIB, "2", "INTEGER", value)

    def test_set_of_each_type_reaches_the_handler_and_reads_back(self):
        # (object, snmpset type, value, read back as)
        sets = [
            ("1", "u", "17", ("Gauge32", "17")),
            ("2", "t", "12345", ("Timeticks", "(12345) 0:02:03.45")),
            ("3", "o", ".1.3.6.1.4.1.749.31.7.4294967295", ("OID", ".1.3.6.1.4.1.749.31.7.4294967295")),
            ("4", "x", "DEADBEEF", ("Hex-STRING", "DE AD BE EF ")),
            ("5", "a", "192.0.2.99", ("IpAddress", "192.0.2.99")),
        ]
        restore = [("1", "u", "4000000000"), ("2", "t", "360000"), ("3", "o", TYPED[2][4]), ("4", "x", "0001FEFF"),
                   ("5", "a", "10.0.0.1")]
        for obj, type_char, value, (snmp_type, printed) in sets:
            with self.subTest(obj=obj):
                r = self.agent.set(instance(TYPED_SUBMIB, obj), type_char, value)
                self.assertTrue(r.ok, self.explain(r, self.typed))
                self.assert_varbind(self.agent.get(instance(TYPED_SUBMIB, obj)), TYPED_SUBMIB, obj, snmp_type,
                                    printed, self.typed)
        for obj, type_char, value in restore:
            self.assertTrue(self.agent.set(instance(TYPED_SUBMIB, obj), type_char, value).ok)

    def test_refused_sets_give_an_error_and_change_nothing(self):
        # (subagent, submib, object, snmpset type, value, the phases it saw,
        #  refusal it logged or None, value afterwards, the error status)
        cases = [
            # Read-only in the example's table, read-write in the definitions:
            # DictHandler names the error (it gave resourceUnavailable).
            (self.hello, HELLO_SUBMIB, "1", "s", "changed", ["GET", "RESERVE1", "FREE"], None,
             ("STRING", '"hello from Python"'), "notWritable"),
            # A string for an INTEGER: the module refuses it by the object's
            # registered type before any write phase reaches the subagent.
            (self.hello, HELLO_SUBMIB, "2", "s", "seven", ["GET"], None, ("INTEGER", "42"), "wrongType"),
            # ACTION refused: snmpd undoes the SET.
            (self.typed, TYPED_SUBMIB, "8", "i", "80", ["GET", "RESERVE1", "RESERVE2", "ACTION", "UNDO"], None,
             ("INTEGER", "8"), "resourceUnavailable"),
            (self.typed, TYPED_SUBMIB, "1", "s", "text", ["GET"], None, ("Gauge32", "4000000000"), "wrongType"),
        ]
        for sub, submib, obj, type_char, value, phases, refusal, (snmp_type, printed), reason in cases:
            with self.subTest(submib=submib, obj=obj, value=value):
                oid = instance(submib, obj)
                since = len(sub.output().splitlines())
                r = self.agent.set(oid, type_char, value)
                self.assertFalse(r.ok, self.explain(r, sub))
                # An empty answer in RESERVE1 or ACTION (RelayWrite), or the
                # module's own type check.
                self.assertIn("Reason: " + reason, r.err, self.explain(r, sub))
                self.assertIn("Failed object: %s" % numeric(oid), r.err, self.explain(r, sub))
                self.assertEqual(operations(sub, oid, since), phases, sub.output())
                if refusal:
                    sub.wait_output(refusal)
                self.assert_varbind(self.agent.get(oid), submib, obj, snmp_type, printed, sub)

    # Before the sender check a COLD_START was taken from anyone; a REQUEST
    # from another port never was. The subagent's socket is connected to the
    # module's port now, so the kernel turns such datagrams away at once: the
    # stranger's own connected socket is told so (ECONNREFUSED).
    def test_requests_and_cold_starts_not_from_the_module_never_reach_it(self):
        line = register_line(HELLO_SUBMIB, HELLO_PORT, "hello-python")
        before = self.agent.count_log(line)
        output = self.hello.output()
        for command, datagram in (
                ("REQUEST", h.pack_message(command=h.REQUEST, port=HELLO_PORT, operation=h.OP_GET,
                                           oid=instance(HELLO_SUBMIB, "2"))),
                ("COLD_START", h.pack_message(command=h.COLD_START, port=HELLO_PORT))):
            with self.subTest(command=command), socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stranger:
                stranger.settimeout(10)
                stranger.connect(("127.0.0.1", HELLO_PORT))
                stranger.send(datagram)
                with self.assertRaises(ConnectionRefusedError):
                    stranger.recv(65536)
        # Served as before, with no line, no REGISTER and no cold_start since.
        self.assert_varbind(self.agent.get(instance(HELLO_SUBMIB, "3")), HELLO_SUBMIB, "3", "Counter32", "7")
        self.assertEqual(self.agent.count_log(line), before)
        self.assertEqual(self.hello.output()[len(output):].count("refused"), 0, self.hello.output())
        self.assertEqual(self.hello.output().count("cold_start"), output.count("cold_start"))


class Reload(unittest.TestCase):
    def test_each_reload_cold_starts_the_subagent_and_it_serves_again(self):
        # Every load maps the module anew, so each SIGHUP sends cold starts
        # and empties the module's table: only a subagent that registers
        # again is served after it.
        write_definitions()
        with h.Snmpd() as agent:
            sub = start_example(agent, HELLO_SUBMIB, HELLO_PORT)
            self.addCleanup(sub.stop)
            for loads in (2, 3):
                with self.subTest(loads=loads):
                    agent.sighup()
                    agent.wait_log(register_line(HELLO_SUBMIB, HELLO_PORT, "hello-python"), count=loads)
                    sub.wait_output("cold_start", count=loads - 1)
                    r = agent.walk("%s.%d" % (h.ENTERPRISE, HELLO_SUBMIB))
                    self.assertEqual(r.varbinds(), expected_varbinds(HELLO_SUBMIB, HELLO), r)
            agent.assert_serving()


class Stop(unittest.TestCase):
    def test_sigterm_and_sigint_send_disconnect(self):
        write_definitions()
        with h.Snmpd() as agent:
            for n, sig in enumerate((signal.SIGTERM, signal.SIGINT), start=1):
                with self.subTest(signal=sig.name):
                    sub = start_example(agent, STOP_SUBMIB, STOP_PORT, registers=n)
                    self.assertEqual(agent.get(instance(STOP_SUBMIB, "2")).values(),
                                     {numeric(instance(STOP_SUBMIB, "2")): "42"})
                    self.assertEqual(sub.stop(sig), 0, sub.output())
                    agent.wait_log(disconnect_line(STOP_SUBMIB), count=n)
                    self.assertEqual(sub.output().splitlines()[-1], "disconnect submib=%d" % STOP_SUBMIB)
                    # The module's table no longer names it: nothing is asked.
                    with h.UdpPeer(STOP_PORT) as port:
                        r = agent.get(instance(STOP_SUBMIB, "2"))
                        self.assertIn("No Such Instance", r.out, r)
                        self.assertIsNone(port.recv(timeout=0.2))
            agent.assert_serving()


class StartFailures(unittest.TestCase):
    def test_what_keeps_it_from_starting_is_one_line_not_a_traceback(self):
        # The fault guarded: a busy port ended in a raw traceback.
        with h.UdpPeer() as busy:
            cases = (
                # (arguments, exit status, the one line)
                ((30, busy.port), 1, "cannot listen on 127.0.0.1:%d: Address already in use" % busy.port),
                ((30, 70000), 2, "bad argument: port of 70000 outside 0..65535"),
                ((3000000000,), 2, "bad argument: submib of 3000000000 outside -2147483648..2147483647"),
                (("thirty",), 1, "usage: hello_subagent.py [SUBMIB [PORT]]"),
            )
            for args, status, line in cases:
                with self.subTest(args=args):
                    r = subprocess.run([sys.executable, EXAMPLE] + [str(a) for a in args], capture_output=True,
                                       text=True, timeout=60)
                    self.assertEqual((r.returncode, r.stdout, r.stderr), (status, "", line + "\n"))


if __name__ == "__main__":
    unittest.main()
