"""Notifications from subagents reach snmptrapd through snmpd's trap2sink,
and refused write phases reach snmpset with the subagent's SNMP error
status: the reference subagent (the C++ library), a Python subagent
(python/zubx_subagent.py), zubx-probe notify, and scripted peers for what
the module must drop or map."""

import os
import re
import sys
import unittest

import zubx_harness as h

h.enter_namespace()

NOBODY, needs_another_user = h.NOBODY, h.needs_another_user

PYTHON_DIR = os.path.join(h.SOURCE, "python")
ARC = h.ENTERPRISE

REF_SUBMIB, REF_PORT = 22, h.BASE_PORT + 1
PY_SUBMIB, PY_PORT = 33, h.BASE_PORT + 2
NOTIFIER_SUBMIB, NOTIFIER_PORT = 34, h.BASE_PORT + 3  # scripted, announces notifications and statuses
PLAIN_SUBMIB, PLAIN_PORT = 35, h.BASE_PORT + 4        # scripted, announces nothing
PROBE_SUBMIB, PROBE_PORT = 37, h.BASE_PORT + 6

REF_VALUES = """22.1.0 INTEGER 42 ro
22.8.0 INTEGER 3 rw
22.9.0 DisplayString "front panel" rw
"""

PY_SCRIPT = r'''
import sys
sys.path.insert(0, %(python_dir)r)
import zubx_subagent as zs


class Notifying(zs.DictHandler):
    def set(self, phase, oid, value):
        if phase is zs.RESERVE1 and value.integer() == 13:
            raise zs.Refuse(zs.WRONG_VALUE)
        accepted = super().set(phase, oid, value)
        if accepted and phase is zs.COMMIT:
            sub.send_notification(zs.ENTERPRISE + (%(submib)d, 0, 7),
                                  [(oid, self.values[oid]), (zs.ENTERPRISE + (%(submib)d, 2, 0), zs.string("committed"))])
        return accepted


def log(line):
    sys.stderr.write(line + "\n")
    sys.stderr.flush()


handler = Notifying(%(submib)d, {"1.0": zs.integer(1), "2.0": zs.string("idle")}, writable={"1.0"}, log=log)
sub = zs.Subagent(handler, %(submib)d, %(port)d, name="py-notify", log=log, notifications=True, status_codes=True)
sys.exit(sub.run())
'''


def oid(below):
    return "%s.%s" % (ARC, below)


def dotted(below):
    return "." + oid(below)


def register_line(submib, port, name):
    return re.compile(r"^zubX: subMIB %2d will be sent on port %d to %s$" % (submib, port, re.escape(name)), re.M)


def write_definitions():
    rows = [(REF_SUBMIB, "1", "INTEGER"), (REF_SUBMIB, "8", "INTEGER"), (REF_SUBMIB, "9", "DisplayString"),
            (PY_SUBMIB, "1", "INTEGER"), (PY_SUBMIB, "2", "DisplayString"),
            (NOTIFIER_SUBMIB, "1", "INTEGER"), (PLAIN_SUBMIB, "1", "INTEGER")]
    h.write_file(h.PRIMARY_MIBDEF, "".join("n%dx%s %d.%s %s read-write\n" % (s, o, s, o, t) for s, o, t in rows))
    h.remove_file(h.CATALOGUE)


class Scripted:
    """A scripted subagent whose REGISTER announces `features`; it answers a
    GET with INTEGER 1, RESERVE1 with the refusal in `self.refusal` (None:
    accepted) and every other phase by accepting it."""

    def __init__(self, submib, port, features, name):
        self.refusal = None
        self.peer = h.ScriptedSubagent(submib, self.answer, port=port, name=name, register=False)
        self.peer.send(h.register_message(name, self.peer.port, submib, os.getpid(), features=features))

    def answer(self, m):
        if m.command != h.REQUEST:
            return None
        if m.operation == h.OP_GET:
            return h.response_to(m, h.VT_INTEGER, 1)
        if m.operation == h.OP_RESERVE1 and self.refusal is not None:
            return self.refusal
        return h.response_to(m, 0, m.int_value)

    def notify(self, trap, varbinds=(), raw=None):
        self.peer.send(raw if raw is not None else h.notification_message(trap, varbinds))


