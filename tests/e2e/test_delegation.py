"""snmpd does not wait on a subagent: a GET or a SET phase that its subagent
does not answer at once is handed back to snmpd, which serves other
managers, other MIBs and other subagents meanwhile (snmpd itself holds
other requests back while a SET runs), and is completed when the answer
comes or the wait runs out. A base-format subagent never has two REQUESTs
outstanding. A reload or an unload in the middle of a delegated GET or SET
leaves snmpd alive and serving, and a SET's FREE still reaches the
subagent."""

import collections
import os
import select
import signal
import threading
import time
import unittest

import zubx_harness as h

h.enter_namespace()

SLOW, FAST = 22, 23


def obj(suffix):
    return "%s.%s.0" % (h.ENTERPRISE, suffix)


def define():
    h.remove_file(h.CATALOGUE)
    h.write_file(h.PRIMARY_MIBDEF, "".join("d%dx%d %d.%d INTEGER read-only\n" % (s, k, s, k)
                                           for s in (SLOW, FAST) for k in (1, 2, 3, 4)))


def registered(agent, sub):
    agent.wait_log("zubX: subMIB %2d will be sent on port %d to %s" % (sub.submib, sub.port, sub.name))


def value_of(msg):
    """The value a scripted subagent gives 22.k.0 or 23.k.0: 100 * subMIB + k."""
    oid = list(msg.oid)
    return oid[7] * 100 + oid[8]


class Held:
    """A subagent that holds each answer until the test releases it (or a
    bound of 10 s)."""

    def __init__(self):
        self.release = threading.Event()

    def __call__(self, msg):
        if msg.command != h.REQUEST:
            return None
        self.release.wait(10)
        return h.response_to(msg, int_value=value_of(msg))


def quick(msg):
    if msg.command != h.REQUEST:
        return None
    return h.response_to(msg, int_value=value_of(msg))


class InTheBackground:
    """A client run on a thread of its own; `result` once it returned."""

    def __init__(self, call):
        self.result = None
        self._thread = threading.Thread(target=lambda: setattr(self, "result", call()), daemon=True)
        self._thread.start()

    def join(self, timeout=30):
        self._thread.join(timeout)
        return self.result


