"""Read and write relay through the real snmpd: GET, GETNEXT, walks and SET
from Net-SNMP's clients, answered by reference subagents and by scripted
link peers that misbehave on purpose."""

import os
import struct
import threading
import time
import unittest

import zubx_harness as h

h.enter_namespace()

# The longest the module waits for a subagent's answer (LINK_WAIT_MS).
LINK_WAIT_S = 0.5

# (object below the arc, mibdef type, access, values type, value text,
#  type and value as snmpget -On prints them)
SUB5 = [
    ("5.1", "INTEGER", "read-only", "INTEGER", "-42", "INTEGER", "-42"),
    ("5.2", "DisplayString", "read-only", "STRING", '"hello relay"', "STRING", '"hello relay"'),
    ("5.3", "Counter", "read-only", "COUNTER", "4294967295", "Counter32", "4294967295"),
    ("5.4", "Gauge", "read-only", "GAUGE", "7", "Gauge32", "7"),
    ("5.5", "Timeticks", "read-only", "TIMETICKS", "360000", "Timeticks", "(360000) 1:00:00.00"),
    ("5.6", "IpAddress", "read-only", "IPADDRESS", "192.0.2.17", "IpAddress", "192.0.2.17"),
    ("5.7", "OctetString", "read-only", "OCTETS", "0x0001feff", "Hex-STRING", "00 01 FE FF "),
    ("5.8", "INTEGER", "read-only", "INTEGER_DATA", "1000", "INTEGER", "1000"),
    ("5.9", "ObjectID", "read-only", "OID", "1.3.6.1.4.1.749.5", "OID", ".1.3.6.1.4.1.749.5"),
    ("5.10", "INTEGER", "read-write", "INTEGER", "3", "INTEGER", "3"),
    ("5.11", "DisplayString", "read-write", "STRING", '"front panel"', "STRING", '"front panel"'),
    ("5.12", "OctetString", "read-write", "OCTETS", "0x00", "Hex-STRING", "00 "),
    ("5.13", "IpAddress", "read-write", "IPADDRESS", "10.0.0.1", "IpAddress", "10.0.0.1"),
    ("5.14", "Gauge", "read-write", "GAUGE", "1", "Gauge32", "1"),
    ("5.15", "Timeticks", "read-write", "TIMETICKS", "1", "Timeticks", "(1) 0:00:00.01"),
]
# OBJECT IDENTIFIER values: a RESPONSE's data goes to the host agent
# unchanged, so it holds the OID in the host agent's form (8 bytes a
# component); a SET brings it as 4-byte components. 12.1 is answered by a
# scripted peer with a component above 31 bits, 13.1 is written and read back.
OID_READ = [("12.1", "ObjectID", "read-only")]
OID_WRITE = [("13.1", "ObjectID", "read-write", "OID", "1.3")]
SUB6 = [
    ("6.1", "INTEGER", "read-only", "INTEGER", "61", "INTEGER", "61"),
    ("6.2", "DisplayString", "read-only", "STRING", '"six two"', "STRING", '"six two"'),
]
# Defined, but no subagent ever registers for subMIB 8.
ORPHAN = [("8.1", "INTEGER", "read-only")]
# Served by a subagent that never answers.
SILENT = [("9.%d" % i, "INTEGER", "read-only") for i in range(1, 1001)]
# Served by scripted peers.
SCRIPTED = [("7.1", "INTEGER", "read-write"), ("10.1", "INTEGER", "read-only")]
# Served by a subagent that is killed.
DOOMED = [("11.1", "INTEGER", "read-only")]


def host_oid_bytes(text):
    comps = [int(c) for c in text.strip(".").split(".")]
    return struct.pack("<%dQ" % len(comps), *comps)


def instance(obj):
    return "%s.%s.0" % (h.ENTERPRISE, obj)


def numeric(oid):
    return "." + oid.lstrip(".")


def write_definitions():
    lines = ["relay%s %s %s %s\n" % (o.replace(".", "x"), o, t, a)
             for o, t, a, *_ in SUB5 + SUB6 + ORPHAN + SILENT + SCRIPTED + DOOMED + OID_READ + OID_WRITE]
    h.write_file(h.PRIMARY_MIBDEF, "".join(lines))
    h.remove_file(h.CATALOGUE)


def values_text(objects):
    return "".join("%s.0 %s %s\n" % (o[0], o[3], o[4]) for o in objects)


