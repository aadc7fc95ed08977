"""Only the socket that registered a subagent is asked and answers, in the
real snmpd: a killed subagent's port taken by another user gets no REQUEST
(no SET phase above all) and its answers are not taken; a dead subagent is
noticed at once and hides no later subMIB; a REGISTER flood from one socket
or from thousands leaves other subMIBs answered."""

import contextlib
import os
import resource
import statistics
import sys
import threading
import time
import unittest

import zubx_harness as h

h.enter_namespace()

LINK_PORT = h.BASE_PORT
NOBODY = h.NOBODY


def obj(suffix):
    return "%s.%s.0" % (h.ENTERPRISE, suffix)


def register_line(submib, port, name):
    return "zubX: subMIB %2d will be sent on port %d to %s" % (submib, port, name)


def gone_line(subagent, reason):
    """`subagent` as the line names it: h.label(...) or a Subagent's label()."""
    return "zubX: %s is gone; %s" % (subagent, reason)


root_mode, needs_another_user = h.root_mode, h.needs_another_user


def as_nobody(script, *args, name):
    argv = ["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups", "--",
            sys.executable, "-c", script] + [str(a) for a in args]
    return h.Process(argv, log=h.scratch_path(name + ".out"))


# The squatter, as uid 65534: binds the port as soon as it is free (at
# once, or when its holder closes it), says so, sends the RESPONSE given in
# hex to the link port, logs every datagram it receives ("got" with the
# command, operation and data as hex) and answers each REQUEST with the
# same RESPONSE, for a bounded time.
SQUATTER = r"""
import select, socket, sys, time
port, link, answer = int(sys.argv[1]), int(sys.argv[2]), bytes.fromhex(sys.argv[3])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
deadline = time.monotonic() + 20
while True:
    try:
        s.bind(("127.0.0.1", port))
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit(1)
        time.sleep(0.0005)
print("bound", flush=True)
s.sendto(answer, ("127.0.0.1", link))
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    ready, _, _ = select.select([s], [], [], 0.05)
    if ready:
        data, sender = s.recvfrom(2048)
        print("got", data[0], data[8] if len(data) > 8 else -1, data.hex(), flush=True)
        if data[:1] == bytes([135]):
            s.sendto(answer, sender)
"""


def start_squatter(port, submib, value=666):
    answer = h.pack_message(command=h.RESPONSE, oid=obj("%d.1" % submib), value_type=h.VT_INTEGER,
                            int_value=value)
    return as_nobody(SQUATTER, port, LINK_PORT, answer.hex(), name="squatter-%d" % port)


class Squatter(unittest.TestCase):
    # The fault guarded: after the subagent of 22 was killed without
    # DISCONNECT, uid 65534 bound its port and got GETs and every SET phase,
    # carrying the value, and its answers were served.
    @needs_another_user
    def test_a_killed_subagents_port_taken_by_another_user_gets_no_request(self):
        port = LINK_PORT + 1
        h.remove_file(h.CATALOGUE)
        h.write_file(h.PRIMARY_MIBDEF, "sqInteger 22.1 INTEGER read-only\nsqSecret 22.9 DisplayString read-write\n")
        with h.Snmpd() as agent, \
                h.Subagent(22, port, '22.1.0 INTEGER 42 ro\n22.9.0 STRING "old" rw\n', name="real-22") as sub:
            agent.wait_log(register_line(22, port, "real-22"))
            self.assertIn("INTEGER: 42", agent.get(obj("22.1")).out)
            sub.kill()
            with start_squatter(port, 22) as squatter:
                squatter.wait_output("bound")
                r = agent.set(obj("22.9"), "s", "the secret")
                self.assertNotEqual(r.rc, 0, r)
                r = agent.get(obj("22.1"))
                self.assertIn("No Such Instance", r.out, r)
                self.assertNotIn("666", r.out, r)
                agent.wait_log(gone_line(sub.label(), "another socket holds the port"))
                # Loopback delivers at the send: anything sent is queued by now.
                agent.assert_serving()
                self.assertNotIn("got", squatter.output())
            self.assertEqual(agent.count_log("is gone;"), 1, agent.log())

    # The fault guarded: a wait took any RESPONSE from the asked address and
    # port, so a socket bound there after the REQUEST went out was believed.
    @needs_another_user
    def test_an_answer_from_a_socket_bound_after_the_request_is_not_taken(self):
        port = LINK_PORT + 2
        h.remove_file(h.CATALOGUE)
        h.write_file(h.PRIMARY_MIBDEF, "rcInteger 23.1 INTEGER read-only\n")
        with h.Snmpd() as agent:
            real = h.UdpPeer(port)
            real.send(LINK_PORT, h.pack_message(command=h.REGISTER, reg_name="real-23", reg_port=port,
                                                reg_submib=23, reg_pid=os.getpid()))
            agent.wait_log(register_line(23, port, "real-23"))
            asked = []

            # The registered subagent takes the REQUEST and closes its socket
            # without answering; the squatter, waiting for the port, binds
            # it and answers in its place.
            def give_up_the_port():
                data = real.recv(timeout=10)
                asked.append(data)
                real.close()

            with start_squatter(port, 23) as squatter:
                thread = threading.Thread(target=give_up_the_port)
                thread.start()
                r = agent.get(obj("23.1"))
                thread.join(timeout=10)
                self.assertEqual(len(asked), 1)
                self.assertIsNotNone(asked[0])
                squatter.wait_output("bound")
                self.assertNotIn("666", r.out, r)
                self.assertIn("No Such Instance", r.out, r)
                agent.wait_log(gone_line(h.label("real-23", 23, port, os.getpid()), "another socket holds the port"))
                r = agent.get(obj("23.1"))
                self.assertIn("No Such Instance", r.out, r)
                self.assertNotIn("got", squatter.output())
            agent.assert_serving()


