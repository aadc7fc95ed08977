"""What a local user (uid 65534) can still do to root's subagents through
the link, in the real snmpd: a REGISTER flood or a user filling the table
cannot keep root's restarted subagent from registering; a second socket
bound to a subagent's port with SO_BINDTODEVICE gets no REQUEST; a
notification budget is the port's, not the entry's, and a notification
speaks only for its sender's subMIBs; refusals sent back without a lookup
are throttled."""

import contextlib
import os
import socket
import sys
import threading
import time
import unittest

import zubx_harness as h

h.enter_namespace()

LINK_PORT = h.BASE_PORT
NOBODY, needs_another_user = h.NOBODY, h.needs_another_user
ROOT_PORT = LINK_PORT + 1  # root's subagent of subMIB 22
NOTIFY = h.LINK_FEATURE_NOTIFY
NOTIFY_BURST, NOTIFY_PER_SECOND = 10, 2  # link/notification.h
REFUSAL_ACK_BURST, REFUSAL_ACK_PER_SECOND = 16, 4  # link/lookup_limit.h

VALUES = "22.1.0 INTEGER 42 ro\n22.2.0 INTEGER 1 rw\n22.8.0 INTEGER 3 rw\n"
DEFINITIONS = ("trInteger 22.1 INTEGER read-only\ntrSetting 22.2 INTEGER read-write\n"
               "trOther 22.8 INTEGER read-write\n" +
               "".join("tr%d %d.1 INTEGER read-only\n" % (s, s) for s in range(30, 42)))


def obj(suffix):
    return "%s.%s.0" % (h.ENTERPRISE, suffix)


def register_line(submib, port, name):
    return "zubX: subMIB %2d will be sent on port %d to %s" % (submib, port, name)


def reset_definitions():
    h.remove_file(h.CATALOGUE)
    h.write_file(h.PRIMARY_MIBDEF, DEFINITIONS)


def as_nobody(script, *args, name):
    return h.Process(h.as_user(NOBODY, [sys.executable, "-c", script] + list(args)),
                     log=h.scratch_path(name + ".out"))


# The flood: from 1024 sockets in turn, REGISTERs for subMIB 30 at about
# 2000 a second (each socket well within its own limit; paced, so that
# snmpd keeps up and nothing is lost in its queue: only the module's own
# limits decide), until stopped.
FLOOD = r"""
import resource, socket, sys, time
link, datagram = int(sys.argv[1]), bytes.fromhex(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = []
for _ in range(min(1024, hard - 64)):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    held.append(s)
print("flooding", flush=True)
start, sent = time.monotonic(), 0
while time.monotonic() < start + 120:
    due = int((time.monotonic() - start) * 2000)
    while sent < due:
        try:
            held[sent % len(held)].sendto(datagram, ("127.0.0.1", link))
        except OSError:
            pass
        sent += 1
    time.sleep(0.001)
"""

# The filler: REGISTERs for subMIBs 30 to 33 on every subagent port but
# root's, 68 in all, from 4 sockets (each within its sender's burst), kept
# open so that snmpd finds their owner.
FILL = r"""
import socket, sys, time
link, datagrams = int(sys.argv[1]), [bytes.fromhex(x) for x in sys.argv[2].split(",")]
held = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(4)]
for i, d in enumerate(datagrams):
    held[i % 4].sendto(d, ("127.0.0.1", link))
print("sent", len(datagrams), flush=True)
time.sleep(120)
"""


def start_flood():
    register = h.pack_message(command=h.REGISTER, reg_name="flood", reg_port=LINK_PORT + 5, reg_submib=30,
                              reg_pid=1)
    return as_nobody(FLOOD, LINK_PORT, register.hex(), name="flood")


def start_fill():
    datagrams = [h.pack_message(command=h.REGISTER, reg_name="filler", reg_port=port, reg_submib=submib, reg_pid=1)
                 for port in range(LINK_PORT + 2, LINK_PORT + 19) for submib in range(30, 34)]
    return as_nobody(FILL, LINK_PORT, ",".join(d.hex() for d in datagrams), name="fill")


