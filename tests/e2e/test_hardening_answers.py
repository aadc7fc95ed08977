"""Answers that snmpd must never be handed: values its encoder refuses or
crashes on, and answers for an OID other than the one asked. Each is refused
by the module with one log line; the manager gets noSuchInstance at once
(not a timeout), snmpd keeps running, and a good answer afterwards reads
back."""

import os
import struct
import time
import unittest

import zubx_harness as h

h.enter_namespace()

SUBMIB = 5
NAME = "hardening"
GOOD = "99"        # an object answered properly, read after every bad case
WRITABLE = "50"    # a read-write object whose write phases name another OID
# A refused answer costs one exchange; a manager timeout would be 2 s.
QUICK_S = 1.5


def instance(obj):
    return "%s.%d.%s.0" % (h.ENTERPRISE, SUBMIB, obj)


def components(text):
    return [int(c) for c in text.strip(".").split(".")]


def host_oid(*comps):
    """An OID value as a RESPONSE carries it: 8-byte host components."""
    return struct.pack("<%dQ" % len(comps), *comps)


def refused(asked, reason, answered=None, op="GET"):
    return "zubX: %s answered %s %s with %s; refused (%s)\n" % (
        h.label(NAME, SUBMIB, h.BASE_PORT + 1, os.getpid()), op, asked, asked if answered is None else answered,
        reason)


# (object, definition type, value_type, data, reason logged). Before the
# values were checked, the INTEGERs of 41 bytes and more killed snmpd with
# SIGSEGV on this very GET (Net-SNMP refuses the size, leaves the value
# NULL and the encoder dereferences it); IpAddress of 3 or 5 bytes and the
# OID 3.1 gave the manager no usable reply.
BAD_VALUES = [
    ("1", "INTEGER", h.VT_INTEGER_DATA, b"\x7f" * 41, "INTEGER of 41 bytes, not 1 to 8"),
    ("2", "INTEGER", h.VT_INTEGER_DATA, b"\x01" * 100, "INTEGER of 100 bytes, not 1 to 8"),
    ("3", "INTEGER", h.VT_INTEGER_DATA, b"\xff" * 256, "INTEGER of 256 bytes, not 1 to 8"),
    ("4", "INTEGER", 0, b"\x02" * 200, "INTEGER of 200 bytes, not 1 to 8"),
    ("5", "INTEGER", 10, b"\x03" * 200, "INTEGER of 200 bytes, not 1 to 8"),
    ("6", "IpAddress", h.VT_IPADDRESS, b"\x0a\x00\x01", "IpAddress of 3 bytes, not 4"),
    ("7", "IpAddress", h.VT_IPADDRESS, b"\x0a\x00\x00\x01\x02", "IpAddress of 5 bytes, not 4"),
    ("8", "ObjectID", h.VT_OBJECT_ID, host_oid(3, 1), "OBJECT IDENTIFIER starting 3.1"),
    ("9", "ObjectID", h.VT_OBJECT_ID, host_oid(1, 3, 6)[:20], "OBJECT IDENTIFIER of 20 bytes, not whole components"),
]
# Answered with the OID asked but 1 component more.
OTHER_OID = "10"


def write_definitions():
    objects = [(o, t, "read-only") for o, t, *_ in BAD_VALUES]
    objects += [(OTHER_OID, "INTEGER", "read-only"), (GOOD, "INTEGER", "read-only"), (WRITABLE, "INTEGER", "read-write")]
    h.write_file(h.PRIMARY_MIBDEF, "".join("hard%s %d.%s %s %s\n" % (o, SUBMIB, o, t, a) for o, t, a in objects))
    h.remove_file(h.CATALOGUE)


def answer(request):
    """The scripted subagent. Each object has one instance, .0: a GET of it,
    or a GETNEXT of the object itself, is answered for the instance (the
    objects of BAD_VALUES with their bad value, GOOD with INTEGER 4242,
    WRITABLE with 7), OTHER_OID's GET with a longer OID; nothing lies after
    an instance (an empty answer). Every write phase names another OID."""
    asked = list(request.oid)
    if request.operation not in (h.OP_GET, h.OP_GETNEXT):
        return h.pack_message(command=h.RESPONSE, oid=asked + [1], value_type=h.VT_INTEGER)
    values = {obj: dict(value_type=value_type, data=data) for obj, _, value_type, data, _ in BAD_VALUES}
    values[GOOD] = dict(value_type=h.VT_INTEGER, int_value=4242)
    values[WRITABLE] = dict(value_type=h.VT_INTEGER, int_value=7)
    for obj, value in values.items():
        inst = components(instance(obj))
        if asked == (inst if request.operation == h.OP_GET else inst[:-1]):
            return h.pack_message(command=h.RESPONSE, oid=inst, **value)
    if request.operation == h.OP_GET and asked == components(instance(OTHER_OID)):
        return h.pack_message(command=h.RESPONSE, oid=asked + [1], value_type=h.VT_INTEGER, int_value=1)
    return h.EMPTY_RESPONSE