def registered(agent, submib, port, name, count=1):
    agent.wait_log("zubX: subMIB %2d will be sent on port %d to %s" % (submib, port, name), count=count)


def start_subagent(agent, submib, port, objects, name, extra_args=()):
    sub = h.Subagent(submib, port, values_text(objects), name=name, extra_args=extra_args)
    registered(agent, submib, port, name)
    return sub


def free_subagent_port(first=10):
    """A subagent port (base + 1 to base + 18, the only ports a REGISTER may
    name) that no socket holds, from base + `first` on."""
    for port in range(h.BASE_PORT + first, h.BASE_PORT + 19):
        if not h.udp_port_bound(port):
            return port
    raise AssertionError("no free subagent port from %d on" % (h.BASE_PORT + first))


class ScriptedPeer:
    """A misbehaving subagent played by hand: registers `submib` and answers
    every REQUEST with what `script(request)` returns (bytes, or None for
    silence), from a thread of its own."""

    def __init__(self, agent, submib, script, name="scripted"):
        self.peer = h.UdpPeer(free_subagent_port())
        self.script = script
        self.requests = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        self.peer.send(h.BASE_PORT, h.pack_message(command=h.REGISTER, reg_name=name, reg_port=self.peer.port,
                                                   reg_submib=submib, reg_pid=os.getpid()))
        registered(agent, submib, self.peer.port, name)

    def _run(self):
        deadline = time.monotonic() + 120
        while not self._stop.is_set() and time.monotonic() < deadline:
            data = self.peer.recv(timeout=0.02)
            if data is None:
                continue
            msg = h.unpack_message(data)
            self.requests.append(msg)
            answer = self.script(msg)
            if answer is not None:
                self.peer.send(h.BASE_PORT, answer)

    def close(self):
        self._stop.set()
        self._thread.join(timeout=10)
        self.peer.close()


def response(oid, value_type=h.VT_INTEGER, int_value=0, data=b""):
    return h.pack_message(command=h.RESPONSE, oid=oid, value_type=value_type, int_value=int_value, data=data)


EMPTY_ANSWER = response([0])


class RelayCase(unittest.TestCase):
    """snmpd with the module and the reference subagents for subMIBs 5 and
    6, shared by the tests of a class; each test ends with the agent still
    serving."""

    debug = None

    @classmethod
    def setUpClass(cls):
        write_definitions()
        h.make_dir(h.DEBUG_LOG_DIR)
        cls.agent = h.Snmpd(debug=cls.debug).start()
        cls.addClassCleanup(cls.agent.stop)
        cls.sub5 = start_subagent(cls.agent, 5, h.BASE_PORT + 1, SUB5, "relay-five")
        cls.addClassCleanup(cls.sub5.stop)
        cls.sub6 = start_subagent(cls.agent, 6, h.BASE_PORT + 2, SUB6, "relay-six")
        cls.addClassCleanup(cls.sub6.stop)

    def tearDown(self):
        self.agent.assert_serving()

    def explain(self, result=""):
        """A failure message: the client run and the snmpd log."""
        return "%s\n----- snmpd log -----\n%s" % (result, self.agent.log()[-6000:])

    def assert_varbind(self, result, oid, snmp_type, value):
        self.assertTrue(result.ok, self.explain(result))
        self.assertEqual(result.varbinds(), [(numeric(oid), snmp_type, value)], self.explain(result))

    def assert_nothing_under(self, result, oid):
        prefix = numeric(oid) + "."
        self.assertEqual([v for v in result.varbinds() if v[0].startswith(prefix)], [], self.explain(result))