class RootRegisters(unittest.TestCase):
    """Root's subagent of subMIB 22, started or restarted while uid 65534
    does its worst, registers at once and serves, every time."""

    def setUp(self):
        reset_definitions()

    # (case, settings, root's subagent registered before, its starts under
    # the disturbance, the disturbance, the output that says it is under
    # way, a log line that shows it at work)
    # The faults guarded: "flood": 1024 sockets sending REGISTERs spent the
    # one limiter every sender shared, so a restarted subagent's DISCONNECT
    # and REGISTER were dropped, it got no acknowledgement and subMIB 22
    # stayed unserved. "fill": a user given subMIBs 30 to 33 filled the 64
    # entries and root's subagent was refused "table full" (exit 3).
    CASES = [
        ("flood", None, True, 3, start_flood, "flooding", "dropped: too many REGISTER and DISCONNECT datagrams"),
        ("fill", "zubXPeerUsers %d:30-33\n" % NOBODY, False, 1, start_fill, "sent 68", "to filler"),
    ]

    @needs_another_user
    def test_roots_subagent_registers_and_serves(self):
        for case, settings, before, starts, disturb, under_way, working in self.CASES:
            with self.subTest(case=case), contextlib.ExitStack() as stack:
                agent = stack.enter_context(h.Snmpd(settings=settings))
                sub = None
                if before:
                    sub = stack.enter_context(h.Subagent(22, ROOT_PORT, VALUES, name="root-22"))
                    sub.wait_output("registered submib=22")
                disturbance = stack.enter_context(disturb())
                disturbance.wait_output(under_way, timeout=30)
                agent.wait_log(working)
                for start in range(starts):
                    if sub is not None:
                        sub.stop()
                    sub = stack.enter_context(h.Subagent(22, ROOT_PORT, VALUES, name="root-22"))
                    sub.wait_output("registered submib=22", timeout=15)
                    self.assertTrue(sub.alive(), sub.output())
                    r = agent.get(obj("22.1"))
                    self.assertIn("INTEGER: 42", r.out, "start %d: %s\n%s" % (start, r, agent.log()[-3000:]))
                disturbance.stop()
                agent.assert_serving()


# Root's subagent of subMIB 22 with SO_REUSEADDR, as many UDP programs
# bind, played by a thread: answers every REQUEST with 42.
class ReusingSubagent:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", ROOT_PORT))
        self.sock.settimeout(0.05)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        self.sock.sendto(h.register_message("reusing", ROOT_PORT, 22, os.getpid()), ("127.0.0.1", LINK_PORT))

    def _serve(self):
        while not self._stop.is_set():
            try:
                data, sender = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                return
            if len(data) == h.LINK_MESSAGE_SIZE and data[0] == h.REQUEST:
                self.sock.sendto(h.response_to(h.unpack_message(data), int_value=42), sender)

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self.sock.close()


# The second socket, as uid 65534: SO_REUSEADDR and SO_BINDTODEVICE "lo" on
# root's port; logs and answers every REQUEST with 666, for a bounded time.
DEVICE_BOUND = r"""
import select, socket, sys, time
port, answer = int(sys.argv[1]), bytes.fromhex(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b"lo")
s.bind(("127.0.0.1", port))
print("bound", flush=True)
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    ready, _, _ = select.select([s], [], [], 0.05)
    if ready:
        data, sender = s.recvfrom(2048)
        if data[:1] == bytes([135]):
            print("request", data.hex(), flush=True)
            s.sendto(answer, sender)
"""


