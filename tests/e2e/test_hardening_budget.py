"""One request cannot hold snmpd for long, and only the asked port answers:
the real snmpd with the module, scripted subagents that are slow or serve
objects without an instance part, and a local forger flooding RESPONSEs."""

import sys
import threading
import time
import unittest

import zubx_harness as h

h.enter_namespace()

# The most one request may keep snmpd waiting on subagents (LINK_PDU_BUDGET_MS).
BUDGET_S = 0.5
SUBMIB = 22
BASE = list(h.ENTERPRISE_COMPONENTS) + [SUBMIB]
ARC = "%s.%d" % (h.ENTERPRISE, SUBMIB)


def define(count, submib=SUBMIB, access="read-only"):
    """`count` objects submib.1 .. submib.count, registered without an
    instance part (the subagent serves submib.k.0, or misbehaves)."""
    h.write_file(h.PRIMARY_MIBDEF, "".join("n%d %d.%d INTEGER %s\n" % (k, submib, k, access)
                                           for k in range(1, count + 1)))
    h.remove_file(h.CATALOGUE)


def registered(agent, sub):
    agent.wait_log("zubX: subMIB %2d will be sent on port %d to %s" % (sub.submib, sub.port, sub.name))


def own_oid_notice(subagent, oid):
    return ("zubX: %s answers GETNEXT with %s, a registered object's own OID, not an instance "
            "under it (such as .0); a GETNEXT then costs one exchange per registered object and finds none "
            "of them. Register objects without an instance part and serve their instances (OID.0)"
            % (subagent, oid))


def next_object(count, delay_s):
    """A subagent that serves the objects themselves, without .0: GETNEXT of
    22.k (or of anything under it) answers 22.(k+1), GET of 22.k answers k.
    It takes `delay_s` per answer."""
    def answer(msg):
        if msg.command != h.REQUEST:
            return None
        time.sleep(delay_s)  # how slow this subagent is, not a synchronisation
        oid = list(msg.oid)
        under = oid[:len(BASE)] == BASE and len(oid) > len(BASE)
        k = oid[len(BASE)] if under else 0
        if msg.operation == h.OP_GET:
            if under and len(oid) == len(BASE) + 1 and 1 <= k <= count:
                return h.response_to(msg, int_value=k)
            return h.EMPTY_RESPONSE
        if msg.operation == h.OP_GETNEXT and oid < BASE + [count]:
            return h.response_to(msg, oid=BASE + [k + 1], int_value=k + 1)
        return h.EMPTY_RESPONSE
    return answer


def with_instances(count, delay_s, marker_after=None):
    """An honest subagent serving 22.k.0 for k = 1..count, `delay_s` per
    answer. Its answer to REQUEST number `marker_after` is followed, from the
    same socket, by a SEND_TRAP: the module handles it after that answer."""
    instances = [BASE + [k, 0] for k in range(1, count + 1)]
    asked = [0]

    def reply(msg):
        oid = list(msg.oid)
        if msg.operation == h.OP_GET:
            return h.response_to(msg, int_value=oid[len(BASE)]) if oid in instances else h.EMPTY_RESPONSE
        after = [i for i in instances if i > oid]
        if msg.operation == h.OP_GETNEXT and after:
            return h.response_to(msg, oid=after[0], int_value=after[0][len(BASE)])
        return h.EMPTY_RESPONSE

    def answer(msg):
        if msg.command != h.REQUEST:
            return None
        time.sleep(delay_s)  # how slow this subagent is, not a synchronisation
        asked[0] += 1
        if asked[0] == marker_after:
            return [reply(msg), h.pack_message(command=h.SEND_TRAP)]
        return reply(msg)
    return answer


def timed(call):
    start = time.monotonic()
    result = call()
    return result, time.monotonic() - start