class DeadSubagent(unittest.TestCase):
    SUBMIBS = (22, 23, 24, 30, 40, 41)

    # The fault guarded: with the subagent of 24 killed, every walk spent its
    # budget waiting on the dead port and then passed 30, 40 and 41 by, until
    # a reload; the death was noticed only under a debug flag.
    def test_a_killed_subagent_is_noticed_at_once_and_hides_no_later_submib(self):
        h.remove_file(h.CATALOGUE)
        h.write_file(h.PRIMARY_MIBDEF, "".join("dead%dx%d %d.%d INTEGER read-only\n" % (s, i, s, i)
                                               for s in self.SUBMIBS for i in (1, 2, 3)))
        with h.Snmpd() as agent, contextlib.ExitStack() as stack:
            subs = {}
            for n, submib in enumerate(self.SUBMIBS):
                port = LINK_PORT + 1 + n
                values = "".join("%d.%d.0 INTEGER %d ro\n" % (submib, i, submib * 10 + i) for i in (1, 2, 3))
                subs[submib] = stack.enter_context(h.Subagent(submib, port, values, name="sub-%d" % submib))
                agent.wait_log(register_line(submib, port, "sub-%d" % submib))
            full = ["." + obj("%d.%d" % (s, i)) for s in self.SUBMIBS for i in (1, 2, 3)]
            self.assertEqual([oid for oid, _, _ in agent.walk(h.ENTERPRISE).varbinds()], full)
            subs[24].kill()
            left = [oid for oid in full if ".749.24." not in oid]
            for walk in range(3):
                r = agent.walk(h.ENTERPRISE)
                self.assertEqual([oid for oid, _, _ in r.varbinds()], left, "walk %d: %s" % (walk, r))
            agent.wait_log(gone_line(subs[24].label(), "nothing receives there"))
            self.assertEqual(agent.count_log("is gone;"), 1, agent.log())
            # The refusal ended the wait: no budget was spent on the dead port.
            self.assertEqual(agent.count_log("did not answer"), 0, agent.log())
            agent.assert_serving()


class DeadEntryMidWalk(unittest.TestCase):
    # The fault guarded: with the serving entry of subMIB 22 killed and a
    # second live entry of 22 registered, the first walk after the kill lost
    # 22.1.0 (6 of 6), since the dead entry's refusal gave no object; only
    # the next walk was whole. The next live entry is now asked the same
    # question.
    def test_a_walk_that_finds_a_dead_entry_asks_the_next_live_one(self):
        h.remove_file(h.CATALOGUE)
        h.write_file(h.PRIMARY_MIBDEF, "deInteger 22.1 INTEGER read-only\ndeOther 22.2 INTEGER read-only\n")
        values = "22.1.0 INTEGER 41 ro\n22.2.0 INTEGER 42 ro\n"
        first_port, second_port = LINK_PORT + 1, LINK_PORT + 2
        with h.Snmpd() as agent, h.Subagent(22, first_port, values, name="first-22") as first:
            agent.wait_log(register_line(22, first_port, "first-22"))
            with h.Subagent(22, second_port, values, name="second-22"):
                agent.wait_log(register_line(22, second_port, "second-22"))
                full = ["." + obj("22.1"), "." + obj("22.2")]
                self.assertEqual([oid for oid, _, _ in agent.walk(h.ENTERPRISE).varbinds()], full)
                first.kill()
                for walk in range(2):
                    r = agent.walk(h.ENTERPRISE)
                    self.assertEqual([oid for oid, _, _ in r.varbinds()], full, "walk %d: %s" % (walk, r))
                agent.wait_log(gone_line(first.label(), "nothing receives there"))
                agent.assert_serving()


# The racer, as uid 65534: tries to bind the module's port over and over,
# says "bound" if it ever gets it, and holds it; a bounded time.
RACER = r"""
import socket, sys, time
port = int(sys.argv[1])
print("racing", flush=True)
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        s.close()
        continue
    print("bound", flush=True)
    time.sleep(60)
"""