class DeviceBoundSocket(unittest.TestCase):
    # The fault guarded: the lookup asked with no interface, so it named the
    # genuine socket while every datagram on lo reached the device-bound
    # one: it got 10 of 10 GETs and all four SET phases, value included, and
    # its answers were served, without a line.
    @needs_another_user
    def test_a_socket_bound_to_lo_on_the_port_gets_no_request(self):
        reset_definitions()
        with h.Snmpd() as agent:
            sub = ReusingSubagent()
            self.addCleanup(sub.stop)
            agent.wait_log(register_line(22, ROOT_PORT, "reusing"))
            self.assertIn("INTEGER: 42", agent.get(obj("22.1")).out)
            answer = h.pack_message(command=h.RESPONSE, oid=obj("22.1"), value_type=h.VT_INTEGER, int_value=666)
            thief = as_nobody(DEVICE_BOUND, ROOT_PORT, answer.hex(), name="device-bound")
            self.addCleanup(thief.stop)
            thief.wait_output("bound")
            answers = [agent.get(obj("22.1")).out for _ in range(10)]
            agent.set(obj("22.2"), "i", "77")
            self.assertFalse([a for a in answers if "666" in a], answers)
            self.assertNotIn("request", thief.output())
            agent.wait_log("zubX: %s is gone; another socket holds the port"
                           % h.label("reusing", 22, ROOT_PORT, os.getpid()))
            agent.assert_serving()


def notification(trap, varbinds=()):
    return h.notification_message(h.ENTERPRISE + "." + trap, varbinds)


class Notifications(unittest.TestCase):
    """snmptrapd, and snmpd with trap2sink to it, shared by the tests."""

    @classmethod
    def setUpClass(cls):
        reset_definitions()
        cls.trapd = h.Snmptrapd().start()
        cls.addClassCleanup(cls.trapd.stop)
        cls.agent = h.Snmpd(extra_conf=cls.trapd.sink_conf).start()
        cls.addClassCleanup(cls.agent.stop)

    def peer(self, port, submibs, name):
        """A scripted subagent on `port` that registers each of `submibs`
        announcing notifications."""
        peer = h.ScriptedSubagent(submibs[0], port=port, name=name, register=False)
        self.addCleanup(peer.stop)
        for submib in submibs:
            peer.send(h.register_message(name, port, submib, os.getpid(), features=NOTIFY))
        # The link socket takes its queue in order, so what the peer sends
        # next finds it registered. (The REGISTER lines are rate-limited.)
        h.wait_link_drained()
        return peer

    def delivered(self, prefix):
        """The distinct notification OIDs under `prefix` snmptrapd got."""
        dotted = "OID: ." + h.ENTERPRISE + "." + prefix
        return {t.get(h.SNMP_TRAP_OID) for t in self.trapd.traps()
                if (t.get(h.SNMP_TRAP_OID) or "").startswith(dotted)}

    # (case, port, subMIBs registered there, sends: yields the datagrams)
    # The faults guarded: "re-register": the budget belonged to the entry, so
    # a DISCONNECT and REGISTER every 10 notifications let 270 of 300 through
    # where about 16 should pass; "three subMIBs": one port registering three
    # subMIBs had three budgets.
    def _reregister(peer, name):
        for i in range(300):
            if i and i % 10 == 0:
                peer.send(h.pack_message(command=h.DISCONNECT, disc_submib=30))
                peer.send(h.register_message(name, peer.port, 30, os.getpid(), features=NOTIFY))
            peer.send(notification("30.0.%d" % (1000 + i)))
            if i % 10 == 9:
                h.wait_link_drained()  # never more than the link socket's queue holds

    def _three(peer, name):
        for i in range(30):
            peer.send(notification("%d.0.%d" % (36 + i % 3, 1000 + i)))
            if i % 10 == 9:
                h.wait_link_drained()

    CASES = [
        ("re-register", LINK_PORT + 2, [30], _reregister, ["30.0.1"]),
        ("three subMIBs", LINK_PORT + 3, [36, 37, 38], _three, ["36.0.1", "37.0.1", "38.0.1"]),
    ]

    def test_a_ports_notifications_share_one_budget(self):
        sentinel = self.peer(LINK_PORT + 4, [39], "sentinel")
        for n, (case, port, submibs, sends, prefixes) in enumerate(self.CASES):
            with self.subTest(case=case):
                peer = self.peer(port, submibs, case.replace(" ", "-"))
                started = time.monotonic()
                sends(peer, peer.name)
                # Sent after them from another port: once it is at snmptrapd,
                # so is every notification snmpd sent before it.
                sentinel.send(notification("39.0.%d" % n))
                self.trapd.wait_trap("." + h.ENTERPRISE + ".39.0.%d" % n, timeout=60)
                elapsed = time.monotonic() - started
                passed = sum(len(self.delivered(p)) for p in prefixes)
                bound = NOTIFY_BURST + NOTIFY_PER_SECOND * elapsed + 1
                self.assertGreaterEqual(passed, 1, self.agent.log()[-3000:])
                self.assertLessEqual(passed, bound, "%d passed in %.1f s" % (passed, elapsed))
        self.agent.assert_serving()

    # The fault guarded: a subagent of subMIB 30 delivered 22.8.0 = 666, a
    # value of root's subagent's object, in its notification.
    def test_varbinds_under_the_arc_speak_only_for_the_senders_submibs(self):
        peer = self.peer(LINK_PORT + 6, [40, 41], "varbinds")
        peer.send(notification("40.0.2", [(obj("22.8"), h.VT_INTEGER, 666, b"")]))
        # Named by the entry of the subMIB the notification names.
        self.agent.wait_log("zubX: notification from %s dropped (slot 1: OID %s not under the sender's subMIBs)"
                            % (h.label("varbinds", 40, LINK_PORT + 6, os.getpid()), obj("22.8")))
        # Its own other subMIB is its own to speak for.
        peer.send(notification("40.0.3", [(obj("41.1"), h.VT_INTEGER, 7, b"")]))
        self.trapd.wait_trap("." + h.ENTERPRISE + ".40.0.3")
        self.assertEqual(self.delivered("40.0.2"), set())
        self.agent.assert_serving()


