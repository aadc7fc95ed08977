#!/usr/bin/env python3
"""snmpd's responsiveness while a subagent is slow, side by side in one run.

For each path one private snmpd serves a slow object, whose subagent answers
each request after a delay (450 ms; --delay-ms), and two managers poll that
object without pause. A third manager measures GETs of what snmpd serves
itself (the system group, IF-MIB's ifNumber.0) and, through the module, a
fast subagent's object: first with nobody polling, then while the two poll.
Then the GETs a second that four managers get together, each polling its
own one of four subagents answering in 20 ms, against one manager alone;
the time of one GET whose PDU names the slow object and a fast one; and
the time of each of five walks of the arc while one of its subagents is
silent (as a SIGSTOPped one is), with the objects each walk listed.

Paths: zubX (the build's module, the slow subagent a scripted one), AgentX
(Net-SNMP's AgentX master, the bench's AgentX subagent sleeping in its
handler), and with --variant PATH another build of the module. Run through
bench/run.sh's build: bench/delegation.sh, or

    python3 bench/delegation.py --build build-bench [--variant OLD.so.1]
"""
import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import runner  # noqa: E402  (the harness import and the build's programs)

SLOW, FAST = 22, 23
PROBES = {
    "sysUpTime": ("1.3.6.1.2.1.1", 3),  # sysDescr.0, sysObjectID.0, sysUpTime.0
    "IF-MIB": ("1.3.6.1.2.1.2", 1),     # ifNumber.0
    "fast subagent": ("1.3.6.1.4.1.749.%d" % FAST, 1),
}
AGENTX_PREFIX = "1.3.6.1.4.1.99998.22"


def client(build, peer, prefix, n, mode, count):
    out = subprocess.run([os.path.join(build, "bin", "zubx-bench-client"), peer, prefix, str(n), mode, str(count)],
                         capture_output=True, text=True, timeout=600)
    return dict(kv.split("=", 1) for kv in out.stdout.split()[1:] if "=" in kv)


class Pollers:
    """Two managers polling `prefix`.1.0 until stopped."""

    def __init__(self, build, peer, prefix):
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._poll, args=(build, peer, prefix), daemon=True)
                         for _ in range(2)]
        for t in self._threads:
            t.start()

    def _poll(self, build, peer, prefix):
        while not self._stop.is_set():
            client(build, peer, prefix, 1, "probe", 5)

    def stop(self):
        self._stop.set()
        for t in self._threads:
            t.join(timeout=30)


def measure(build, peer, probes, count):
    return {name: client(build, peer, prefix, n, "probe", count) for name, (prefix, n) in probes.items()}


def zubx_path(h, module, delay_s):
    def slowly(msg):
        if msg.command != h.REQUEST:
            return None
        time.sleep(delay_s)  # the slow subagent's delay, the subject of the benchmark
        return h.response_to(msg, int_value=1)

    def quickly(msg):
        return None if msg.command != h.REQUEST else h.response_to(msg, int_value=2)

    h.remove_file(h.CATALOGUE)
    h.write_file(h.PRIMARY_MIBDEF, "slow %d.1 INTEGER read-only\nfast %d.1 INTEGER read-only\n" % (SLOW, FAST))
    agent = h.Snmpd(module=module, debug_tokens=None).start()
    slow = h.ScriptedSubagent(SLOW, slowly, name="slow", port=h.BASE_PORT + 1)
    fast = h.ScriptedSubagent(FAST, quickly, name="fast", port=h.BASE_PORT + 2)
    for sub in (slow, fast):
        agent.wait_log("zubX: subMIB %2d will be sent on port %d to %s" % (sub.submib, sub.port, sub.name))
    return agent, [slow, fast], "%s.%d" % (h.ENTERPRISE, SLOW), PROBES


def agentx_path(h, build, delay_ms):
    sock = h.scratch_path("agentx-delegation.sock")
    agent = h.Snmpd(module=None, extra_conf="master agentx\nagentxsocket unix:%s" % sock, debug_tokens=None).start()
    sub = h.Process([os.path.join(build, "bin", "zubx-bench-agentx"), "--socket", sock, "--objects", "1",
                     "--delay-ms", str(delay_ms)])
    sub.wait_output("agentx: serving", timeout=20)
    probes = {k: v for k, v in PROBES.items() if k != "fast subagent"}
    return agent, [sub], AGENTX_PREFIX, probes


def throughput(h, build, module, count):
    """GETs a second of one manager polling one of four subagents that each
    answer in 20 ms, and of four managers polling one each at once."""
    def slowly(msg):
        if msg.command != h.REQUEST:
            return None
        time.sleep(0.02)  # each subagent's 20 ms, the subject of the benchmark
        return h.response_to(msg, int_value=1)

    submibs = (30, 31, 32, 33)
    h.remove_file(h.CATALOGUE)
    h.write_file(h.PRIMARY_MIBDEF, "".join("t%d %d.1 INTEGER read-only\n" % (s, s) for s in submibs))
    agent = h.Snmpd(module=module, debug_tokens=None).start()
    subs = [h.ScriptedSubagent(s, slowly, name="t%d" % s, port=h.BASE_PORT + 1 + i) for i, s in enumerate(submibs)]
    try:
        for sub in subs:
            agent.wait_log("zubX: subMIB %2d will be sent on port %d to %s" % (sub.submib, sub.port, sub.name))
        peer = "127.0.0.1:%d" % agent.port

        def poll(submib):
            client(build, peer, "%s.%d" % (h.ENTERPRISE, submib), 1, "probe", count)

        start = time.monotonic()
        poll(submibs[0])
        one = count / (time.monotonic() - start)
        threads = [threading.Thread(target=poll, args=(s,)) for s in submibs]
        start = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=600)
        four = len(submibs) * count / (time.monotonic() - start)
    finally:
        for sub in subs:
            sub.stop()
        agent.stop()
    return one, four


