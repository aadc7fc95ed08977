"""The batch extension end to end: a subagent that announces it gets a
request's questions in one exchange and walks as runs, and gets exactly the
same answers as a subagent of the base format; what it answers wrong or
short is checked and asked again, never passed on."""

import threading
import time
import unittest

import zubx_harness as h

h.enter_namespace()

ARC = h.ENTERPRISE_COMPONENTS
N = 60


def objects(submib, n=N):
    """{OID tuple: value}: n scalars under `submib`, instance .0."""
    return {tuple(ARC) + (submib, i, 0): submib * 1000 + i for i in range(1, n + 1)}


class BatchPeer:
    """Answers base-format datagrams and batches (GET, GETNEXT, GETNEXT_RUN
    slots) from a table, and counts the REQUEST datagrams it received.
    `mangle(slots)` may rewrite an answer's slots to misbehave."""

    def __init__(self, table, limit=128, mangle=None):
        self.table = table
        self.ordered = sorted(table)
        self.limit = limit
        self.mangle = mangle
        self.datagrams = 0
        self.slot_counts = []
        self.operations = []  # the operations of each REQUEST datagram's slots
        self.lock = threading.Lock()

    def after(self, oid):
        for o in self.ordered:
            if o > oid:
                return o
        return None

    def respond(self, oid):
        return h.response_message(list(oid), h.VT_INTEGER, int_value=self.table[oid])

    def answer_slot(self, m):
        oid = tuple(m.oid)
        if m.operation == h.OP_GET:
            return [self.respond(oid) if oid in self.table else h.EMPTY_RESPONSE]
        if m.operation == h.OP_GETNEXT:
            n = self.after(oid)
            return [self.respond(n) if n else h.EMPTY_RESPONSE]
        if m.operation == h.OP_GETNEXT_RUN:
            out = []
            for _ in range(max(1, m.int_value)):
                n = self.after(oid)
                if n is None:
                    out.append(h.EMPTY_RESPONSE)
                    break
                out.append(self.respond(n))
                oid = n
            return out
        if m.operation in (h.OP_RESERVE1, h.OP_RESERVE2, h.OP_ACTION, h.OP_COMMIT, h.OP_FREE, h.OP_UNDO):
            if m.operation == h.OP_COMMIT and oid in self.table:
                self.table[oid] = m.int_value
            return [h.pack_message(command=h.RESPONSE, oid=list(oid))]
        return [h.EMPTY_RESPONSE]

    def __call__(self, message):
        raw = message.raw
        slots = h.split_slots(raw) if len(raw) >= h.LINK_MESSAGE_SIZE else []
        if not slots or slots[0].command != h.REQUEST:
            return None
        with self.lock:
            self.datagrams += 1
            self.slot_counts.append(len(slots))
            self.operations.append([s.operation for s in slots])
        out = []
        for s in slots:
            out += self.answer_slot(s)
        out = out[:self.limit]
        if self.mangle:
            out = self.mangle(out)
        return b"".join(out)


def definitions(*submibs, n=N):
    return "".join("x %d.%d INTEGER read-write\n" % (s, i) for s in submibs for i in range(1, n + 1))


def expected(*tables):
    out = []
    for t in tables:
        out += [(h.oid_text(o), str(v)) for o, v in sorted(t.items())]
    return out


def walked(result):
    return [(o, v) for o, _, v in result.varbinds()]


