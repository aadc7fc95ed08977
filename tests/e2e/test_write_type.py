"""A SET carries no type on the link, so the module checks the value's type
against the object's registered type in RESERVE1: a wrong one is refused
with wrongType (badValue for an SNMPv1 manager) and the subagent is asked
nothing to write."""

import unittest

import zubx_harness as h

h.enter_namespace()

STRING = h.ENTERPRISE + ".22.2.0"
NUMBER = h.ENTERPRISE + ".22.1.0"


class WrongTypedSet(unittest.TestCase):
    def test_wrong_type_is_refused_before_the_subagent_is_asked(self):
        h.write_file(h.PRIMARY_MIBDEF, "x 22.1.0 INTEGER read-write\nx 22.2.0 DisplayString read-write\n")
        values = {STRING.lstrip("."): (h.VT_STRING, b"text"), NUMBER.lstrip("."): (h.VT_INTEGER, 5)}

        def answer(m):
            if m.command != h.REQUEST:
                return None
            key = ".".join(str(c) for c in m.oid)
            if m.operation in (h.OP_GET, h.OP_GETNEXT) and key in values:
                vt, v = values[key]
                if vt == h.VT_INTEGER:
                    return h.response_message(m.oid, vt, int_value=v)
                return h.response_message(m.oid, vt, data=v)
            return h.pack_message(command=h.RESPONSE, oid=m.oid)  # every write phase accepted

        with h.Snmpd() as agent, h.ScriptedSubagent(22, answer, port=h.BASE_PORT + 1, name="typed") as sub:
            agent.wait_log("subMIB 22 will be sent on port %d to typed" % sub.port)
            writes = lambda: [m for m in sub.requests() if m.operation >= h.OP_RESERVE1]
            cases = [
                ("integer to a string", STRING, "i", "5", [], "wrongType"),
                ("string to an integer", NUMBER, "s", "five", ["-v1"], "badValue"),
                ("string to a string", STRING, "s", "new", [], None),
                ("integer to an integer", NUMBER, "i", "6", [], None),
            ]
            for what, oid, type_char, value, options, error in cases:
                with self.subTest(what):
                    before = len(writes())
                    opts = ["-v1"] if options else []
                    r = agent._client("snmpset", [oid, type_char, value], community="private",
                                      options=opts) if opts else agent.set(oid, type_char, value)
                    if error:
                        self.assertNotEqual(r.rc, 0, r)
                        self.assertIn(error, r.err + r.out)
                        self.assertEqual(len(writes()), before, "a write phase reached the subagent")
                    else:
                        self.assertTrue(r.ok, r)
                        self.assertGreater(len(writes()), before)
            agent.assert_serving()

    # The fault guarded: in a SET of more varbinds than the module's write-type
    # notes held (32), the varbind refused with wrongType still had its FREE
    # relayed, releasing at the subagent what no RESERVE1 had asked for.
    def test_a_refused_varbind_of_a_long_set_gets_no_phase_at_all(self):
        count = 40
        h.write_file(h.PRIMARY_MIBDEF, "".join("x 22.%d.0 INTEGER read-write\n" % i for i in range(1, count + 1)))

        def answer(m):
            if m.command != h.REQUEST:
                return None
            if m.operation == h.OP_GET:
                return h.response_message(m.oid, h.VT_INTEGER, int_value=1)
            return h.pack_message(command=h.RESPONSE, oid=m.oid)  # every write phase accepted

        with h.Snmpd() as agent, h.ScriptedSubagent(22, answer, port=h.BASE_PORT + 1, name="typed") as sub:
            agent.wait_log("subMIB 22 will be sent on port %d to typed" % sub.port)
            args = [h.ENTERPRISE + ".22.1.0", "s", "text"]
            for i in range(2, count + 1):
                args += [h.ENTERPRISE + ".22.%d.0" % i, "i", "5"]
            r = agent._client("snmpset", args, community="private")
            self.assertNotEqual(r.rc, 0, r)
            self.assertIn("wrongType", r.err + r.out)
            phases = {}
            for m in sub.requests():
                if m.operation >= h.OP_RESERVE1:
                    phases.setdefault(tuple(m.oid[7:9]), []).append(m.operation)
            self.assertNotIn((22, 1), phases, "a write phase of the refused varbind reached the subagent")
            self.assertEqual(phases.get((22, count)), [h.OP_RESERVE1, h.OP_FREE], phases)
            agent.assert_serving()


if __name__ == "__main__":
    unittest.main()
