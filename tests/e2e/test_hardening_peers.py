"""What a local process can do through the link socket, in the real snmpd:
a user that is not allowed cannot take a subMIB over (REGISTER and
DISCONNECT are refused, the real subagent keeps serving), unless
zubXPeerUsers is "any"; a REGISTER cannot point snmpd at a port outside the
subagent ports; the subagent table is capped; a flood of unrecognized
datagrams writes a bounded number of lines; a name cannot forge a line."""

import os
import signal
import sys
import threading
import time
import unittest

import zubx_harness as h

h.enter_namespace()

LINK_PORT = h.BASE_PORT
NOBODY = h.NOBODY
SUBAGENT_PORT = LINK_PORT + 1   # the reference subagent of subMIB 22
INTRUDER_PORT = LINK_PORT + 5   # a subagent port: only its user tells it apart
SCRIPTED_PORT = LINK_PORT + 3
PEER_LOG_BURST = 10             # module/peer_log.h: lines per kind per 10 s
TABLE_MAX = 64                  # link/subagent_table.h: SUBAGENT_TABLE_MAX

VALUES = "22.1.0 INTEGER 42 ro\n22.2.0 INTEGER 1 rw\n"
DEFINITIONS = "demoInteger 22.1 INTEGER read-only\ndemoSetting 22.2 INTEGER read-write\n"
MANY_FIRST = 1000  # subMIBs 1000 .. 1099 for the table cap
MANY = 100


def obj(suffix):
    return "%s.%s.0" % (h.ENTERPRISE, suffix)


def register_line(submib, port, name):
    return "zubX: subMIB %2d will be sent on port %d to %s" % (submib, port, name)


def register_of(name, submib, port):
    """A REGISTER as its refusals name it: by the subagent it claims to be
    (this process's pid, as the tests here send)."""
    return "REGISTER of " + h.label(name, submib, port, os.getpid())


def refused_user(what, uid=NOBODY):
    return "zubX: %s from uid %d refused; add the user to zubXPeerUsers to allow it" % (what, uid)


def refused_port(name, submib, port):
    return "zubX: %s refused: port %d is not a subagent port (%d to %d)" % (
        register_of(name, submib, port), port, LINK_PORT + 1, LINK_PORT + 18)


def register(peer, submib, port, name):
    peer.send(LINK_PORT, h.pack_message(command=h.REGISTER, reg_name=name, reg_port=port, reg_submib=submib,
                                        reg_pid=os.getpid()))


root_mode, needs_another_user = h.root_mode, h.needs_another_user


# The intruder, run as uid 65534: binds its port, sends the datagrams given in
# hex, then answers every REQUEST with the answer given, for a bounded time.
INTRUDER = r"""
import select, socket, sys, time
port, link = int(sys.argv[1]), int(sys.argv[2])
datagrams = [bytes.fromhex(x) for x in sys.argv[3].split(",")]
answer = bytes.fromhex(sys.argv[4])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", port))
for d in datagrams:
    s.sendto(d, ("127.0.0.1", link))
print("sent", flush=True)
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    ready, _, _ = select.select([s], [], [], 0.05)
    if ready:
        data, sender = s.recvfrom(2048)
        if data[:1] == bytes([135]):
            print("request", flush=True)
            s.sendto(answer, sender)
"""


def start_intruder(submib=22, port=INTRUDER_PORT, answer_value=666):
    """DISCONNECT `submib`, then REGISTER it with its own port, from a socket
    of uid 65534; the process keeps the socket and answers with 666."""
    datagrams = [h.pack_message(command=h.DISCONNECT, disc_submib=submib),
                 h.pack_message(command=h.REGISTER, reg_name="intruder", reg_port=port, reg_submib=submib,
                                reg_pid=os.getpid())]
    answer = h.pack_message(command=h.RESPONSE, oid=obj("%d.1" % submib), value_type=h.VT_INTEGER,
                            int_value=answer_value)
    argv = ["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups", "--",
            sys.executable, "-c", INTRUDER, str(port), str(LINK_PORT), ",".join(d.hex() for d in datagrams),
            answer.hex()]
    intruder = h.Process(argv, log=h.scratch_path("intruder.out"))
    intruder.wait_output("sent")
    return intruder