class Delegation(unittest.TestCase):
    def setUp(self):
        define()

    # The fault guarded: snmpd's one thread waited for the subagent's answer,
    # so with a subagent answering in 450 ms a third manager's sysUpTime.0
    # took 700 ms instead of 0.4. Here the subagent holds its answer until
    # the other managers were answered: a snmpd that waits for it could not
    # answer them within their 3 s timeout (the wait bound is 5 s).
    def test_other_managers_and_subagents_are_served_while_a_get_waits(self):
        for batch_max in (0, 8):
            with self.subTest(batch_max=batch_max):
                self.served_while_a_get_waits(batch_max)

    def served_while_a_get_waits(self, batch_max):
        held = Held()
        with h.Snmpd(settings="zubXWaitMs 5000\n") as agent, \
                h.ScriptedSubagent(SLOW, held, name="slow", port=h.BASE_PORT + 1, batch_max=batch_max) as slow, \
                h.ScriptedSubagent(FAST, quick, name="fast", port=h.BASE_PORT + 2) as fast:
            registered(agent, slow)
            registered(agent, fast)
            waiting = InTheBackground(lambda: agent.get(obj("%d.1" % SLOW), timeout=10))
            slow.wait_requests(1)
            try:
                uptime = agent.get(h.SYS_UPTIME, timeout=3, retries=0)
                self.assertTrue(uptime.ok and h.SYS_UPTIME in uptime.out, uptime)
                other = agent.get(obj("%d.1" % FAST), timeout=3, retries=0)
                self.assertIn("INTEGER: 2301", other.out, other)
                # One PDU across the held subagent and the quick one: both
                # values, once the held one answers.
                mixed = InTheBackground(lambda: agent.get(obj("%d.2" % SLOW), obj("%d.2" % FAST), timeout=10))
                self.assertEqual(len(slow.requests()), 1, "the held subagent has one question at a time")
            finally:
                held.release.set()
            r = waiting.join()
            self.assertIn("INTEGER: 2201", r.out, r)
            r = mixed.join()
            self.assertIn("INTEGER: 2202", r.out, r)
            self.assertIn("INTEGER: 2302", r.out, r)
            agent.assert_serving()

    # The base format has no request id: a subagent asked a second question
    # before it answered the first could not tell its answers apart. Four
    # managers poll four objects of one subagent at once.
    def test_a_subagent_never_has_two_requests_outstanding(self):
        overlaps = []

        def careful(msg):
            if msg.command != h.REQUEST:
                return None
            if select.select([sub.peer.sock], [], [], 0)[0]:
                overlaps.append("asked again before the answer: %s" % list(msg.oid))
            time.sleep(0.02)  # how slow this subagent is, not a synchronisation
            if select.select([sub.peer.sock], [], [], 0)[0]:
                overlaps.append("asked again while answering: %s" % list(msg.oid))
            return h.response_to(msg, int_value=value_of(msg))

        with h.Snmpd() as agent, h.ScriptedSubagent(SLOW, careful, name="careful", port=h.BASE_PORT + 1) as sub:
            registered(agent, sub)

            def poll(k):
                return [agent.get(obj("%d.%d" % (SLOW, k)), timeout=5) for _ in range(5)]

            managers = [InTheBackground(lambda k=k: poll(k)) for k in (1, 2, 3, 4)]
            for k, manager in zip((1, 2, 3, 4), managers):
                for r in manager.join():
                    self.assertIn("INTEGER: %d" % (SLOW * 100 + k), r.out, r)
            self.assertEqual(overlaps, [], agent.log()[-3000:])
            agent.assert_serving()

    # The wait bound holds for a delegated GET: an 800 ms subagent is served
    # with zubXWaitMs 2000, to a manager with a 3 s timeout; with the default
    # 500 ms it is answered noSuchInstance and held off.
    def test_the_wait_bound_is_the_settings(self):
        def slowly(msg):
            if msg.command != h.REQUEST:
                return None
            time.sleep(0.8)  # how slow this subagent is, not a synchronisation
            return h.response_to(msg, int_value=value_of(msg))

        for settings, expected in (("zubXWaitMs 2000\n", "INTEGER: 2201"), ("", "No Such Instance")):
            with self.subTest(settings=settings), h.Snmpd(settings=settings) as agent, \
                    h.ScriptedSubagent(SLOW, slowly, name="slowly", port=h.BASE_PORT + 1) as sub:
                registered(agent, sub)
                r = agent.get(obj("%d.1" % SLOW), timeout=3, retries=0)
                self.assertIn(expected, r.out, r)
                agent.assert_serving()

    # A walk and a bulk walk across a subagent whose every answer is
    # delegated (3 ms, far beyond the inline wait) list every object in
    # order, on into the next subMIB's; GETBULK repetitions come whole.
    def test_walks_across_a_delegated_subagent_are_whole(self):
        objects = [(s, k) for s in (SLOW, FAST) for k in (1, 2, 3, 4)]
        instances = [list(h.ENTERPRISE_COMPONENTS) + [s, k, 0] for s, k in objects]

        def walker(delay_s):
            def answer(msg):
                if msg.command != h.REQUEST:
                    return None
                time.sleep(delay_s)  # how slow this subagent is, not a synchronisation
                oid = list(msg.oid)
                mine = [i for i in instances if i[7] == oid[7]] if len(oid) > 7 else []
                if msg.operation == h.OP_GET:
                    return h.response_to(msg, int_value=value_of(msg)) if oid in mine else h.EMPTY_RESPONSE
                after = [i for i in mine if i > oid]
                if msg.operation == h.OP_GETNEXT and after:
                    return h.response_to(msg, oid=after[0], int_value=after[0][7] * 100 + after[0][8])
                return h.EMPTY_RESPONSE
            return answer

        full = [("." + obj("%d.%d" % o), "INTEGER", str(o[0] * 100 + o[1])) for o in objects]
        with h.Snmpd(debug=5) as agent, \
                h.ScriptedSubagent(SLOW, walker(0.003), name="slow", port=h.BASE_PORT + 1) as slow, \
                h.ScriptedSubagent(FAST, walker(0), name="fast", port=h.BASE_PORT + 2) as fast:
            registered(agent, slow)
            registered(agent, fast)
            for bulk in (False, True):
                r = agent.walk(h.ENTERPRISE, bulk=bulk, timeout=5)
                self.assertEqual(r.varbinds(), full, r)
            argv = ["snmpbulkget", "-v2c", "-c", "public", "-On", "-t", "5", "-r", "0", "-Cn0", "-Cr10",
                    "127.0.0.1:%d" % agent.port, h.ENTERPRISE]
            r = h.run_client(argv)
            self.assertEqual(r.varbinds()[:len(full)], full, r)
            agent.assert_serving()
        self.assertIn("delegated", agent.stderr())

    # A subagent that stopped answering (SIGSTOP) hides only its own
    # objects: a walk goes on to the others', walk after walk, and snmpd
    # answers other managers meanwhile.
    def test_a_stopped_subagent_hides_only_its_own_objects(self):
        with h.Snmpd() as agent, \
                h.Subagent(SLOW, h.BASE_PORT + 1, "".join("%d.%d.0 INTEGER %d ro\n" % (SLOW, k, 2200 + k)
                                                         for k in (1, 2, 3, 4)), name="stopped") as stopped, \
                h.Subagent(FAST, h.BASE_PORT + 2, "".join("%d.%d.0 INTEGER %d ro\n" % (FAST, k, 2300 + k)
                                                         for k in (1, 2, 3, 4)), name="live"):
            agent.wait_log("zubX: subMIB %2d will be sent on port %d to stopped" % (SLOW, h.BASE_PORT + 1))
            agent.wait_log("zubX: subMIB %2d will be sent on port %d to live" % (FAST, h.BASE_PORT + 2))
            os.kill(stopped.pid, signal.SIGSTOP)
            try:
                others = ["." + obj("%d.%d" % (FAST, k)) for k in (1, 2, 3, 4)]
                for walk in range(3):
                    r = agent.walk(h.ENTERPRISE, timeout=5)
                    self.assertEqual([oid for oid, _, _ in r.varbinds()], others, "walk %d: %s" % (walk, r))
                    agent.assert_serving()
            finally:
                os.kill(stopped.pid, signal.SIGCONT)

    # A subagent that takes batches, stopped with a batch of three questions
    # on its way to it, and a walk and a bulkwalk (runs) behind: snmpd answers
    # others meanwhile (a snmpd that waited for the batch could not, for the
    # 10 s bound), and once it goes on, the GET gets its three values and the
    # walks are whole.
    def test_a_stopped_batch_subagent_holds_nobody(self):
        batches = ["--batch-max", "8"]
        with h.Snmpd(settings="zubXWaitMs 10000\n") as agent, \
                h.Subagent(SLOW, h.BASE_PORT + 1, "".join("%d.%d.0 INTEGER %d ro\n" % (SLOW, k, 2200 + k)
                                                         for k in (1, 2, 3, 4)), name="stopped",
                           extra_args=batches) as stopped, \
                h.Subagent(FAST, h.BASE_PORT + 2, "".join("%d.%d.0 INTEGER %d ro\n" % (FAST, k, 2300 + k)
                                                         for k in (1, 2, 3, 4)), name="live", extra_args=batches):
            agent.wait_log("zubX: subMIB %2d will be sent on port %d to stopped" % (SLOW, h.BASE_PORT + 1))
            agent.wait_log("zubX: subMIB %2d will be sent on port %d to live" % (FAST, h.BASE_PORT + 2))
            os.kill(stopped.pid, signal.SIGSTOP)
            try:
                get = InTheBackground(lambda: agent.get(*[obj("%d.%d" % (SLOW, k)) for k in (1, 2, 3)], timeout=20))
                h.wait_until(lambda: h.link_queue_bytes(h.BASE_PORT + 1) >= 3 * h.LINK_MESSAGE_SIZE, 10,
                             "the batch at the stopped subagent")
                walk = InTheBackground(lambda: agent.walk("%s.%d" % (h.ENTERPRISE, SLOW), timeout=20))
                bulk = InTheBackground(lambda: agent.walk("%s.%d" % (h.ENTERPRISE, SLOW), bulk=True, timeout=20))
                uptime = agent.get(h.SYS_UPTIME, timeout=3, retries=0)
                self.assertTrue(uptime.ok and h.SYS_UPTIME in uptime.out, uptime)
                other = agent.get(obj("%d.1" % FAST), obj("%d.2" % FAST), timeout=3, retries=0)
                self.assertEqual(list(other.values().values()), ["2301", "2302"], other)
            finally:
                os.kill(stopped.pid, signal.SIGCONT)
            r = get.join()
            self.assertEqual(list(r.values().values()), ["2201", "2202", "2203"], r)
            for r in (walk.join(), bulk.join()):
                self.assertEqual(list(r.values().values()), ["2201", "2202", "2203", "2204"], r)
            agent.assert_serving()

    # The fault guarded: a GETNEXT that met 16 subagents just fallen silent
    # waited 500 ms on each in turn, 8 s in all, so the manager (3 s here)
    # never saw the live subagent after them. While the GETNEXT waits on
    # the first, the ones after it are asked ahead: one wait for the row.
    def test_a_row_of_silent_subagents_costs_one_wait(self):
        silent_submibs, live_submib = list(range(30, 46)), 46
        h.remove_file(h.CATALOGUE)
        h.write_file(h.PRIMARY_MIBDEF, "".join("s%d %d.1 INTEGER read-only\n" % (n, n)
                                               for n in silent_submibs + [live_submib]))
        live_object = [1, 3, 6, 1, 4, 1, 749, live_submib, 1, 0]

        def live(msg):
            if msg.command != h.REQUEST:
                return None
            if msg.operation == h.OP_GETNEXT and list(msg.oid) < live_object:
                return h.response_to(msg, int_value=4601, oid=live_object)
            return h.response_to(msg, int_value=4601) if msg.operation == h.OP_GET else h.response_to(msg, oid=[0])

        with h.Snmpd() as agent:
            subs = [h.ScriptedSubagent(n, None, name="silent%d" % n, port=h.BASE_PORT + 1 + i)
                    for i, n in enumerate(silent_submibs)]
            subs.append(h.ScriptedSubagent(live_submib, live, name="live", port=h.BASE_PORT + 1 + len(silent_submibs)))
            try:
                # The registration lines are rate-limited (10 in 10 s): the
                # subagent table's subMIB column shows every entry.
                column = "%s.0.1.1.2" % h.ENTERPRISE
                h.wait_until(lambda: len(agent.walk(column, community="status").varbinds()) == len(subs), 10,
                             "%d entries in the subagent table" % len(subs))
                r = agent.getnext(h.ENTERPRISE, timeout=3, retries=0)
                self.assertTrue(r.ok, r)
                self.assertEqual(r.values(), {"." + ".".join(map(str, live_object)): "4601"}, r)
                # Each asked once, ahead; the live one's answer asked ahead
                # is the one the GETNEXT took when it reached it.
                for sub in subs:
                    self.assertEqual(len(sub.requests()), 1, "%s was asked %d times" % (sub.name, len(sub.requests())))
            finally:
                for sub in subs:
                    sub.stop()

    # A reload while a GET is delegated: snmpd completes it (no object)
    # before the module goes, stays alive and serves again; a stop while one
    # is delegated unloads the module and exits cleanly. (An unload through
    # the UCD-DLMOD-MIB is a SET, which snmpd starts only once nothing is
    # delegated.)
    def test_a_reload_or_a_stop_during_a_delegated_get(self):
        for how in ("sighup", "sigterm"):
            held = Held()
            with self.subTest(how=how), h.Snmpd(settings="zubXWaitMs 5000\n") as agent, \
                    h.ScriptedSubagent(SLOW, held, name="held", port=h.BASE_PORT + 1) as sub:
                registered(agent, sub)
                waiting = InTheBackground(lambda: agent.get(obj("%d.1" % SLOW), timeout=10))
                sub.wait_requests(1)
                try:
                    if how == "sighup":
                        agent.sighup()
                        r = waiting.join()
                        self.assertTrue(r.ok, r)
                        self.assertIn("No Such Instance", r.out, r)
                        agent.assert_serving()
                    else:
                        self.assertEqual(agent.stop(), 0, agent.log()[-3000:])
                        self.assertIn("De-init zubX.", agent.log())
                finally:
                    held.release.set()

    # A SET across two subagents, one slow: each phase reaches both, and the
    # next phase goes out only once both answered this one (snmpd's own
    # order of phases, kept with the phases delegated).
    def test_a_set_across_two_subagents_runs_each_phase_on_both(self):
        h.write_file(h.PRIMARY_MIBDEF, "w22 %d.1.0 INTEGER read-write\nw23 %d.1.0 INTEGER read-write\n"
                     % (SLOW, FAST))
        events, lock = [], threading.Lock()

        def serving(who, delay):
            def answer(msg):
                if msg.command != h.REQUEST:
                    return None
                with lock:
                    events.append((who, "asked", msg.operation))
                time.sleep(delay)
                with lock:
                    events.append((who, "answered", msg.operation))
                if msg.operation in (h.OP_GET, h.OP_GETNEXT):
                    return h.response_to(msg, int_value=value_of(msg))
                return h.response_to(msg)
            return answer

        # The phases of one request share its wait: five answers of 0.2 s
        # need more than the default 500 ms.
        with h.Snmpd(settings="zubXWaitMs 5000\n") as agent, \
                h.ScriptedSubagent(SLOW, serving("slow", 0.2), name="slow", port=h.BASE_PORT + 1) as slow, \
                h.ScriptedSubagent(FAST, serving("fast", 0), name="fast", port=h.BASE_PORT + 2) as fast:
            registered(agent, slow)
            registered(agent, fast)
            r = agent._client("snmpset", [obj("%d.1" % SLOW), "i", "7", obj("%d.1" % FAST), "i", "8"],
                              community="private", timeout=10)
            self.assertTrue(r.ok, r)
            self.assertEqual(list(r.values().values()), ["7", "8"], r)
            with lock:
                seen = list(events)
            writes = collections.defaultdict(list)
            for who, what, op in seen:
                if what == "asked" and op >= h.OP_RESERVE1:
                    writes[who].append(op)
            phases = [h.OP_RESERVE1, h.OP_RESERVE2, h.OP_ACTION, h.OP_COMMIT]
            self.assertEqual(dict(writes), {"slow": phases, "fast": phases}, seen)
            for earlier, later in zip(phases, phases[1:]):
                self.assertLess(seen.index(("slow", "answered", earlier)), seen.index(("fast", "asked", later)),
                                "the fast subagent was asked %d before the slow one answered %d: %s"
                                % (later, earlier, seen))

    # A reload or a stop while a SET phase is delegated: the manager gets
    # its error at once, the subagent still gets the FREE for what it
    # reserved, and snmpd lives (and serves, after a reload). A snmpd that
    # waited for the RESERVE1 would take the reload only after the 10 s
    # bound, past the manager's 8 s timeout.
    def test_a_reload_or_a_stop_during_a_delegated_set(self):
        h.write_file(h.PRIMARY_MIBDEF, "w22 %d.1.0 INTEGER read-write\n" % SLOW)
        for how in ("sighup", "sigterm"):
            release = threading.Event()

            def answer(msg):
                if msg.command != h.REQUEST:
                    return None
                if msg.operation == h.OP_RESERVE1:
                    release.wait(30)
                if msg.operation in (h.OP_GET, h.OP_GETNEXT):
                    return h.response_to(msg, int_value=value_of(msg))
                return h.response_to(msg)

            with self.subTest(how=how), h.Snmpd(settings="zubXWaitMs 10000\n") as agent, \
                    h.ScriptedSubagent(SLOW, answer, name="held", port=h.BASE_PORT + 1) as sub:
                registered(agent, sub)
                setting = InTheBackground(lambda: agent.set(obj("%d.1" % SLOW), "i", "9", timeout=8))
                h.wait_until(lambda: any(m.operation == h.OP_RESERVE1 for m in sub.requests()), 10,
                             "the RESERVE1 at the subagent")
                try:
                    if how == "sighup":
                        agent.sighup()
                        r = setting.join()
                        self.assertIsNotNone(r)
                        self.assertFalse(r.ok, r)
                        self.assertNotIn("Timeout", r.err, r)
                        agent.assert_serving()
                    else:
                        self.assertEqual(agent.stop(), 0, agent.log()[-3000:])
                        self.assertIn("De-init zubX.", agent.log())
                finally:
                    release.set()
                h.wait_until(lambda: any(m.operation == h.OP_FREE for m in sub.requests()), 10,
                             "the FREE at the subagent")


if __name__ == "__main__":
    unittest.main()