class Batched(unittest.TestCase):
    def setUp(self):
        h.write_file(h.PRIMARY_MIBDEF, definitions(22, 23))
        self.agent = h.Snmpd(debug_tokens=None).start()
        self.t22, self.t23 = objects(22), objects(23)
        self.p22, self.p23 = BatchPeer(self.t22), BatchPeer(self.t23)
        self.s22 = h.ScriptedSubagent(22, self.p22, port=h.BASE_PORT + 1, name="b22", batch_max=128)
        self.s23 = h.ScriptedSubagent(23, self.p23, port=h.BASE_PORT + 2, name="b23", batch_max=128)
        self.agent.wait_log("subMIB 23 will be sent on port", timeout=10)

    def tearDown(self):
        self.s22.stop()
        self.s23.stop()
        self.agent.stop()

    def test_walk_and_bulkwalk_give_every_object_in_few_datagrams(self):
        for bulk in (False, True):
            with self.subTest(bulk=bulk):
                before = self.p22.datagrams + self.p23.datagrams
                r = self.agent.walk(h.ENTERPRISE, bulk=bulk)
                self.assertTrue(r.ok, r)
                self.assertEqual(walked(r), expected(self.t22, self.t23))
                datagrams = self.p22.datagrams + self.p23.datagrams - before
                self.assertLessEqual(datagrams / (2 * N), 0.2, "REQUEST datagrams per varbind")
        self.agent.assert_serving()

    # The fault guarded: a GETBULK's non-repeater, which snmpd asks once, went
    # out as a run of max-repetitions slots like its repeaters.
    def test_a_getbulk_asks_runs_for_its_repeaters_only(self):
        first22, first23 = sorted(self.t22)[4], sorted(self.t23)[4]
        before = (len(self.p22.operations), len(self.p23.operations))
        r = self.agent._client("snmpbulkget", [h.oid_text(first22), h.oid_text(first23)], options=["-Cn1", "-Cr10"])
        self.assertTrue(r.ok, r)
        want = dict(expected(self.t22, self.t23))
        got = walked(r)
        self.assertEqual(len(got), 11, r)
        self.assertEqual(got[0], (h.oid_text(sorted(self.t22)[5]), want[h.oid_text(sorted(self.t22)[5])]))
        self.assertEqual([o for o, _ in got[1:]], [h.oid_text(o) for o in sorted(self.t23)[5:15]])
        # Plain GETNEXTs only for the non-repeater, however many registrations snmpd asks for it.
        asked22 = self.p22.operations[before[0]:]
        self.assertTrue(asked22 and all(ops == [h.OP_GETNEXT] for ops in asked22), asked22)
        self.assertIn([h.OP_GETNEXT_RUN], self.p23.operations[before[1]:])
        self.agent.assert_serving()

    def test_get_of_50_oids_across_two_subagents_is_two_exchanges(self):
        oids = [h.oid_text(o) for o in sorted(self.t22)[:25] + sorted(self.t23)[:25]]
        before = (self.p22.datagrams, self.p23.datagrams)
        r = self.agent.get(*oids)
        self.assertTrue(r.ok, r)
        want = dict(expected(self.t22, self.t23))
        self.assertEqual([(o, v) for o, v in walked(r)], [(o, want[o]) for o in oids])
        self.assertEqual((self.p22.datagrams - before[0], self.p23.datagrams - before[1]), (1, 1))
        self.assertEqual(self.p22.slot_counts[-1], 25)

    def test_set_then_walk_shows_the_new_value(self):
        self.assertTrue(self.agent.walk(h.ENTERPRISE + ".22").ok)  # fills the window
        target = h.oid_text(tuple(ARC) + (22, 5, 0))
        r = self.agent.set(target, "i", "4242")
        self.assertTrue(r.ok, r)
        walk = dict(walked(self.agent.walk(h.ENTERPRISE + ".22")))
        self.assertEqual(walk[target], "4242")


class Misbehaving(unittest.TestCase):
    """Announced batches, then answers only the first slot, or a run that
    goes backwards: the walk is still exactly right."""

    CASES = {
        "first slot only": lambda out: out[:1],
        "a run that goes back": lambda out: out[:2] + [out[0]] + out[3:] if len(out) > 3 else out,
        "a partial last slot": lambda out: out + [b"\x08" * 100],
    }

    def test_walk_is_exact_whatever_the_answers(self):
        h.write_file(h.PRIMARY_MIBDEF, definitions(22))
        with h.Snmpd(debug_tokens=None) as agent:
            for what, mangle in self.CASES.items():
                with self.subTest(what):
                    table = objects(22)
                    peer = BatchPeer(table, mangle=mangle)
                    sub = h.ScriptedSubagent(22, peer, port=h.BASE_PORT + 1, name="odd", batch_max=128)
                    try:
                        agent.wait_log("subMIB 22 will be sent on port %d to odd" % sub.port, timeout=10,
                                       count=list(self.CASES).index(what) + 1)
                        for bulk in (False, True):
                            r = agent.walk(h.ENTERPRISE, bulk=bulk)
                            self.assertEqual(walked(r), expected(table), "%s, bulk=%s" % (what, bulk))
                    finally:
                        sub.stop()
            agent.assert_serving()


if __name__ == "__main__":
    unittest.main()
