#!/usr/bin/env python3
"""Soak: mixed GET/GETNEXT/SET from several concurrent managers against one
snmpd with the module, while subagents are killed and restarted, a fake
subagent churns REGISTER/DISCONNECT and malformed datagrams reach the link
socket. Bounded by --seconds. Passes when snmpd never dies, still answers at
the end, and every SET a manager saw succeed is what the subagent's values
file holds afterwards (or a later SET of the same object whose outcome the
manager could not see). Reports snmpd's RSS at start and end.

Bounded by --requests (manager requests in all) and --seconds, whichever
comes first. Runs in private namespaces through the end-to-end harness
(tests/e2e).
usage: soak.py [--requests 100000] [--seconds 600] [--managers 6]
"""
import argparse
import os
import random
import re
import signal
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import zubx_harness as h  # noqa: E402

h.enter_namespace()

SUBMIBS = (22, 23)
OBJECTS = 20  # per subMIB, all read-write INTEGERs
LINK_PORT = h.BASE_PORT
ARC = "1.3.6.1.4.1.749"


def oid(submib, i):
    return "%s.%d.%d.0" % (ARC, submib, i)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


class Ledger:
    """What each manager saw of its own SETs (each owns distinct objects)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.acknowledged = {}   # oid -> value of the last SET seen to succeed
        self.unknown = {}        # oid -> values SET after it whose outcome was not seen
        self.counts = {}
        self.requests = 0        # manager requests sent, answered or not
        self.enough = threading.Event()
        self.wanted = None

    def count(self, what):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + 1

    def request_done(self):
        with self.lock:
            self.requests += 1
            if self.wanted is not None and self.requests >= self.wanted:
                self.enough.set()

    def running(self, deadline):
        return time.monotonic() < deadline and not self.enough.is_set()

    def set_result(self, o, value, result):
        with self.lock:
            if result.ok and "INTEGER: %d" % value in result.out:
                self.acknowledged[o] = value
                self.unknown[o] = set()
            else:
                # A failed or timed-out SET may still have been committed (the
                # subagent died after writing, before answering).
                self.unknown.setdefault(o, set()).add(value)


def manager(agent, k, managers, ledger, deadline):
    rnd = random.Random(k)
    own = [(s, i) for s in SUBMIBS for i in range(1, OBJECTS + 1) if (s * 100 + i) % managers == k]
    serial = 0
    while ledger.running(deadline):
        s, i = rnd.choice(own)
        kind = rnd.choice(("get", "getnext", "set", "set"))
        if kind == "get":
            r = agent.get(oid(s, rnd.randint(1, OBJECTS)))
        elif kind == "getnext":
            r = agent.getnext("%s.%d" % (ARC, rnd.choice(SUBMIBS)))
        else:
            serial += 1
            value = k * 1000000 + serial
            r = agent.set(oid(s, i), "i", str(value))
            ledger.set_result(oid(s, i), value, r)
        ledger.count("%s %s" % (kind, "ok" if r.ok else "failed"))
        ledger.request_done()


def chaos(subagents, paths, ports, ledger, deadline):
    """Kills and restarts subagents, churns REGISTER/DISCONNECT for a subMIB no
    one serves, and sends malformed datagrams to the link socket."""
    rnd = random.Random(99)
    peer = h.UdpPeer()
    while ledger.running(deadline):
        step = rnd.random()
        if step < 0.15:
            s = rnd.choice(SUBMIBS)
            sig = rnd.choice((signal.SIGKILL, signal.SIGTERM))
            subagents[s].stop(sig=sig)
            subagents[s] = start_subagent(s, paths[s], ports[s])
            ledger.count("subagent restart (%s)" % signal.Signals(sig).name)
        elif step < 0.45:
            peer.send(LINK_PORT, h.pack_message(command=1, reg_name="churn", reg_port=peer.port, reg_submib=40,
                                                reg_pid=os.getpid()))
            peer.send(LINK_PORT, h.pack_message(command=2, disc_submib=40))
            ledger.count("register/disconnect churn")
        else:
            junk = rnd.choice((
                bytes(rnd.getrandbits(8) for _ in range(rnd.randint(0, 600))),
                h.pack_message(command=8, oid=list(h.ENTERPRISE_COMPONENTS) + [22, 1, 0], oid_len=0xFFFFFFFF),
                h.pack_message(command=8, oid=list(h.ENTERPRISE_COMPONENTS) + [22, 1, 0], value_type=5,
                               data_len=0xFFFFFFFF),
                h.pack_message(command=135, oid=[1, 3, 6]),
                h.pack_message(command=9)[:3],
            ))
            peer.send(LINK_PORT, junk)
            ledger.count("malformed datagram")
        time.sleep(rnd.uniform(0.05, 0.4))  # pacing of the disturbance, not a synchronisation


def start_subagent(submib, values_path, port):
    p = h.Process([h.BIN("zubx-subagent"), "--submib", submib, "--port", port, "--values", values_path],
                  log=h.scratch_path("subagent-%d.out" % submib))
    p.wait_output("listening on")
    return p


def read_values(path):
    values = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 3 and not fields[0].startswith("#"):
                o = fields[0] if fields[0].startswith(ARC + ".") else ARC + "." + fields[0].lstrip(".")
                values[o] = fields[2]
    return values


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--requests", type=int, default=100000)
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--managers", type=int, default=6)
    args = ap.parse_args()

    mibdef = "".join("x %d.%d INTEGER read-write\n" % (s, i) for s in SUBMIBS for i in range(1, OBJECTS + 1))
    h.write_file("/opt/norvel/marrow/etc/zubobjects.mibdef", mibdef)
    ledger = Ledger()
    ledger.wanted = args.requests
    with h.Snmpd() as agent:
        paths, ports, subagents = {}, {}, {}
        for i, s in enumerate(SUBMIBS):
            # The module takes REGISTERs only from its subagent ports.
            ports[s] = h.BASE_PORT + 1 + i
            paths[s] = h.scratch_path("values-%d.txt" % s)
            h.write_file(paths[s], "".join("%s INTEGER 0 rw\n" % oid(s, i) for i in range(1, OBJECTS + 1)))
            subagents[s] = start_subagent(s, paths[s], ports[s])
            agent.wait_log("subMIB %d will be sent on port %d" % (s, ports[s]))
        for s in SUBMIBS:
            if not agent.get(oid(s, 1)).ok:
                raise SystemExit("subMIB %d does not answer before the soak:\n%s" % (s, agent.log()[-3000:]))
        rss_start = rss_kib(agent.pid)
        started = time.monotonic()
        deadline = started + args.seconds
        threads = [threading.Thread(target=manager, args=(agent, k, args.managers, ledger, deadline))
                   for k in range(args.managers)]
        threads.append(threading.Thread(target=chaos, args=(subagents, paths, ports, ledger, deadline)))
        for t in threads:
            t.start()
        alive = True
        died_at = None
        while ledger.running(deadline) and alive:
            alive = agent.alive()
            if not alive:
                died_at = time.monotonic() - started
            time.sleep(0.5)  # liveness poll interval
        for t in threads:
            t.join(args.seconds + 120)
        alive = alive and agent.alive()
        rss_end = rss_kib(agent.pid) if alive else 0
        serving = alive and agent.get(h.SYS_UPTIME).ok
        for s in SUBMIBS:
            subagents[s].stop()

        lost = []
        for s in SUBMIBS:
            held = read_values(paths[s])
            for o, value in ledger.acknowledged.items():
                if not o.startswith("%s.%d." % (ARC, s)):
                    continue
                allowed = {str(value)} | {str(v) for v in ledger.unknown.get(o, ())}
                if held.get(o) not in allowed:
                    lost.append("%s: acknowledged %s, file holds %s" % (o, value, held.get(o)))

        print("soak: %.0f s, %d managers, %d requests" % (time.monotonic() - started, args.managers,
                                                        ledger.requests))
        for what in sorted(ledger.counts):
            print("  %-34s %d" % (what, ledger.counts[what]))
        print("  snmpd RSS: %d KiB at start, %d KiB at end" % (rss_start, rss_end))
        print("  acknowledged SETs checked: %d objects, lost: %d" % (len(ledger.acknowledged), len(lost)))
        for line in lost[:20]:
            print("    " + line)
        if not alive or not serving or lost:
            print("SOAK FAILED: snmpd %s, %s" % ("alive" if alive else "DIED after %s s" % (
                "%.1f" % died_at if died_at is not None else "the managers ended"),
                "serving" if serving else "NOT serving"))
            kept = "/tmp/zubx-soak-snmpd-%d.log" % os.getpid()
            with open(kept, "w") as f:
                f.write(agent.log())
            print("snmpd log kept in %s; its end:" % kept)
            print(agent.log()[-3000:])
            if not alive:
                print("snmpd exit status: %s\n%s" % (agent._process.returncode, h.read_file(agent.stderr_path)
                                                      if hasattr(h, "read_file") else ""))
            return 1
        print("soak passed")
        return 0


if __name__ == "__main__":
    sys.exit(main())