class PortAtReload(unittest.TestCase):
    # The fault guarded: between the unload and the load of a SIGHUP the
    # module's port was free; a local user's loop took it (3 of 3), snmpd
    # logged "bind() failed", served no subagent, and the racer got the
    # REGISTERs. The port is now kept across the reload.
    @needs_another_user
    def test_a_local_user_cannot_take_the_port_at_a_reload(self):
        h.remove_file(h.CATALOGUE)
        h.write_file(h.PRIMARY_MIBDEF, "rlInteger 22.1 INTEGER read-only\n")
        with h.Snmpd() as agent, h.Subagent(22, LINK_PORT + 1, "22.1.0 INTEGER 42 ro\n", name="real-22"):
            agent.wait_log(register_line(22, LINK_PORT + 1, "real-22"))
            with as_nobody(RACER, LINK_PORT, name="racer") as racer:
                racer.wait_output("racing")
                for reload in range(3):
                    agent.sighup()
                    # Served again once the subagent has registered anew.
                    h.wait_until(lambda: "INTEGER: 42" in agent.get(obj("22.1")).out, 10,
                                 "reload %d: the GET to answer" % reload)
                self.assertNotIn("bound", racer.output())
            self.assertEqual(agent.count_log("bind() failed"), 0, agent.log())
            agent.assert_serving()


# The flooder, as uid 65534: REGISTERs for subMIB 23 from `sockets` sockets
# in turn, as fast as it can, until killed (or a bound of two minutes).
FLOODER = r"""
import resource, socket, sys, time
sockets, link, datagram = int(sys.argv[1]), int(sys.argv[2]), bytes.fromhex(sys.argv[3])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = []
for _ in range(sockets):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.setblocking(False)
    held.append(s)
print("flooding from", len(held), flush=True)
deadline = time.monotonic() + 120
target = ("127.0.0.1", link)
while time.monotonic() < deadline:
    for s in held:
        try:
            s.sendto(datagram, target)
        except OSError:
            pass
"""

GETS = 20


class RegisterFlood(unittest.TestCase):
    def flood_and_get(self, sockets):
        """GETs of subMIB 22 while uid 65534 floods REGISTERs for 23 from
        `sockets` sockets: the GETs answered, and their median time."""
        h.remove_file(h.CATALOGUE)
        h.write_file(h.PRIMARY_MIBDEF, "flInteger 22.1 INTEGER read-only\nflOther 23.1 INTEGER read-only\n")
        register = h.pack_message(command=h.REGISTER, reg_name="flood", reg_port=LINK_PORT + 2, reg_submib=23,
                                  reg_pid=1)
        with h.Snmpd() as agent, h.Subagent(22, LINK_PORT + 1, "22.1.0 INTEGER 42 ro\n", name="real-22"):
            agent.wait_log(register_line(22, LINK_PORT + 1, "real-22"))
            with as_nobody(FLOODER, sockets, LINK_PORT, register.hex(), name="flooder") as flooder:
                flooder.wait_output("flooding from", timeout=60)
                agent.wait_log("zubX: REGISTER of %s from uid %d refused"
                               % (h.label("flood", 23, LINK_PORT + 2, 1), NOBODY))
                answered, times = 0, []
                for _ in range(GETS):
                    start = time.monotonic()
                    # The client's own timeout is no figure of the module:
                    # a loaded machine may starve snmpd for a while.
                    r = agent.get(obj("22.1"), timeout=5)
                    times.append(time.monotonic() - start)
                    if "INTEGER: 42" in r.out:
                        answered += 1
                self.assertTrue(flooder.alive())
            agent.assert_serving()
        sys.stderr.write("flood from %d socket(s): %d of %d GETs answered, median %.1f ms; %d waits saw drops\n"
                         % (sockets, answered, GETS, statistics.median(times) * 1000, agent.count_log("not held off")))
        return answered, agent

    def assert_every_get_answered(self, answered, agent):
        # Every GET is answered, and no wait ran out its bound: lookups were
        # not charged to a request, and an answer the full queue dropped was
        # asked for again.
        self.assertEqual(answered, GETS, agent.log())
        self.assertEqual(agent.count_log("did not answer"), 0, agent.log())

    # The fault guarded: every REGISTER from an unprivileged socket cost a
    # full socket-diagnostics dump inside snmpd, charged to the waiting GET:
    # 20 of 20 GETs failed under a flood from one socket. And: on a loaded
    # machine the full queue dropped a GET's answer now and then.
    @needs_another_user
    def test_from_one_socket_other_submibs_stay_answered(self):
        answered, agent = self.flood_and_get(1)
        self.assert_every_get_answered(answered, agent)
        self.assertIn("dropped: too many REGISTER and DISCONNECT datagrams to look their senders up",
                      agent.log())

    # The same with 15,000 sockets held: 18 of 20 failed, snmpd at 100% CPU.
    @needs_another_user
    def test_from_thousands_of_sockets_other_submibs_stay_answered(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        sockets = min(15000, hard - 100)
        if sockets < 2000:
            self.skipTest("only %d descriptors per process" % hard)
        answered, agent = self.flood_and_get(sockets)
        self.assert_every_get_answered(answered, agent)


if __name__ == "__main__":
    unittest.main()
