"""The subagent link in the real snmpd: the cold-start announcement, REGISTER
and DISCONNECT through the link socket, the peer check, the bounded wait on a
silent subagent, and a burst of malformed datagrams."""

import os
import signal
import struct
import threading
import time
import unittest

import zubx_harness as h

h.enter_namespace()

LINK_PORT = h.BASE_PORT
SUBMIB = 22
OBJECTS = 5  # 22.1 .. 22.5
# A REGISTER names one of the subagent ports, base + 1 to base + 18.
SUBAGENT_PORT = LINK_PORT + 2
PEER_LOG_BURST = 10  # module/peer_log.h: lines per kind per 10 s


def define_objects(count=OBJECTS):
    h.write_file(h.PRIMARY_MIBDEF, "".join("x%d %d.%d INTEGER read-only\n" % (i, SUBMIB, i) for i in range(1, count + 1)))


def clear_definitions():
    for path in (h.PRIMARY_MIBDEF, h.CATALOGUE):
        h.remove_file(path)


def register(peer, submib=SUBMIB, name="e2e-sa", port=None, pid=None):
    peer.send(LINK_PORT, h.pack_message(command=h.REGISTER, reg_name=name, reg_port=peer.port if port is None else port,
                                        reg_submib=submib, reg_pid=os.getpid() if pid is None else pid),
              address="127.0.0.1")


def register_line(submib, port, name):
    return "zubX: subMIB %2d will be sent on port %d to %s" % (submib, port, name)


class ColdStarts(unittest.TestCase):
    def setUp(self):
        clear_definitions()

    def test_each_subagent_port_gets_one_cold_start(self):
        define_objects(1)
        ports = (LINK_PORT + 1, LINK_PORT + 7, LINK_PORT + 18)
        listeners = [h.UdpPeer(p) for p in ports]
        beyond = h.UdpPeer(LINK_PORT + 19)  # 18 ports, not 19
        try:
            with h.Snmpd() as agent:
                agent.wait_log("zubX: sent ColdStarts on ports %d to %d" % (LINK_PORT + 1, LINK_PORT + 18))
                for port, listener in zip(ports, listeners):
                    raw = listener.recv(timeout=5)
                    self.assertEqual(raw, h.pack_message(command=h.COLD_START, port=port), "port %d" % port)
                    self.assertEqual(listener.last_sender, ("127.0.0.1", LINK_PORT))
                    self.assertIsNone(listener.recv(timeout=0.1), "a second datagram on port %d" % port)
                self.assertIsNone(beyond.recv(timeout=0.1))
                agent.assert_serving()
        finally:
            for peer in listeners + [beyond]:
                peer.close()

    def test_no_objects_no_cold_starts_but_registers_are_taken(self):
        with h.UdpPeer(LINK_PORT + 1) as listener, h.UdpPeer(SUBAGENT_PORT) as subagent, h.Snmpd() as agent:
            self.assertIsNone(listener.recv(timeout=0.2))
            self.assertNotIn("sent ColdStarts", agent.log())
            register(subagent, name="early")
            agent.wait_log(register_line(SUBMIB, subagent.port, "early"))
            agent.assert_serving()


class RegisterAndDisconnect(unittest.TestCase):
    def setUp(self):
        define_objects()

    def test_notices_in_the_log(self):
        with h.UdpPeer(SUBAGENT_PORT) as subagent, h.Snmpd() as agent:
            register(subagent, submib=7, name="seven")
            agent.wait_log(register_line(7, subagent.port, "seven"))
            subagent.send(LINK_PORT, h.pack_message(command=h.DISCONNECT, disc_submib=7))
            agent.wait_log("zubX: subMIB 7 handler has disconnected")
            # Withdrawing what was never registered is logged all the same.
            subagent.send(LINK_PORT, h.pack_message(command=h.DISCONNECT, disc_submib=123))
            agent.wait_log("zubX: subMIB 123 handler has disconnected")
            subagent.send(LINK_PORT, h.pack_message(command=h.SEND_TRAP))
            agent.wait_log("zubX: subagent says SEND_TRAP")
            agent.assert_serving()

    def test_datagrams_from_another_address_are_dropped(self):
        with h.UdpPeer(address="127.0.0.2") as stranger, h.UdpPeer(SUBAGENT_PORT) as subagent, h.Snmpd() as agent:
            register(stranger, name="forged")
            agent.wait_log("zubX: dropped datagram from 127.0.0.2:%d (not the link address)" % stranger.port)
            register(subagent, name="real")
            agent.wait_log(register_line(SUBMIB, subagent.port, "real"))
            self.assertNotIn("forged", agent.log())
            agent.assert_serving()