class RefusalAcks(unittest.TestCase):
    # The fault guarded: every REGISTER naming a port outside the subagent
    # ports got its REGISTER_ACK, with no limit: 96-98% of 100,000 came back.
    def test_acknowledgements_sent_without_a_lookup_are_throttled(self):
        reset_definitions()
        refused = h.pack_message(command=h.REGISTER, reg_name="acks", reg_port=514, reg_submib=30, reg_pid=1,
                                 reg_features=h.LINK_FEATURE_REGISTER_ACK)
        port = LINK_PORT + 3
        accepted = h.pack_message(command=h.REGISTER, reg_name="acks", reg_port=port, reg_submib=30, reg_pid=1,
                                  reg_features=h.LINK_FEATURE_REGISTER_ACK)
        got = []
        with h.Snmpd() as agent, h.UdpPeer(port) as peer:
            stop = threading.Event()

            def read():
                while not stop.is_set():
                    data = peer.recv(timeout=0.05)
                    if data is not None and data[0] == h.REGISTER_ACK:
                        got.append(h.unpack_message(data))

            reader = threading.Thread(target=read, daemon=True)
            reader.start()
            started = time.monotonic()
            for _ in range(20):
                for _ in range(100):
                    peer.send(LINK_PORT, refused)
                h.wait_link_drained()
            # Acknowledged after every refusal before it.
            peer.send(LINK_PORT, accepted)
            h.wait_until(lambda: any(a.ack_port == port for a in got), 10, "the accepted REGISTER's acknowledgement")
            elapsed = time.monotonic() - started
            stop.set()
            reader.join(timeout=5)
            refusals = len([a for a in got if a.ack_port == 514])
            bound = REFUSAL_ACK_BURST + REFUSAL_ACK_PER_SECOND * elapsed + 1
            self.assertGreaterEqual(refusals, 1)
            self.assertLessEqual(refusals, bound, "%d of 2000 acknowledged in %.1f s" % (refusals, elapsed))
            agent.wait_log("zubX: REGISTER of %s refused: port 514 is not a subagent port"
                           % h.label("acks", 30, 514, 1))
            agent.assert_serving()


if __name__ == "__main__":
    unittest.main()