def mixed_and_silent(h, module, delay_s, walks=5):
    """The milliseconds of a GET of a slow and a fast object in one PDU, with
    both values; and of `walks` walks of the arc while one subagent of three
    is silent (the slow one answers its walks at once), with the objects
    each listed."""
    def serving(submib, value, delay):
        names = [[1, 3, 6, 1, 4, 1, 749, submib, k, 0] for k in range(1, objects + 1)]

        def answer(msg):
            if msg.command != h.REQUEST:
                return None
            asked = list(msg.oid)
            if msg.operation == h.OP_GET:
                time.sleep(delay)  # the slow object's GETs (the walks are of the silent subagent)
            if msg.operation == h.OP_GETNEXT:
                after = [n for n in names if n > asked]
                return h.response_to(msg, int_value=value, oid=after[0] if after else [0])
            return h.response_to(msg, int_value=value)
        return answer

    silent_submib, objects = 24, 4
    h.remove_file(h.CATALOGUE)
    h.write_file(h.PRIMARY_MIBDEF, "".join("o%dx%d %d.%d INTEGER read-only\n" % (s, k, s, k)
                                           for s in (SLOW, FAST, silent_submib) for k in range(1, objects + 1)))
    agent = h.Snmpd(module=module, debug_tokens=None).start()
    subs = [h.ScriptedSubagent(SLOW, serving(SLOW, 1, delay_s), name="slow", port=h.BASE_PORT + 1),
            h.ScriptedSubagent(FAST, serving(FAST, 2, 0), name="fast", port=h.BASE_PORT + 2),
            h.ScriptedSubagent(silent_submib, None, name="silent", port=h.BASE_PORT + 3)]
    try:
        for sub in subs:
            agent.wait_log("zubX: subMIB %2d will be sent on port %d to %s" % (sub.submib, sub.port, sub.name))
        start = time.monotonic()
        r = agent.get("%s.%d.1.0" % (h.ENTERPRISE, SLOW), "%s.%d.1.0" % (h.ENTERPRISE, FAST), timeout=3)
        mixed = ((time.monotonic() - start) * 1000, list(r.values().values()))
        listed = []
        for _ in range(walks):
            start = time.monotonic()
            r = agent.walk(h.ENTERPRISE, timeout=3)
            listed.append(((time.monotonic() - start) * 1000, len(r.varbinds())))
    finally:
        for sub in subs:
            sub.stop()
        agent.stop()
    return mixed, listed, 2 * objects


def report(h, build, variant=None, delay_ms=450, count=200):
    """The scenario's tables, as markdown text (run inside the namespaces)."""
    paths = [("zubX", lambda: zubx_path(h, h.MODULE, delay_ms / 1000.0))]
    if variant:
        paths.append(("zubX variant", lambda: zubx_path(h, variant, delay_ms / 1000.0)))
    paths.append(("AgentX", lambda: agentx_path(h, build, delay_ms)))
    rows = []
    for name, start in paths:
        agent, subs, slow_prefix, probes = start()
        peer = "127.0.0.1:%d" % agent.port
        try:
            quiet = measure(build, peer, probes, count)
            pollers = Pollers(build, peer, slow_prefix)
            time.sleep(1.0)  # the pollers' first requests are under way: a warm-up, not a synchronisation
            busy = measure(build, peer, probes, count)
            pollers.stop()
        finally:
            for sub in subs:
                sub.stop()
            agent.stop()
        for probe in probes:
            q, b = quiet[probe], busy[probe]
            rows.append((name, probe, float(q["median_us"]) / 1000, float(b["median_us"]) / 1000,
                         float(b["p90_us"]) / 1000, int(b["errors"])))
    modules = [("zubX", h.MODULE)] + ([("zubX variant", variant)] if variant else [])
    rates = [(name,) + throughput(h, build, module, 50) for name, module in modules]
    others = [(name,) + mixed_and_silent(h, module, delay_ms / 1000.0) for name, module in modules]
    out = ["| path | probe | unloaded median ms | with a %d ms subagent polled: median ms | 90th ms | failed |"
           % delay_ms, "|---|---|---|---|---|---|"]
    out += ["| %s | %s | %.2f | %.2f | %.2f | %d |" % row for row in rows]
    out += ["", "| path | GETs/s, one manager, one 20 ms subagent | four managers, one subagent each | ratio |",
            "|---|---|---|---|"]
    out += ["| %s | %.1f | %.1f | %.2f |" % (name, one, four, four / one) for name, one, four in rates]
    out += ["", "| path | one PDU, the %d ms object and a fast one: ms | values | walks of the arc, one subagent "
                "silent: ms (objects listed of the others' %d) |" % (delay_ms, others[0][3] if others else 0),
            "|---|---|---|---|"]
    out += ["| %s | %.0f | %s | %s |" % (name, mixed[0], ", ".join(mixed[1]) or "none",
                                        ", ".join("%.0f (%d)" % w for w in listed))
            for name, mixed, listed, _ in others]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--variant", help="another build of libzubX64.so.1, measured beside")
    parser.add_argument("--delay-ms", type=int, default=450)
    parser.add_argument("--count", type=int, default=200, help="GETs per probe and phase")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    runner.import_harness(build)
    runner.h.enter_namespace()
    print(report(runner.h, build, os.path.abspath(args.variant) if args.variant else None, args.delay_ms,
                 args.count), end="")


if __name__ == "__main__":
    main()