class OneRequestOneBudget(unittest.TestCase):
    def tearDown(self):
        self.agent.assert_serving()

    def start(self, count, answer, name, settings=None):
        define(count)
        # No -D: snmpd's debug mode makes 4096 registrations slow.
        self.agent = h.Snmpd(debug_tokens="", settings=settings).start()
        self.addCleanup(self.agent.stop)
        sub = h.ScriptedSubagent(SUBMIB, answer, name=name, port=h.BASE_PORT + 1)
        self.addCleanup(sub.stop)
        registered(self.agent, sub)
        return sub

    # One GETNEXT across 4096 objects served without an instance part used
    # to make 8,225 exchanges: at 5 ms an answer it held snmpd for 21.5 s,
    # and another manager lost its GETs meanwhile.
    def test_getnext_across_objects_without_instances_returns_within_the_budget(self):
        count = 4096
        sub = self.start(count, next_object(count, 0.005), "next-object")
        found = {}

        def first_manager():
            found["getnext"] = timed(lambda: self.agent.getnext(ARC, timeout=5, retries=0))

        walker = threading.Thread(target=first_manager)
        walker.start()
        try:
            sub.wait_requests(5)  # the GETNEXT is under way
            second, second_s = timed(lambda: self.agent.get(ARC + ".7", timeout=1, retries=0))
        finally:
            walker.join(timeout=60)
        getnext, getnext_s = found["getnext"]
        self.assertTrue(getnext.ok, getnext)
        self.assertLess(getnext_s, 1 + BUDGET_S, "the GETNEXT took %.2f s\n%s" % (getnext_s, getnext))
        # The second manager's GET, sent meanwhile, is answered before its
        # 1 s timeout (by noSuchInstance while the subagent is held off).
        self.assertTrue(second.ok, second)
        self.assertNotIn("Timeout", second.out + second.err, second)
        self.assertLess(second_s, 1.0, "the GET took %.2f s" % second_s)
        self.assertIn("." + ARC + ".7 = ", second.out, second)
        self.assertLess(len(sub.requests()), 1000, "%d exchanges for one GETNEXT" % len(sub.requests()))

        # Which objects are served does not change: once the hold-off is
        # over, a GET of the object itself answers.
        def value_served():
            r = self.agent.get(ARC + ".7", timeout=1, retries=0)
            return r if r.ok and "INTEGER: 7" in r.out else None
        h.wait_until(value_served, 10, "GET %s.7 to answer 7" % ARC)

        # One notice for the subagent, however many requests show the pattern.
        self.agent.getnext(ARC, timeout=5, retries=0)
        notice = own_oid_notice(sub.label(), ARC + ".2")
        self.agent.wait_log(notice)
        self.assertEqual(self.agent.count_log(notice), 1, self.agent.log()[-4000:])

    # An honest subagent at 490 ms an answer held snmpd for 9.8 s on one
    # GETBULK of 20 repetitions: each exchange stayed below the bound. Here
    # the bound is 2 s and an answer takes 1.2 s: the first fits with room
    # for a loaded machine (490 ms against 500 did not always), the second
    # not, as the budget has 0.8 s left.
    def test_getbulk_of_a_slow_subagent_returns_within_the_budget(self):
        budget_s = 2.0
        sub = self.start(30, with_instances(30, 1.2, marker_after=2), "slow",
                         settings="zubXWaitMs %d\n" % (budget_s * 1000))
        argv = ["snmpbulkget", "-v2c", "-c", "public", "-On", "-t", "10", "-r", "0", "-Cn0", "-Cr20",
                "127.0.0.1:%d" % self.agent.port, ARC]
        bulk, bulk_s = timed(lambda: h.run_client(argv))
        self.assertTrue(bulk.ok, bulk)
        self.assertLess(bulk_s, budget_s + 0.7, "the GETBULK took %.2f s\n%s" % (bulk_s, bulk))
        self.assertEqual(bulk.varbinds()[0], ("." + ARC + ".1.0", "INTEGER", "1"), bulk)

        # Its second answer came after the budget ran out: dropped without a
        # line (the SEND_TRAP that followed it is handled after it).
        self.agent.wait_log("zubX: subagent says SEND_TRAP")
        self.assertNotIn("dropped RESPONSE", self.agent.log())
        self.assertEqual(len(sub.requests()), 2, "exchanges after the budget ran out")


FORGER = r"""
import socket, sys, time
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
print("forger on port %d" % sock.getsockname()[1], flush=True)
data, target = bytes.fromhex(sys.argv[1]), ("127.0.0.1", int(sys.argv[2]))
deadline = time.monotonic() + 120
bursts = 0
while time.monotonic() < deadline:
    for _ in range(40):
        sock.sendto(data, target)
    bursts += 1
    if bursts == 10:
        print("flooding", flush=True)
    time.sleep(0.002)  # pacing of the flood
"""


class ForgedAnswers(unittest.TestCase):
    # Any local port's RESPONSE used to end the wait: a forged GET answer won
    # 100 of 100 times against a flooder, and a SET the subagent refused was
    # reported as successful.
    def test_flooding_forger_is_never_the_answer(self):
        define(1, submib=24, access="read-write")
        target = list(h.ENTERPRISE_COMPONENTS) + [24, 1, 0]

        def real(msg):
            if msg.command != h.REQUEST:
                return None
            if msg.operation == h.OP_GET and list(msg.oid) == target:
                return h.response_to(msg, int_value=4242)
            return h.EMPTY_RESPONSE  # every SET phase refused

        with h.Snmpd() as agent, h.ScriptedSubagent(24, real, name="real", port=h.BASE_PORT + 1) as sub:
            registered(agent, sub)
            forged = h.pack_message(command=h.RESPONSE, oid=target, value_type=h.VT_INTEGER, int_value=666)
            with h.Process([sys.executable, "-c", FORGER, forged.hex(), h.BASE_PORT]) as forger:
                port = int(forger.wait_output(r"forger on port (\d+)").group(1))
                forger.wait_output("flooding")
                oid = h.oid_text(target)[1:]
                for i in range(5):
                    r = agent.set(oid, "i", "5", timeout=1, retries=0)
                    self.assertFalse(r.ok, "SET %d reported done\n%s" % (i, r))
                    self.assertIn("resourceUnavailable", r.err, r)
                for i in range(20):
                    r = agent.get(oid, timeout=1, retries=0)
                    self.assertEqual(r.varbinds(), [("." + oid, "INTEGER", "4242")], "GET %d\n%s" % (i, r))
                self.assertTrue(forger.alive(), forger.output())
            # The forgeries are dropped with a line, rate-limited (10 per
            # 10 s, then a summary).
            stray = "zubX: dropped RESPONSE from 127.0.0.1:%d: " % port
            agent.wait_log(stray)
            self.assertLessEqual(agent.count_log(stray), 20, agent.log()[-4000:])
            agent.assert_serving()


if __name__ == "__main__":
    unittest.main()