class SilentSubagent(unittest.TestCase):
    def setUp(self):
        define_objects()

    def test_manager_gets_an_answer_before_its_first_retry(self):
        # A registered subagent that never answers: snmpd gives up on it
        # within the link's bound and still answers a 1 s manager, and a walk
        # across its objects does not wait on it once per object.
        # Bound once snmpd runs, so the cold start to its port came before.
        with h.Snmpd() as agent, h.UdpPeer(SUBAGENT_PORT) as silent:
            register(silent, name="mute")
            agent.wait_log(register_line(SUBMIB, silent.port, "mute"))
            obj = "%s.%d.1.0" % (h.ENTERPRISE, SUBMIB)
            r = agent.get(obj, timeout=1, retries=0)
            self.assertNotIn("Timeout", r.out + r.err, r)
            asked = silent.recv_message(timeout=1)
            self.assertIsNotNone(asked, "the GET was not relayed")
            self.assertEqual((asked.command, asked.port), (h.REQUEST, silent.port))
            agent.wait_log("zubX: %s did not answer within 500 ms"
                           % h.label("mute", SUBMIB, silent.port, os.getpid()))

            r = agent.walk("%s.%d" % (h.ENTERPRISE, SUBMIB), timeout=1, retries=0)
            self.assertNotIn("Timeout", r.out + r.err, r)
            requests = 0
            while silent.recv(timeout=0.1) is not None:
                requests += 1
            self.assertLess(requests, OBJECTS, "requests reached the silent subagent: %d\n%s" % (requests, r))
            agent.assert_serving()


class NamedSubagent(unittest.TestCase):
    def setUp(self):
        define_objects()

    # The fault guarded: the lines about one subagent named its port alone
    # ("subagent on port 25377 did not answer ...") or its subMIB where a
    # reader expects a name ("subagent 22 on port 25377 is gone"): nothing
    # told the operator which process was meant.
    def test_timeout_and_gone_lines_name_the_process(self):
        values = "".join("%d.%d.0 INTEGER %d ro\n" % (SUBMIB, i, i) for i in range(1, OBJECTS + 1))
        obj = "%s.%d.1.0" % (h.ENTERPRISE, SUBMIB)
        with h.Snmpd() as agent, h.Subagent(SUBMIB, SUBAGENT_PORT, values, name="named") as sub:
            agent.wait_log(register_line(SUBMIB, SUBAGENT_PORT, "named"))
            self.assertIn("INTEGER: 1", agent.get(obj).out)
            who = "subagent named (subMIB %d, port %d, pid %d)" % (SUBMIB, SUBAGENT_PORT, sub.pid)
            # Stopped, it holds its socket and says nothing.
            os.kill(sub.pid, signal.SIGSTOP)
            try:
                agent.get(obj, timeout=1, retries=0)
                agent.wait_log("zubX: %s did not answer within 500 ms; not waiting on it for 500 ms" % who)
            finally:
                sub.kill()
            # Its port is free: a request once the hold-off is over finds it gone.
            gone = "zubX: %s is gone; nothing receives there" % who
            h.wait_until(lambda: agent.get(obj, timeout=1, retries=0) and agent.count_log(gone) > 0, 20,
                         "the gone line")
            self.assertEqual(agent.count_log(gone), 1, agent.log())
            agent.assert_serving()


