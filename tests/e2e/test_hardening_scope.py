"""A subagent speaks only for its own subMIB, and a silent or dead one hides
nothing of the others: the real snmpd with the module, scripted subagents of
the base and the batch format, and real walks, bulk walks and GETNEXTs."""

import unittest

import zubx_harness as h

h.enter_namespace()

ARC = h.ENTERPRISE_COMPONENTS
PAST_THE_ARC = (1, 3, 6, 1, 4, 1, 750, 1, 0)
STRAY_VALUE = 666


def scalars(submib, count):
    """{OID tuple: value} of `count` scalars under `submib`, instance .0."""
    return {tuple(ARC) + (submib, i, 0): submib * 100 + i for i in range(1, count + 1)}


def definitions(tables):
    return "".join("x %d.%d INTEGER read-only\n" % (o[len(ARC)], o[len(ARC) + 1])
                   for t in tables for o in sorted(t))


def serving(table, stray=None):
    """A subagent's answers from `table`, in the base format or as batches:
    GET of an object gives its value; GETNEXT the next object, and past the
    last one `stray` (an OID outside the subMIB, holding STRAY_VALUE) or the
    empty answer; a run goes on the same way and stops after the stray."""
    ordered = sorted(table)

    def respond(oid):
        if oid in table:
            return h.response_message(list(oid), h.VT_INTEGER, int_value=table[oid])
        return h.response_message(list(oid), h.VT_INTEGER, int_value=STRAY_VALUE)

    def after(oid):
        for o in ordered:
            if o > oid:
                return o
        return stray

    def slot(m):
        oid = tuple(m.oid)
        if m.operation == h.OP_GET:
            return [respond(oid)] if oid in table else [h.EMPTY_RESPONSE]
        count = max(1, m.int_value) if m.operation == h.OP_GETNEXT_RUN else 1
        out = []
        for _ in range(count):
            oid = after(oid)
            if oid is None:
                out.append(h.EMPTY_RESPONSE)
                break
            out.append(respond(oid))
            if oid == stray:
                break
        return out

    def answer(message):
        raw = message.raw
        slots = h.split_slots(raw) if len(raw) >= h.LINK_MESSAGE_SIZE else []
        if not slots or slots[0].command != h.REQUEST:
            return None
        return b"".join(b"".join(slot(s)) for s in slots)
    return answer


def expected(*tables):
    out = []
    for t in tables:
        out += [(h.oid_text(o), str(v)) for o, v in sorted(t.items())]
    return out


def under_arc(result):
    prefix = "." + h.ENTERPRISE + "."
    return [(o, v) for o, _, v in result.varbinds() if o.startswith(prefix)]


def outside_line(subagent, oid):
    return ("zubX: %s answered OID %s outside its subMIB; taken as the end of its subMIB"
            % (subagent, ".".join(str(c) for c in oid)))


class AnswersOutsideTheSubMIB(unittest.TestCase):
    # The subagent of subMIB 22 answered GETNEXT 22.2.0 with 23.1.0: the walk
    # served its value for 23.1.0, and the subagent of 23 was asked 0 times.
    # With 23.5.0 the walk skipped 23.1.0 to 23.4.0; with 1.3.6.1.4.1.750.1.0
    # a walk of the arc stopped before subMIB 23, and a GETBULK jumped to
    # another MIB. In the base format through the answer cache, in the batch
    # format through a batch item and a run's window.
    STRAYS = [tuple(ARC) + (23, 1, 0), tuple(ARC) + (23, 5, 0), PAST_THE_ARC]

    def test_a_stray_answer_is_the_end_of_its_subagents_subMIB(self):
        t22, t23 = scalars(22, 2), scalars(23, 5)
        h.write_file(h.PRIMARY_MIBDEF, definitions([t22, t23]))
        want = expected(t22, t23)
        for batch_max in (0, 128):
            for stray in self.STRAYS:
                with self.subTest(format="batch" if batch_max else "base", stray=h.oid_text(stray)):
                    with h.Snmpd(debug_tokens=None) as agent, \
                            h.ScriptedSubagent(22, serving(t22, stray), port=h.BASE_PORT + 1, name="bad22",
                                               batch_max=batch_max) as s22, \
                            h.ScriptedSubagent(23, serving(t23), port=h.BASE_PORT + 2, name="t23",
                                               batch_max=batch_max) as s23:
                        agent.wait_log("subMIB 23 will be sent on port %d to t23" % s23.port)
                        for bulk in (False, True):
                            r = agent.walk(h.ENTERPRISE, bulk=bulk)
                            self.assertTrue(r.ok, r)
                            self.assertEqual(under_arc(r), want, "bulk=%s\n%s" % (bulk, r))
                        r = agent._client("snmpbulkget", [h.ENTERPRISE + ".22"], options=["-Cn0", "-Cr100"])
                        self.assertTrue(r.ok, r)
                        self.assertEqual(under_arc(r), want, r)
                        # The stray's value as a whole varbind value: the bulk reaches other
                        # MIBs, whose counters may hold the digits anywhere.
                        self.assertNotRegex(r.out, r"(?m)= INTEGER: %d$" % STRAY_VALUE, r)
                        # Two questions for subagent 22 in one GETNEXT: one batch.
                        r = agent.getnext(h.oid_text(sorted(t22)[1]), h.oid_text(sorted(t22)[0]))
                        self.assertEqual(under_arc(r), [want[2], want[1]], r)
                        self.assertTrue(s23.requests(), "the subagent of 23 was never asked")
                        self.assertEqual(agent.count_log(outside_line(s22.label(), stray)), 1,
                                         agent.log()[-4000:])
                        agent.assert_serving()


class SilentOrDeadInTheMiddle(unittest.TestCase):
    # With subagents on 22, 23, 24, 30, 40 and 41, the one for 24 killed or
    # silent: each walk spent the request's wait budget on 24 and then passed
    # the objects of 30, 40 and 41 by without asking: 11 lines of 17, and the
    # walk ended normally.
    SUBMIBS = (22, 23, 24, 30, 40, 41)

    def test_every_later_subMIB_is_still_walked(self):
        tables = {s: scalars(s, 3 if s != 24 else 2) for s in self.SUBMIBS}
        h.write_file(h.PRIMARY_MIBDEF, definitions(tables.values()))
        want = expected(*(tables[s] for s in self.SUBMIBS if s != 24))
        for how in ("silent", "dead"):
            with self.subTest(how):
                with h.Snmpd(debug_tokens=None) as agent:
                    subs = {}
                    try:
                        for i, s in enumerate(self.SUBMIBS):
                            answer = (lambda m: None) if s == 24 else serving(tables[s])
                            subs[s] = h.ScriptedSubagent(s, answer, port=h.BASE_PORT + 1 + i, name="s%d" % s)
                            agent.wait_log("subMIB %d will be sent on port %d to s%d" % (s, subs[s].port, s))
                        if how == "dead":
                            subs[24].stop()  # gone without DISCONNECT: nothing listens on its port
                        for bulk in (False, True, False):
                            r = agent.walk(h.ENTERPRISE, bulk=bulk, timeout=3)
                            self.assertTrue(r.ok, r)
                            self.assertEqual(under_arc(r), want, "bulk=%s\n%s" % (bulk, r))
                        agent.assert_serving()
                    finally:
                        for sub in subs.values():
                            sub.stop()


if __name__ == "__main__":
    unittest.main()