class Notifications(unittest.TestCase):
    """snmptrapd, and snmpd with trap2sink to it, shared by the tests; each
    test ends with snmpd serving and the subagents alive."""

    @classmethod
    def setUpClass(cls):
        write_definitions()
        cls.trapd = h.Snmptrapd().start()
        cls.addClassCleanup(cls.trapd.stop)
        cls.agent = h.Snmpd(extra_conf=cls.trapd.sink_conf).start()
        cls.addClassCleanup(cls.agent.stop)
        cls.ref = h.Subagent(REF_SUBMIB, REF_PORT, REF_VALUES, name="ref-notify", extra_args=["--notify-on-commit"])
        cls.addClassCleanup(cls.ref.stop)
        cls.agent.wait_log(register_line(REF_SUBMIB, REF_PORT, "ref-notify"))
        script = h.write_file(h.scratch_path("py_notify.py"), PY_SCRIPT % {
            "python_dir": PYTHON_DIR, "submib": PY_SUBMIB, "port": PY_PORT})
        cls.py = h.Process([sys.executable, script], log=h.scratch_path("py-notify.out"))
        cls.addClassCleanup(cls.py.stop)
        cls.agent.wait_log(register_line(PY_SUBMIB, PY_PORT, "py-notify"))
        cls.notifier = Scripted(NOTIFIER_SUBMIB, NOTIFIER_PORT, h.LINK_FEATURE_NOTIFY | h.LINK_FEATURE_STATUS, "notifier")
        cls.addClassCleanup(cls.notifier.peer.stop)
        cls.plain = Scripted(PLAIN_SUBMIB, PLAIN_PORT, 0, "plain")
        cls.addClassCleanup(cls.plain.peer.stop)
        cls.agent.wait_log(register_line(NOTIFIER_SUBMIB, cls.notifier.peer.port, "notifier"))
        cls.agent.wait_log(register_line(PLAIN_SUBMIB, cls.plain.peer.port, "plain"))

    def tearDown(self):
        self.agent.assert_serving()
        for sub in (self.ref, self.py):
            self.assertTrue(sub.alive(), sub.output())

    def explain(self, result=""):
        return "%s\n----- snmpd log -----\n%s\n----- snmptrapd log -----\n%s" % (
            result, self.agent.log()[-4000:], self.trapd.log()[-4000:])

    def assert_notification(self, trap, varbinds):
        """The notification `trap` reached snmptrapd through both sinks, as a
        trap and as an inform, with sysUpTime.0, snmpTrapOID.0 and exactly
        `varbinds` ({numeric OID: printed value})."""
        got = self.trapd.wait_trap(trap, count=2)
        self.assertEqual(list(got)[:2], ["." + h.SYS_UPTIME, h.SNMP_TRAP_OID], self.explain())
        self.assertEqual({k: v for k, v in got.items() if k not in ("." + h.SYS_UPTIME, h.SNMP_TRAP_OID)},
                         varbinds, self.explain())

    def test_reference_subagent_notifies_a_committed_set(self):
        r = self.agent.set(oid("22.8.0"), "i", "5")
        self.assertTrue(r.ok, self.explain(r))
        self.assert_notification(dotted("22.0.1"), {dotted("22.8.0"): "INTEGER: 5"})
        self.agent.wait_log("zubX: notification %s from %s sent with 1 varbinds" % (oid("22.0.1"), self.ref.label()))
        self.ref.wait_output("notify oid=%s varbinds=1" % oid("22.0.1"))

    def test_python_subagent_notifies_a_committed_set(self):
        r = self.agent.set(oid("33.1.0"), "i", "4")
        self.assertTrue(r.ok, self.explain(r))
        self.assert_notification(dotted("33.0.7"), {dotted("33.1.0"): "INTEGER: 4",
                                                    dotted("33.2.0"): 'STRING: "committed"'})

    def test_probe_notify_plays_a_subagent(self):
        r = h.run_client([h.BIN("zubx-probe"), "notify", "--port", str(PROBE_PORT), "--submib", str(PROBE_SUBMIB),
                          "--timeout-ms", "200", "37.0.2", "37.1.0", "s", "probe text", "37.2.0", "a", "192.0.2.9",
                          "37.3.0", "o", ".1.3.6.1.4.1.749.37"])
        self.assertEqual(r.rc, 0, r)
        self.assert_notification(dotted("37.0.2"), {dotted("37.1.0"): 'STRING: "probe text"',
                                                    dotted("37.2.0"): "IpAddress: 192.0.2.9",
                                                    dotted("37.3.0"): "OID: .1.3.6.1.4.1.749.37"})
        self.agent.wait_log(re.compile(r"^zubX: subMIB %d handler has disconnected$" % PROBE_SUBMIB, re.M))

    # The fault guarded: a probe whose REGISTER the module refused said "sent
    # notification" and exited 0, while the module dropped it unseen.
    @needs_another_user
    def test_a_refused_probe_says_why_and_sends_nothing(self):
        before = self.agent.count_log("zubX: subagent says SEND_TRAP")
        r = h.run_client(["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups", "--",
                          h.BIN("zubx-probe"), "notify", "--port", str(PROBE_PORT), "--submib", str(PROBE_SUBMIB),
                          "--timeout-ms", "5000", "37.0.4"])
        self.assertEqual(r.rc, 1, r)
        self.assertEqual(r.err, "zubx-probe: registration refused (user not allowed): uid %d is not in "
                                "zubXPeerUsers; notification not sent\n" % NOBODY, r)
        self.assertNotIn("sent notification", r.out)
        self.assertEqual(self.agent.count_log("zubX: subagent says SEND_TRAP"), before)

    def test_malformed_and_unannounced_notifications_are_dropped_and_logged(self):
        good = (oid("34.1.0"), h.VT_INTEGER, 7, b"")
        dropped = "zubX: notification from %s dropped" % self.notifier.peer.label()
        before_drops = self.agent.count_log(dropped)
        before_plain = self.agent.count_log("zubX: subagent says SEND_TRAP")
        # (sender, notification OID, varbinds or raw bytes, the line it gives)
        cases = [
            (self.notifier, "34.0.11", [(oid("34.1.0"), h.VT_IPADDRESS, 0, b"\xc0\x00\x02")],
             dropped + " (slot 1: IpAddress of 3 bytes, not 4)"),
            (self.notifier, "35.0.12", [good],
             dropped + " (notification OID %s not under the sender's subMIB)"
             % oid("35.0.12")),
            (self.notifier, "34.0.13", [("1.3.6.1.2.1.1.5.0", h.VT_STRING, 0, b"x")],
             dropped + " (slot 1: OID 1.3.6.1.2.1.1.5.0 not under %s)" % ARC),
            (self.notifier, "34.0.14", h.notification_message(oid("34.0.14"), [good]) + b"\0" * 10,
             dropped + " (datagram of 818 bytes, not whole 404-byte slots)"),
            (self.notifier, "34.0.15", h.notification_message(oid("34.0.15"), [good] * 31) +
             h.pack_message(command=h.SEND_TRAP, oid=good[0]),
             dropped + " (more than 32 slots)"),
            # Without the bit, and the base format: only logged, as always.
            (self.plain, "35.0.16", [(oid("35.1.0"), h.VT_INTEGER, 7, b"")], "zubX: subagent says SEND_TRAP"),
            (self.notifier, "34.0.17", h.pack_message(command=h.SEND_TRAP), "zubX: subagent says SEND_TRAP"),
        ]
        drops = plain = 0
        for sender, trap, varbinds, line in cases:
            with self.subTest(trap=trap):
                raw = varbinds if isinstance(varbinds, bytes) else None
                sender.notify(oid(trap), varbinds if raw is None else (), raw)
                if "dropped" in line:
                    drops += 1
                    self.agent.wait_log(line)
                else:
                    plain += 1
                    self.agent.wait_log("zubX: subagent says SEND_TRAP", count=before_plain + plain)
        # From a socket other than the one that registered: no notification.
        with h.UdpPeer() as stranger:
            stranger.send(h.BASE_PORT, h.notification_message(oid("34.0.18"), [good]))
            plain += 1
            self.agent.wait_log("zubX: subagent says SEND_TRAP", count=before_plain + plain)
        # A sound one after them all arrives; none of the others did.
        self.notifier.notify(oid("34.0.19"), [good])
        self.assert_notification(dotted("34.0.19"), {dotted("34.1.0"): "INTEGER: 7"})
        traps = [t.get(h.SNMP_TRAP_OID) for t in self.trapd.traps()]
        for _, trap, _, _ in cases:
            self.assertNotIn("OID: " + dotted(trap), traps, self.explain())
        self.assertNotIn("OID: " + dotted("34.0.18"), traps, self.explain())
        self.assertEqual(self.agent.count_log(dropped), before_drops + drops)

    def test_refusal_statuses_reach_the_manager(self):
        long_text = "x" * 256
        # (what, target, type, value, refusal a scripted peer gives, the error as snmpset shows it)
        cases = [
            ("C++ library: a value the values file does not allow", "22.9.0", "s", long_text, None, "wrongValue"),
            ("C++ library: an object the values file marks ro", "22.1.0", "i", "1", None, "notWritable"),
            ("Python: Refuse(WRONG_VALUE)", "33.1.0", "i", "13", None, "wrongValue"),
            ("a status the extension names", "34.1.0", "i", "1", h.refusal_message(h.INCONSISTENT_VALUE),
             "inconsistentValue"),
            # Regression guard: an unknown number must not reach the manager as it is.
            ("a number no refusal may give", "34.1.0", "i", "1", h.pack_message(command=h.RESPONSE, int_value=99),
             "(genError)"),
            ("zero: the usual mapping", "34.1.0", "i", "1", h.EMPTY_RESPONSE, "resourceUnavailable"),
            ("without the bit, as before", "35.1.0", "i", "1", h.refusal_message(h.WRONG_VALUE),
             "resourceUnavailable"),
        ]
        for what, target, type_char, value, refusal, error in cases:
            with self.subTest(what=what):
                for peer in (self.notifier, self.plain):
                    peer.refusal = refusal
                r = self.agent.set(oid(target), type_char, value)
                self.assertFalse(r.ok, self.explain(r))
                self.assertIn("Reason: %s" % error, r.err, self.explain(r))
        self.agent.wait_log("zubX: %s refused RESERVE1 %s with status 99, which no refusal may give; genErr"
                            % (self.notifier.peer.label(), oid("34.1.0")))
        self.ref.wait_output("refused RESERVE1 oid=%s: string too long" % oid("22.9.0"))


if __name__ == "__main__":
    unittest.main()