class Reads(RelayCase):
    def expected(self, obj):
        o, _, _, _, _, snmp_type, printed = obj
        return instance(o), snmp_type, printed

    def test_every_value_type_reads_back_with_its_type_and_value(self):
        for obj in SUB5 + SUB6:
            with self.subTest(obj=obj[0]):
                self.assert_varbind(self.agent.get(instance(obj[0])), *self.expected(obj))

    def test_oid_value_in_host_form_reads_back(self):
        value = ".1.3.6.1.4.1.749.12.4294967295"
        target = instance("12.1").split(".")
        peer = ScriptedPeer(self.agent, 12, lambda req: response(target, h.VT_OBJECT_ID, data=host_oid_bytes(value)))
        self.addCleanup(peer.close)
        self.assert_varbind(self.agent.get(instance("12.1")), instance("12.1"), "OID", value)
        self.assert_varbind(self.agent.getnext("%s.12" % h.ENTERPRISE), instance("12.1"), "OID", value)

    def test_getnext_from_a_definition_gives_its_instance(self):
        for obj in SUB5[:3]:
            with self.subTest(obj=obj[0]):
                self.assert_varbind(self.agent.getnext("%s.%s" % (h.ENTERPRISE, obj[0])), *self.expected(obj))

    def test_walk_across_two_subagents_returns_exactly_their_objects_in_order(self):
        expected = [self.expected(obj) for obj in SUB5 + SUB6]
        expected = [(numeric(o), t, v) for o, t, v in expected]
        for bulk in (False, True):
            with self.subTest(bulk=bulk):
                r = self.agent.walk(h.ENTERPRISE, bulk=bulk)
                self.assertTrue(r.ok, r)
                # The walk goes on past subMIB 6 into the objects that no
                # subagent answers for, which give nothing.
                self.assertEqual(r.varbinds(), expected, r)

    def test_cache_spares_the_subagent_the_second_question_per_object(self):
        # Each object is its own registration: the host agent asks the
        # registration holding the last OID (whose answer lies beyond it) and
        # then the next one. Only the first reaches the subagent.
        before = len(self.sub5.requests())
        r = self.agent.walk("%s.5" % h.ENTERPRISE)
        self.assertEqual(len(r.varbinds()), len(SUB5), r)
        asked = self.sub5.requests()[before:]
        self.assertLessEqual(len(asked), len(SUB5) + 1, "\n".join(asked))
        self.assertTrue(all("op=GETNEXT" in line for line in asked), "\n".join(asked))

    def test_no_subagent_and_no_registration_as_snmpd_reports_them(self):
        r = self.agent.get(instance("8.1"), "%s.99.1.0" % h.ENTERPRISE)
        self.assertTrue(r.ok, r)
        self.assertEqual(r.varbinds(), [
            (numeric(instance("8.1")), "", "No Such Instance currently exists at this OID"),
            (numeric("%s.99.1.0" % h.ENTERPRISE), "", "No Such Object available on this agent at this OID"),
        ], r)


class Writes(RelayCase):
    # (object, snmpset type, value, read back as). snmpset has no type for
    # Counter32, which a manager cannot set anyway (RFC 2578 7.1.6).
    SETS = [
        ("5.10", "i", "-7", ("INTEGER", "-7")),
        ("5.11", "s", "rear panel", ("STRING", '"rear panel"')),
        ("5.12", "x", "DEADBEEF", ("Hex-STRING", "DE AD BE EF ")),
        ("5.13", "a", "192.0.2.99", ("IpAddress", "192.0.2.99")),
        ("5.14", "u", "4000000000", ("Gauge32", "4000000000")),
        ("5.15", "t", "12345", ("Timeticks", "(12345) 0:02:03.45")),
    ]

    def test_set_of_each_writable_type_reaches_the_subagent_and_reads_back(self):
        for obj, type_char, value, (snmp_type, printed) in self.SETS:
            with self.subTest(obj=obj):
                r = self.agent.set(instance(obj), type_char, value)
                self.assertTrue(r.ok, r)
                self.sub5.wait_output("commit oid=%s" % instance(obj))
                self.assert_varbind(self.agent.get(instance(obj)), instance(obj), snmp_type, printed)

    def test_set_of_an_oid_value_reaches_the_subagent_in_link_form(self):
        sub = start_subagent(self.agent, 13, h.BASE_PORT + 5, OID_WRITE, "relay-oid")
        self.addCleanup(sub.stop)
        value = ".1.3.6.1.4.1.749.13.4294967295"
        r = self.agent.set(instance("13.1"), "o", value)
        self.assertTrue(r.ok, self.explain(r))
        sub.wait_output("commit oid=%s value=%s" % (instance("13.1"), value.lstrip(".")))
        self.assert_varbind(self.agent.get(instance("13.1")), instance("13.1"), "OID", value)

    def test_set_on_a_read_only_definition_is_refused_by_snmpd(self):
        before = len(self.sub5.requests())
        r = self.agent.set(instance("5.1"), "i", "5")
        self.assertFalse(r.ok, r)
        self.assertIn("notWritable", r.err, r)
        self.assertEqual(self.sub5.requests()[before:], [])

    def test_empty_answer_in_reserve1_fails_the_set(self):
        target = instance("7.1").split(".")

        def script(req):
            if req.operation == h.OP_GET:
                return response(target, h.VT_INTEGER, 1)
            return EMPTY_ANSWER

        peer = ScriptedPeer(self.agent, 7, script)
        self.addCleanup(peer.close)
        r = self.agent.set(instance("7.1"), "i", "2")
        self.assertFalse(r.ok, r)
        self.assertIn("resourceUnavailable", r.err, r)
        ops = [m.operation for m in peer.requests]
        self.assertEqual(ops[:2], [h.OP_GET, h.OP_RESERVE1], ops)
        self.assertNotIn(h.OP_COMMIT, ops)