class RefusedAnswers(unittest.TestCase):
    """A fresh snmpd per test: refusal lines are rate-limited per process."""

    def setUp(self):
        write_definitions()
        self.agent = h.Snmpd()
        self.agent.start()
        self.addCleanup(self.agent.stop)
        self.sub = h.ScriptedSubagent(SUBMIB, answer=answer, name=NAME, port=h.BASE_PORT + 1)
        self.addCleanup(self.sub.stop)
        self.agent.wait_log("zubX: subMIB %2d will be sent on port %d to %s" % (SUBMIB, self.sub.port, NAME))

    def explain(self, result=""):
        return "%s\n----- snmpd log -----\n%s" % (result, self.agent.log()[-6000:])

    def assert_alive_and_good_read(self):
        self.assertTrue(self.agent.alive(), self.explain("snmpd (pid %s) died" % self.agent.pid))
        r = self.agent.get(instance(GOOD))
        self.assertEqual(r.varbinds(), [("." + instance(GOOD), "INTEGER", "4242")], self.explain(r))

    def assert_no_such_instance_quickly(self, oid):
        start = time.monotonic()
        r = self.agent.get(oid, timeout=2, retries=0)
        spent = time.monotonic() - start
        self.assertTrue(r.ok, self.explain(r))
        self.assertEqual(r.varbinds(), [("." + oid, "", "No Such Instance currently exists at this OID")],
                         self.explain(r))
        self.assertLess(spent, QUICK_S, self.explain("GET took %.2f s" % spent))

    def test_values_snmpd_cannot_encode_give_no_such_instance(self):
        for obj, _, value_type, data, reason in BAD_VALUES:
            with self.subTest(obj=obj, value_type=value_type, data_len=len(data)):
                self.assert_no_such_instance_quickly(instance(obj))
                self.agent.wait_log(refused(instance(obj), reason))
                self.assertEqual(self.agent.count_log(refused(instance(obj), reason)), 1, self.explain())
                self.assert_alive_and_good_read()

    def test_get_answered_for_another_oid_gives_no_such_instance(self):
        asked = instance(OTHER_OID)
        self.assert_no_such_instance_quickly(asked)
        line = refused(asked, "not the OID asked", answered=asked + ".1")
        self.agent.wait_log(line)
        self.assertEqual(self.agent.count_log(line), 1, self.explain())
        self.assert_alive_and_good_read()

    def test_walk_over_the_bad_answers_returns_only_the_good_objects(self):
        # GETNEXT answers are checked before they fill the answer cache, so
        # no bad value reaches snmpd from the cache either.
        r = self.agent.walk("%s.%d" % (h.ENTERPRISE, SUBMIB), timeout=5)
        self.assertTrue(r.ok, self.explain(r))
        self.assertEqual(r.varbinds(), [("." + instance(WRITABLE), "INTEGER", "7"),
                                        ("." + instance(GOOD), "INTEGER", "4242")], self.explain(r))
        self.assert_alive_and_good_read()

    def test_write_phase_answered_for_another_oid_fails_the_set(self):
        asked = instance(WRITABLE)
        r = self.agent.set(asked, "i", "3")
        self.assertFalse(r.ok, self.explain(r))
        ops = [m.operation for m in self.sub.requests()]
        self.assertIn(h.OP_RESERVE1, ops)
        self.assertNotIn(h.OP_COMMIT, ops)
        line = refused(asked, "not the OID asked", answered=asked + ".1", op="RESERVE1")
        self.agent.wait_log(line)
        self.assertEqual(self.agent.count_log(line), 1, self.explain())
        self.assert_alive_and_good_read()


if __name__ == "__main__":
    unittest.main()