class Marker:
    """A subagent for subMIB 22 that answers every REQUEST with 7, from a
    thread of its own. A GET of 22.1.0 that comes back with 7 shows that
    everything sent to the link socket before it has been handled: the
    waiting exchange takes in what is queued before its REQUEST goes out,
    and the answer queues up behind it."""

    def __init__(self, agent):
        self.agent = agent
        self.peer = h.UdpPeer(SUBAGENT_PORT)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        register(self.peer, name="marker")
        agent.wait_log(register_line(SUBMIB, SUBAGENT_PORT, "marker"))

    def _run(self):
        while not self._stop.is_set():
            try:
                data = self.peer.recv(timeout=0.02)
            except OSError:
                return
            if data is not None and len(data) == h.LINK_MESSAGE_SIZE:
                msg = h.unpack_message(data)
                if msg.command == h.REQUEST:
                    self.peer.send(LINK_PORT, h.response_to(msg, int_value=7))

    def wait_handled(self, timeout=10):
        obj = "%s.%d.1.0" % (h.ENTERPRISE, SUBMIB)
        h.wait_until(lambda: "INTEGER: 7" in self.agent.get(obj, timeout=1).out, timeout,
                     "the marker's answer through snmpd")

    def close(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self.peer.close()


class MalformedDatagrams(unittest.TestCase):
    def setUp(self):
        define_objects()
        h.make_dir(h.DEBUG_LOG_DIR)

    def send_paced(self, marker, peer, datagrams, chunk=32):
        """Sends in chunks, each followed by the marker's GET, so the link
        socket's receive buffer never overflows and every datagram is known
        to be handled. (Log lines cannot mark progress: they are rate-limited.)"""
        for start in range(0, len(datagrams), chunk):
            for data in datagrams[start:start + chunk]:
                peer.send(LINK_PORT, data)
            marker.wait_handled()

    def test_burst_leaves_snmpd_serving(self):
        burst = []
        # Every length up to past the datagram size, RESPONSE head, all other
        # bytes 0xFF: counts far above their fields and an unknown value type.
        for length in range(0, 501):
            burst.append((bytes([h.RESPONSE]) + b"\xff" * 499)[:length])
        # Every command code with every count field at its largest and a
        # reg_name without a zero byte.
        for code in range(256):
            raw = bytearray(b"\xff" * h.LINK_MESSAGE_SIZE)
            raw[0] = code
            struct.pack_into("<II", raw, 132, 0xFFFFFFFF, 0x7FFFFFFF)
            burst.append(bytes(raw))
        # The same name in a REGISTER for a subagent port.
        named = bytearray(b"\xff" * h.LINK_MESSAGE_SIZE)
        named[0] = h.REGISTER
        struct.pack_into("<i", named, 92, LINK_PORT + 3)
        burst.append(bytes(named))
        started = time.monotonic()
        with h.Snmpd(debug=8) as agent, h.UdpPeer() as peer:
            marker = Marker(agent)
            try:
                self.send_paced(marker, peer, burst)
            finally:
                marker.close()
            windows = int((time.monotonic() - started) // 10) + 1
            log = agent.log()
            # Rate-limited: the first lines of a 10 s window only.
            self.assertIn("zubX: !!recvfrom Command=0 unrecognized", log)
            self.assertIn("zubX: !!recvfrom Command=3 unrecognized", log)
            self.assertLessEqual(h.count_matches("unrecognized\n", log), PEER_LOG_BURST * windows, log)
            # The name, 84 bytes of 0xFF without a zero, cut to 83 and escaped.
            self.assertIn("will be sent on port %d to %s\n" % (LINK_PORT + 3, "\\xff" * 83), log)
            # Refused, the same REGISTER is named as it claims: name, subMIB, port, pid.
            self.assertIn("zubX: REGISTER of %s refused: port -1 is not a subagent port (%d to %d)\n"
                          % (h.label("\\xff" * 83, -1, -1, -1), LINK_PORT + 1, LINK_PORT + 18), log)
            agent.walk(h.ENTERPRISE, timeout=1, retries=0)
            agent.assert_serving()
            # The unload reports what the limit held back.
            agent.stop()
            self.assertRegex(agent.log(), r"zubX: \.\.\. \d+ more unrecognized-command lines in the last 10 s\n")


if __name__ == "__main__":
    unittest.main()