class FaultyAnswers(RelayCase):
    def test_getnext_answered_with_the_oid_asked_does_not_loop_the_walk(self):
        def script(req):
            return response(req.oid, h.VT_INTEGER, 1)  # "next" is the question itself

        peer = ScriptedPeer(self.agent, 10, script, name="echo")
        self.addCleanup(peer.close)
        start = time.monotonic()
        r = self.agent.walk("%s.10" % h.ENTERPRISE, timeout=5)
        self.assertLess(time.monotonic() - start, 5, self.explain(r))
        self.assert_nothing_under(r, "%s.10" % h.ENTERPRISE)
        self.agent.wait_log("zubX: %s answered GETNEXT %s.10.1 with %s.10.1, not after it; ignored"
                            % (h.label("echo", 10, peer.peer.port, os.getpid()), h.ENTERPRISE, h.ENTERPRISE))

    def test_silent_subagent_costs_the_bound_once_and_others_are_still_served(self):
        silent = start_subagent(self.agent, 9, h.BASE_PORT + 3, [(o, t, a, "INTEGER", "1") for o, t, a in SILENT],
                                "relay-silent", extra_args=["--silent"])
        self.addCleanup(silent.stop)
        start = time.monotonic()
        r = self.agent.walk("%s.9" % h.ENTERPRISE, timeout=5)
        spent = time.monotonic() - start
        self.assertTrue(r.ok, self.explain(r))
        self.assert_nothing_under(r, "%s.9" % h.ENTERPRISE)
        # Waiting for each of its objects in turn would take len(SILENT) x the bound.
        self.assertLess(spent, 3 * LINK_WAIT_S + 1, "walk took %.2f s" % spent)
        self.assertLess(len(silent.requests()), len(SILENT) / 2, silent.output())
        self.assert_varbind(self.agent.get(instance("6.1")), instance("6.1"), "INTEGER", "61")


class DeadSubagentChecked(RelayCase):
    debug = 256  # DBG_CHECK_ALIVE

    def test_killed_subagent_is_removed_and_reported(self):
        sub = start_subagent(self.agent, 11, h.BASE_PORT + 4, [DOOMED[0] + ("INTEGER", "1")], "relay-doomed")
        sub.kill()  # no DISCONNECT
        r = self.agent.get(instance("11.1"))
        self.assertIn("No Such Instance", r.out, r)
        self.agent.wait_log("\nzubX: relay-doomed seems to have died\n")
        # The entry is gone: nothing is sent to its port any more.
        with h.UdpPeer(h.BASE_PORT + 4) as port:
            r = self.agent.get(instance("11.1"))
            self.assertIn("No Such Instance", r.out, r)
            # Loopback delivers at the send: a REQUEST would be queued already.
            self.assertIsNone(port.recv(timeout=0))
        self.assertEqual(self.agent.count_log("seems to have died"), 1)


class DeadSubagentUnchecked(RelayCase):
    # The fault guarded: a killed subagent's entry outlived its socket, and
    # the next socket on its port was sent the subMIB's REQUESTs.
    def test_killed_subagent_s_port_holder_gets_no_request(self):
        port_number = h.BASE_PORT + 4
        sub = start_subagent(self.agent, 11, port_number, [DOOMED[0] + ("INTEGER", "1")], "relay-doomed")
        sub.kill()
        with h.UdpPeer(port_number) as port:
            r = self.agent.get(instance("11.1"))
            self.assertIn("No Such Instance", r.out, r)
            self.agent.wait_log("zubX: %s is gone; another socket holds the port" % sub.label())
            # Loopback delivers at the send: a REQUEST would be queued already.
            self.assertIsNone(port.recv(timeout=0))
        self.assertEqual(self.agent.count_log("seems to have died"), 0)
        self.assertEqual(self.agent.count_log("did not answer"), 0)


if __name__ == "__main__":
    unittest.main()
