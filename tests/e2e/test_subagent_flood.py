"""Floods at the SDK subagents: while four processes of another user send
datagrams as fast as they can at a subagent's port (REQUESTs, COLD_STARTs,
batches and junk), every GET through snmpd is still answered and the
subagent's log stays bounded. The subagents' sockets are connected to the
module's port, so the kernel drops the flood before they read it.

Each case prints what it saw to standard error: GETs answered, stray
datagrams sent, the subagent's log lines meanwhile."""

import os
import re
import sys
import unittest

import zubx_harness as h

h.enter_namespace()

GETS = 30
FLOODERS = 4
REF_SUBMIB, REF_PORT = 22, h.BASE_PORT + 1
PY_SUBMIB, PY_PORT = 30, h.BASE_PORT + 2
DEFINITIONS = "floodRef 22.1 INTEGER read-only\nfloodPython 30.1 INTEGER read-only\n"

PY_SCRIPT = r'''
import sys
sys.path.insert(0, %(python_dir)r)
from zubx import subagent as zs


def log(line):
    sys.stderr.write(line + "\n")
    sys.stderr.flush()


sys.exit(zs.serve(zs.DictHandler(%(submib)d, {"1.0": zs.integer(42)}, log=log), %(submib)d, %(port)d,
                  name="flood-python", log=log))
'''

# Runs as another user until SIGTERM, then says how many datagrams it sent.
FLOODER = r'''
import signal, socket, sys
port = %(port)d
datagrams = [bytes.fromhex(d) for d in %(datagrams)r]
stop = []
signal.signal(signal.SIGTERM, lambda *a: stop.append(1))
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sent = 0
while not stop:
    for d in datagrams:
        try:
            s.sendto(d, ("127.0.0.1", port))
            sent += 1
        except OSError:
            pass
    if sent == len(datagrams) * 100:
        print("flooding", flush=True)
print("sent %%d" %% sent, flush=True)
'''


def start_python_subagent(agent):
    script = h.write_file(h.scratch_path("flood_subagent.py"), PY_SCRIPT % {
        "python_dir": os.path.join(h.SOURCE, "python"), "submib": PY_SUBMIB, "port": PY_PORT})
    sub = h.Process([sys.executable, script], log=h.scratch_path("flood-python.out"))
    sub.wait_output("listening on")
    return sub


# (name, subMIB, port, how to start it)
SUBAGENTS = (
    ("reference", REF_SUBMIB, REF_PORT, lambda agent: h.Subagent(REF_SUBMIB, REF_PORT, "22.1.0 INTEGER 42 ro\n")),
    ("python", PY_SUBMIB, PY_PORT, start_python_subagent),
)


def stray_datagrams(submib, port):
    """A GET of the subagent's object, a COLD_START, a batch of two GETs, junk: as hex."""
    get = h.pack_message(command=h.REQUEST, operation=h.OP_GET, oid="%s.%d.1.0" % (h.ENTERPRISE, submib))
    return [d.hex() for d in (get, h.pack_message(command=h.COLD_START, port=port), get * 2, b"junk")]


def stray_lines(text):
    return sum(1 for line in text.splitlines() if line.startswith(("refused: ", "ignored: ")))


@h.needs_another_user
class Flood(unittest.TestCase):
    # The fault guarded: four such flooders left the reference subagent
    # answering 1 GET in 30 and writing a line per stray datagram (776,751
    # lines in 8 s); the Python subagent answered 8, 3 and 1 of 30.
    def test_gets_through_snmpd_are_answered_while_other_users_flood_the_subagent(self):
        h.write_file(h.PRIMARY_MIBDEF, DEFINITIONS)
        h.remove_file(h.CATALOGUE)
        agent = h.Snmpd().start()
        self.addCleanup(agent.stop)
        for name, submib, port, start in SUBAGENTS:
            with self.subTest(subagent=name):
                sub = start(agent)
                self.addCleanup(sub.stop)
                agent.wait_log(re.compile(r"^zubX: subMIB %2d will be sent on port %d to " % (submib, port), re.M))
                oid = "%s.%d.1.0" % (h.ENTERPRISE, submib)
                expected = [("." + oid, "INTEGER", "42")]
                self.assertEqual(agent.get(oid).varbinds(), expected, sub.output())
                flooders = []
                for i in range(FLOODERS):
                    code = FLOODER % {"port": port, "datagrams": stray_datagrams(submib, port)}
                    f = h.Process(h.as_user(h.NOBODY, [sys.executable, "-c", code]),
                                  log=h.scratch_path("flooder-%s-%d.out" % (name, i)))
                    self.addCleanup(f.stop)
                    flooders.append(f)
                for f in flooders:
                    f.wait_output(re.compile("^flooding$", re.M))
                lines_before = len(sub.output().splitlines())
                strays_before = stray_lines(sub.output())
                answered = sum(1 for _ in range(GETS) if agent.get(oid).varbinds() == expected)
                for f in flooders:
                    f.stop()
                sent = sum(int(f.wait_output(re.compile(r"^sent (\d+)$", re.M)).group(1)) for f in flooders)
                output = sub.output()
                lines = len(output.splitlines()) - lines_before
                strays = stray_lines(output) - strays_before
                sys.stderr.write("\n%s subagent: %d of %d GETs answered while %d flooders sent %d stray datagrams; "
                                 "%d log lines meanwhile, %d of them about strays\n"
                                 % (name, answered, GETS, FLOODERS, sent, lines, strays))
                self.assertEqual(answered, GETS, output[-4000:])
                # A request line and a response line per GET, and a few
                # refusal lines at most: nothing per stray datagram.
                self.assertLessEqual(strays, 10, output[-4000:])
                self.assertLessEqual(lines, 2 * GETS + 10, output[-4000:])
                self.assertTrue(sub.alive(), output[-4000:])
                agent.assert_serving()


if __name__ == "__main__":
    unittest.main()