class Answerer:
    """A subagent played by a thread: answers every REQUEST on `port` with
    `value(request)` as an INTEGER for the OID asked."""

    def __init__(self, port, value):
        self.peer = h.UdpPeer(port)
        self.value = value
        self.requests = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                data = self.peer.recv(timeout=0.02)
            except OSError:
                return
            if data is None or len(data) != h.LINK_MESSAGE_SIZE:
                continue
            msg = h.unpack_message(data)
            if msg.command == h.REQUEST:
                self.requests += 1
                self.peer.send(LINK_PORT, h.response_to(msg, int_value=self.value(msg)))

    def close(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self.peer.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def wait_handled(agent, oid, value, timeout=10):
    """Waits until a GET of `oid` is answered with `value` through a
    subagent: the waiting exchange takes in everything already queued on the
    link socket before its REQUEST goes out, so all datagrams sent before
    the GET have then been handled. (Log lines cannot show it: they are
    rate-limited.)"""
    h.wait_until(lambda: "INTEGER: %d" % value in agent.get(oid, timeout=1).out, timeout,
                 "GET %s answered with %d" % (oid, value))


def reset_definitions(text=DEFINITIONS):
    h.remove_file(h.CATALOGUE)
    h.write_file(h.PRIMARY_MIBDEF, text)


class Takeover(unittest.TestCase):
    def setUp(self):
        reset_definitions()

    def start(self, agent):
        sub = h.Subagent(22, SUBAGENT_PORT, VALUES, name="real-22")
        agent.wait_log(register_line(22, SUBAGENT_PORT, "real-22"))
        return sub

    # The fault guarded: uid 65534 sent DISCONNECT 22, then REGISTER 22 with
    # its own port, and from then on answered 20 of 20 GETs and received
    # every phase of a SET.
    @needs_another_user
    def test_intruder_is_refused_and_the_real_subagent_keeps_serving(self):
        with h.Snmpd() as agent:
            sub = self.start(agent)
            try:
                intruder = start_intruder()
                try:
                    agent.wait_log(refused_user("DISCONNECT for subMIB 22"))
                    agent.wait_log(refused_user(register_of("intruder", 22, INTRUDER_PORT)))
                    for _ in range(20):
                        r = agent.get(obj("22.1"))
                        self.assertIn("INTEGER: 42", r.out, r)
                    r = agent.set(obj("22.2"), "i", "5")
                    self.assertTrue(r.ok, r)
                    self.assertIn("INTEGER: 5", agent.get(obj("22.2")).out)
                    self.assertNotIn("request", intruder.output())
                    self.assertEqual(agent.count_log("handler has disconnected"), 0, agent.log())
                    self.assertEqual(agent.count_log("to intruder"), 0, agent.log())
                finally:
                    intruder.stop()
                agent.assert_serving()
            finally:
                sub.stop()

    # Today's behaviour, kept for those who set "any": the intruder's
    # DISCONNECT removes the real entry and its REGISTER takes the subMIB.
    @needs_another_user
    def test_with_any_user_allowed_the_takeover_works_as_before(self):
        with h.Snmpd(settings="zubXPeerUsers any\n") as agent:
            sub = self.start(agent)
            try:
                before = len(sub.requests())
                intruder = start_intruder()
                try:
                    agent.wait_log("zubX: subMIB 22 handler has disconnected")
                    agent.wait_log(register_line(22, INTRUDER_PORT, "intruder"))
                    for _ in range(20):
                        r = agent.get(obj("22.1"))
                        self.assertIn("INTEGER: 666", r.out, r)
                    intruder.wait_output("request", count=20)
                    self.assertEqual(len(sub.requests()), before, sub.output())
                    self.assertEqual(agent.count_log("refused"), 0, agent.log())
                finally:
                    intruder.stop()
                agent.assert_serving()
            finally:
                sub.stop()


# A user listed in zubXPeerUsers, run as uid 65534: sends REGISTER for its
# subMIB from its own port in a tight loop, and logs every REQUEST it gets
# (answered with 666), for a bounded time. SIGUSR1 pauses and resumes the
# flood; REQUESTs are answered either way.
FLOODER = r"""
import select, signal, socket, sys, time
port, link = int(sys.argv[1]), int(sys.argv[2])
register, answer = bytes.fromhex(sys.argv[3]), bytes.fromhex(sys.argv[4])
flooding = [True]
def toggle(*_):
    flooding[0] = not flooding[0]
    print("flooding" if flooding[0] else "paused", flush=True)
signal.signal(signal.SIGUSR1, toggle)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", port))
s.setblocking(False)
print("flooding", flush=True)
deadline = time.monotonic() + 240
while time.monotonic() < deadline:
    if flooding[0]:
        try:
            s.sendto(register, ("127.0.0.1", link))
        except OSError:
            pass
    else:
        select.select([s], [], [], 0.01)
    try:
        data, sender = s.recvfrom(2048)
    except (BlockingIOError, InterruptedError):
        continue
    if data[:1] == bytes([135]):
        print("request " + data.hex(), flush=True)
        s.sendto(answer, sender)
"""


class ReloadRace(unittest.TestCase):
    """An allowed user cannot capture root's subMIB by registering first
    after a reload."""

    def setUp(self):
        reset_definitions()

    def pause(self, flooder, times):
        os.kill(flooder.pid, signal.SIGUSR1)
        flooder.wait_output("paused", count=times)
        h.wait_link_drained()

    def resume(self, flooder, times):
        os.kill(flooder.pid, signal.SIGUSR1)
        flooder.wait_output("flooding", count=times + 1)

    # The fault guarded: a listed user sent REGISTER 22 in a tight loop;
    # after each SIGHUP its REGISTER came first, its entry was the oldest,
    # and it answered the GETs and received the SET values instead of
    # root's subagent.
    @needs_another_user
    def test_listed_user_flooding_register_never_serves_roots_submib(self):
        with h.Snmpd(settings="zubXPeerUsers %d\n" % NOBODY) as agent:
            sub = h.Subagent(22, SUBAGENT_PORT, VALUES, name="real-22")
            self.addCleanup(sub.stop)
            sub.wait_output("register name=real-22")
            wait_handled(agent, obj("22.1"), 42)
            register = h.pack_message(command=h.REGISTER, reg_name="flooder", reg_port=INTRUDER_PORT,
                                      reg_submib=22, reg_pid=os.getpid())
            answer = h.pack_message(command=h.RESPONSE, oid=obj("22.1"), value_type=h.VT_INTEGER, int_value=666)
            flooder = h.Process(["setpriv", "--reuid", str(NOBODY), "--regid", str(NOBODY), "--clear-groups",
                                 "--", sys.executable, "-c", FLOODER, str(INTRUDER_PORT), str(LINK_PORT),
                                 register.hex(), answer.hex()], log=h.scratch_path("flooder.out"))
            self.addCleanup(flooder.stop)
            started = time.monotonic()
            flooder.wait_output("flooding")
            refused = ("zubX: %s from uid %d refused: held by %s of uid 0"
                       % (register_of("flooder", 22, INTRUDER_PORT), NOBODY, sub.label()))
            agent.wait_log(refused)
            for reload in range(1, 4):
                with self.subTest(reload=reload):
                    # Root's subagent is held until the flooder's REGISTER is
                    # in: the order the flood wins anyway, made certain. Each
                    # load starts with an empty table and a fresh line budget.
                    os.kill(sub.pid, signal.SIGSTOP)
                    try:
                        agent.sighup()
                        agent.wait_log(register_line(22, INTRUDER_PORT, "flooder"), count=reload)
                        # Root's REGISTER, its answer to the load's COLD_START,
                        # must not be lost in a full queue: what a flood costs
                        # is another matter, here only who serves counts.
                        self.pause(flooder, reload * 2 - 1)
                    finally:
                        os.kill(sub.pid, signal.SIGCONT)
                    sub.wait_output("register name=real-22", count=reload + 1)
                    # Refused from the moment root's REGISTER is in.
                    before = agent.count_log(refused)
                    self.resume(flooder, reload * 2 - 1)
                    agent.wait_log(refused, count=before + 1)
                    # The GETs are asked with the flood paused, since a
                    # flood's cost to requests is another matter: every one
                    # is answered by root's subagent, although the flooder's
                    # entry is older.
                    self.pause(flooder, reload * 2)
                    try:
                        for _ in range(10):
                            r = agent.get(obj("22.1"))
                            self.assertIn("INTEGER: 42", r.out, r)
                        value = str(100 + reload)
                        r = agent.set(obj("22.2"), "i", value)
                        self.assertTrue(r.ok, r)
                        self.assertIn("INTEGER: " + value, agent.get(obj("22.2")).out)
                        self.assertIn("22.2.0 INTEGER %s" % value, h.read_file(sub.values_path))
                        self.assertNotIn("request", flooder.output())
                    finally:
                        self.resume(flooder, reload * 2)
            self.assertTrue(flooder.alive(), flooder.output())
            flooder.stop()
            agent.assert_serving()
            # At most the burst per 10 s window, each load starting afresh.
            windows = int((time.monotonic() - started) // 10) + 1 + 3
            self.assertLessEqual(agent.count_log(refused), PEER_LOG_BURST * windows, agent.log())


class SubMIBList(unittest.TestCase):
    def setUp(self):
        reset_definitions()

    # The settings as snmpd reads them: a user listed with subMIBs 30 to 40
    # cannot register 22, even where nobody serves it.
    @needs_another_user
    def test_listed_user_registers_only_its_submibs(self):
        with h.Snmpd(settings="zubXPeerUsers %d:30-40\n" % NOBODY) as agent:
            intruder = start_intruder()
            try:
                agent.wait_log("zubX: %s from uid %d refused: zubXPeerUsers does not give the user this subMIB"
                               % (register_of("intruder", 22, INTRUDER_PORT), NOBODY))
                r = agent.get(obj("22.1"))
                self.assertIn("No Such Instance", r.out, r)
                self.assertNotIn("request", intruder.output())
                self.assertEqual(agent.count_log("to intruder"), 0, agent.log())
            finally:
                intruder.stop()
            agent.assert_serving()


    # The fault guarded: a bare number after a subMIB list ("1:30,65534",
    # "1:30 65534") gave that uid every subMIB, without a line.
    @needs_another_user
    def test_a_bare_uid_after_a_submib_list_is_refused(self):
        for value in ("1:30,%d" % NOBODY, "1:30 %d" % NOBODY):
            with self.subTest(value=value), h.Snmpd(settings="zubXPeerUsers %s\n" % value) as agent:
                self.assertEqual(agent.count_log(
                    "zubX: zubXPeerUsers: \"%d\" is malformed: a bare number after a subMIB list reads as one "
                    "more subMIB; give a uid before the first item with a list, or the user by name; ignored"
                    % NOBODY), 1, agent.log())
                intruder = start_intruder()
                try:
                    agent.wait_log(refused_user(register_of("intruder", 22, INTRUDER_PORT)))
                    self.assertEqual(agent.count_log("to intruder"), 0, agent.log())
                finally:
                    intruder.stop()
                agent.assert_serving()

class ReflectedPorts(unittest.TestCase):
    # The fault guarded: reg_port 514, or 66050 which wraps to 514, made root
    # snmpd send REQUESTs, with bytes a manager chooses, to syslog.
    def test_register_outside_the_subagent_ports_is_refused(self):
        reset_definitions("reflect 30.1 INTEGER read-only\n")
        with h.UdpPeer(514) as syslog, h.UdpPeer(SCRIPTED_PORT) as sender, h.Snmpd() as agent:
            for port in (514, 66050):
                with self.subTest(reg_port=port):
                    register(sender, 30, port, "reflector")
                    agent.wait_log(refused_port("reflector", 30, port))
                    r = agent.get(obj("30.1"))
                    self.assertIn("No Such Instance", r.out, r)
                    self.assertIsNone(syslog.recv(timeout=0.2), "a datagram reached port 514")
            self.assertEqual(agent.count_log("to reflector"), 0, agent.log())
            agent.assert_serving()


class TableCap(unittest.TestCase):
    # The fault guarded: 62,960 REGISTERs were taken in, and 80k cost snmpd 13 s.
    def test_at_most_64_entries_and_snmpd_stays_responsive(self):
        reset_definitions("".join("many%d %d.1 INTEGER read-only\n" % (n, n)
                                  for n in range(MANY_FIRST, MANY_FIRST + MANY)))
        senders = [h.UdpPeer() for _ in range(0, MANY, 20)]
        with h.Snmpd() as agent, Answerer(SCRIPTED_PORT, lambda msg: msg.oid[7]) as subagent:
            # In chunks, each shown handled by a GET of the first subMIB, so
            # the link socket's buffer never overflows; each from a socket of
            # its own, as one socket's REGISTERs beyond a burst are dropped
            # before their sender is looked up.
            for chunk, start in enumerate(range(MANY_FIRST, MANY_FIRST + MANY, 20)):
                for submib in range(start, start + 20):
                    register(senders[chunk], submib, SCRIPTED_PORT, "many")
                wait_handled(agent, obj("%d.1" % MANY_FIRST), MANY_FIRST)
            agent.wait_log("zubX: %s refused: the subagent table is full (64 entries)"
                           % register_of("many", MANY_FIRST + TABLE_MAX, SCRIPTED_PORT))
            r = agent.get(*[obj("%d.1" % n) for n in range(MANY_FIRST, MANY_FIRST + MANY)], timeout=5)
            answered = [int(oid.split(".")[8]) for oid, _, value in r.varbinds() if value.isdigit()]
            self.assertEqual(answered, list(range(MANY_FIRST, MANY_FIRST + TABLE_MAX)), r)
            # A subagent in the table may register again: updated in place,
            # not refused. (Its notice is past the REGISTER lines' budget.)
            register(senders[0], MANY_FIRST, SCRIPTED_PORT, "again")
            wait_handled(agent, obj("%d.1" % MANY_FIRST), MANY_FIRST)
            self.assertEqual(agent.count_log("%s refused" % register_of("again", MANY_FIRST, SCRIPTED_PORT)), 0,
                             agent.log())
            agent.assert_serving()
        for sender in senders:
            sender.close()


class LogFlood(unittest.TestCase):
    def setUp(self):
        reset_definitions()

    # The fault guarded: unrecognized commands wrote 39 MB of log in 5 s.
    def test_flood_of_unrecognized_commands_writes_the_burst_and_a_summary(self):
        flood = h.pack_message(command=77)
        started = time.monotonic()
        with h.Snmpd() as agent, Answerer(SUBAGENT_PORT, lambda msg: 42), h.UdpPeer() as flooder:
            register(flooder, 22, SUBAGENT_PORT, "marker")
            agent.wait_log(register_line(22, SUBAGENT_PORT, "marker"))
            for _ in range(20):
                for _ in range(50):
                    flooder.send(LINK_PORT, flood)
                wait_handled(agent, obj("22.1"), 42)
            windows = int((time.monotonic() - started) // 10) + 1
            lines = agent.count_log("zubX: !!recvfrom Command=77 unrecognized\n")
            self.assertGreaterEqual(lines, 1, agent.log())
            self.assertLessEqual(lines, PEER_LOG_BURST * windows, agent.log())
            agent.assert_serving()
            # The unload writes what the limit held back.
            agent.stop()
            self.assertRegex(agent.log(), r"zubX: \.\.\. \d+ more unrecognized-command lines in the last 10 s\n")
            self.assertLess(os.path.getsize(agent.log_path), 64 * 1024)

    # The fault guarded: a newline in reg_name was copied into the log, and
    # one REGISTER wrote real-looking "De-init zubX." lines.
    def test_name_with_a_newline_writes_no_line_of_its_own(self):
        with h.Snmpd() as agent, h.UdpPeer(SCRIPTED_PORT) as peer:
            register(peer, 40, SCRIPTED_PORT, "evil\nDe-init zubX.\nzubX: subMIB 22 handler has disconnected")
            agent.wait_log(register_line(40, SCRIPTED_PORT,
                                         "evil\\x0aDe-init zubX.\\x0azubX: subMIB 22 handler has disconnected\n"))
            log = agent.log()
            self.assertEqual(h.count_matches(h.DEINIT_LINE, log), 0, log)
            self.assertNotRegex(log, r"(?m)^zubX: subMIB 22 handler has disconnected$")
            agent.assert_serving()


if __name__ == "__main__":
    unittest.main()
