"""The registration acknowledgement through the real snmpd: a REGISTER that
sets bit 8 gets one REGISTER_ACK back, accepted or refused with its reason;
a REGISTER without the bit gets nothing, as in the base format."""

import os
import sys
import time
import unittest

import zubx_harness as h

h.enter_namespace()

NOBODY, needs_another_user = h.NOBODY, h.needs_another_user

LINK_PORT = h.BASE_PORT
PEER_PORT = LINK_PORT + 3
ACK = h.LINK_FEATURE_REGISTER_ACK
DEFINITIONS = "ackInteger 30.1 INTEGER read-only\n"

# Run as another user: sends one REGISTER asking for an acknowledgement and
# prints the answer's hex (or "none" after 5 s).
REGISTER_AS_USER = r"""
import socket, sys
port, link, reg = int(sys.argv[1]), int(sys.argv[2]), bytes.fromhex(sys.argv[3])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", port))
s.settimeout(5)
s.sendto(reg, ("127.0.0.1", link))
try:
    data, sender = s.recvfrom(2048)
    print(data.hex() if sender == ("127.0.0.1", link) else "none", flush=True)
except socket.timeout:
    print("none", flush=True)
"""


def register(submib, port, features=ACK, batch_max=0):
    return h.pack_message(command=h.REGISTER, reg_name="acked", reg_port=port, reg_submib=submib,
                          reg_pid=os.getpid(), reg_features=features, reg_batch_max=batch_max)


def next_message(peer, command, timeout=5):
    """The next datagram of `command` the peer receives; the COLD_START the
    load sent to its port comes before."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        data = peer.recv(timeout=max(0.01, deadline - time.monotonic()))
        if data is not None and data[0] == command:
            return h.unpack_message(data)
    raise AssertionError("no datagram of command %d within %.0f s" % (command, timeout))


class RegisterAck(unittest.TestCase):
    def setUp(self):
        h.remove_file(h.CATALOGUE)
        h.write_file(h.PRIMARY_MIBDEF, DEFINITIONS)

    def test_accepted_and_refused_registers_are_acknowledged(self):
        # (REGISTER, expected status, reason, features taken, batch max, text)
        cases = [
            (register(30, PEER_PORT), h.LINK_ACK_ACCEPTED, 0, ACK, 0,
             "subMIB 30 will be sent on port %d" % PEER_PORT),
            (register(30, PEER_PORT, ACK | h.LINK_FEATURE_BATCH, 500), h.LINK_ACK_ACCEPTED, 0,
             ACK | h.LINK_FEATURE_BATCH, h.LINK_BATCH_MAX, "subMIB 30 will be sent on port %d" % PEER_PORT),
            (register(30, 514), h.LINK_ACK_REFUSED, 3, 0, 0,
             "port 514 is not a subagent port (%d to %d)" % (LINK_PORT + 1, LINK_PORT + 18)),
        ]
        with h.UdpPeer(PEER_PORT) as peer, h.Snmpd() as agent:
            for reg, status, reason, features, batch_max, text in cases:
                with self.subTest(text=text, features=features):
                    peer.send(LINK_PORT, reg)
                    ack = next_message(peer, h.REGISTER_ACK)
                    self.assertEqual((ack.command, ack.ack_submib, ack.ack_status, ack.ack_reason, ack.ack_features,
                                      ack.ack_batch_max, ack.ack_text),
                                     (h.REGISTER_ACK, 30, status, reason, features, batch_max, text))
                    self.assertEqual(ack.ack_port, h.unpack_message(reg).reg_port)
            agent.assert_serving()

    # Without the bit the base format holds: a REGISTER gets no answer.
    def test_a_base_format_register_gets_nothing(self):
        with h.UdpPeer(PEER_PORT) as peer, h.Snmpd() as agent:
            peer.send(LINK_PORT, register(30, PEER_PORT, features=0))
            agent.wait_log("zubX: subMIB 30 will be sent on port %d to acked" % PEER_PORT)
            # The GET's REQUEST reaches the peer, and nothing came before it.
            agent.get("%s.30.1.0" % h.ENTERPRISE, timeout=1)
            commands = []
            while not commands or commands[-1] != h.REQUEST:
                data = peer.recv(timeout=5)
                self.assertIsNotNone(data, "no REQUEST after %s" % commands)
                commands.append(data[0])
            self.assertNotIn(h.REGISTER_ACK, commands)
            agent.assert_serving()

    # The fault guarded: a refused subagent logged "register ..." as if it
    # had worked, and the refusal showed only in snmpd's notice-level log.
    @needs_another_user
    def test_a_user_not_allowed_is_told_why(self):
        with h.Snmpd() as agent:
            argv = ["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups", "--",
                    sys.executable, "-c", REGISTER_AS_USER, str(PEER_PORT), str(LINK_PORT),
                    register(30, PEER_PORT).hex()]
            with h.Process(argv, log=h.scratch_path("register-as-nobody.out")) as sender:
                sender.wait_output(r"^(none|[0-9a-f]+)$")
                out = sender.output().strip()
            self.assertNotEqual(out, "none", agent.log())
            ack = h.unpack_message(bytes.fromhex(out))
            self.assertEqual((ack.ack_status, ack.ack_reason, ack.ack_text),
                             (h.LINK_ACK_REFUSED, 1, "uid %d is not in zubXPeerUsers" % NOBODY))
            agent.assert_serving()

    # The fault guarded: a refused reference subagent logged "register ..."
    # and served nothing, with no word of why, forever.
    @needs_another_user
    def test_a_refused_reference_subagent_says_why_and_exits_3(self):
        values = "/var/log/zubx-ack-values.txt"  # private mount, readable by the other user
        h.write_file(values, "30.1.0 INTEGER 7 ro\n", mode=0o644)
        try:
            with h.Snmpd() as agent:
                argv = ["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups", "--",
                        h.BIN("zubx-subagent"), "--submib", "30", "--port", str(PEER_PORT), "--values", values,
                        "--register-tries", "2"]
                sub = h.Process(argv, log=h.scratch_path("refused-subagent.out"))
                h.wait_until(lambda: not sub.alive(), 20, "the refused subagent to exit")
                self.assertEqual(sub.returncode, 3, sub.output())
                out = sub.output()
                line = "zubx-subagent: registration refused (user not allowed): uid %d is not in zubXPeerUsers" % NOBODY
                self.assertEqual(out.count(line), 2, out)
                self.assertIn("register refused: user not allowed: uid %d is not in zubXPeerUsers" % NOBODY, out)
                agent.assert_serving()
        finally:
            h.remove_file(values)


if __name__ == "__main__":
    unittest.main(verbosity=2)
