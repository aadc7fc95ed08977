#!/usr/bin/env python3
"""zubX benchmark: the module against the floor, AgentX and pass_persist.

Everything runs in one go inside the private mount and network namespaces
of the end-to-end harness (tests/e2e/zubx_harness: lo only, tmpfs over /opt
and /var/log so the module's fixed definition path can be written). For
each N, one private snmpd per path serves N INTEGER objects:

  floor              in-process old-API module of our own (bench/floor)
  zubX               the module, relaying to the reference subagent (base format)
  zubX-batch         the module, relaying to the reference subagent with batching on
  zubX-echo          the module, relaying to a subagent of no cost (bench/echo_subagent)
  AgentX             Net-SNMP AgentX subagent, one handler over the range (bench/agentx)
  AgentX-per-object  the same subagent, one registration per object
  pass_persist       a persistent Python script (bench/pass_persist)

and the paths are measured interleaved, round after round, with the bare
404-byte UDP round trip measured in every round beside them: GETs, GET
PDUs of 50 varbinds, walks and bulkwalks, and for every path through the
module the REQUEST datagrams its subagent received per returned varbind.
Figures are medians over rounds; results go to bench/results.md,
bench/results.json and bench/walk_time.png (bench/profile.md with
--profile).

usage: run.py --build DIR [--objects 100,1000,4096] [--rounds 5] [--quick]
              [--paths floor,zubX,...] [--variant MODULE] [--profile] [--out DIR]
"""
import argparse
import json
import os
import platform
import re
import signal
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
SUBMIB = 22
START_TIMEOUT = 20
GETS_PER_ROUND = 2000
MULTI_GETS_PER_ROUND = 200
MULTI_GET_VARBINDS = 50  # as the loop client's multiget mode sends
WALK_SECONDS = 0.5
ROUND_TRIPS = 20000

ALL_PATHS = ["floor", "zubX", "zubX-batch", "zubX-echo", "AgentX", "AgentX-per-object", "pass_persist"]
VARIANT = "variant-echo"  # with --variant: another build of the module, with the echo subagent
PREFIX = {
    "floor": "1.3.6.1.4.1.99999.22",
    "zubX": "1.3.6.1.4.1.749.22",
    "zubX-batch": "1.3.6.1.4.1.749.22",
    "zubX-echo": "1.3.6.1.4.1.749.22",
    VARIANT: "1.3.6.1.4.1.749.22",
    "AgentX": "1.3.6.1.4.1.99998.22",
    "AgentX-per-object": "1.3.6.1.4.1.99998.22",
    "pass_persist": "1.3.6.1.4.1.99997.22",
}
RELAYED = ("zubX", "zubX-batch", "zubX-echo", VARIANT)  # the paths through the module
# What one round measures on each path, in this order: loop client mode and its argument.
KINDS = (("get", GETS_PER_ROUND), ("multiget", MULTI_GETS_PER_ROUND), ("walk", WALK_SECONDS),
         ("bulk", WALK_SECONDS))

h = None  # the e2e harness; imported by import_harness once the build tree is known


def import_harness(build):
    """The harness takes its build tree (programs, module) from ZUBX_BUILD_DIR
    when it is imported: the benchmark's own Release build."""
    global h
    os.environ["ZUBX_BUILD_DIR"] = build
    os.environ["ZUBX_SOURCE_DIR"] = SOURCE
    sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
    import zubx_harness as h


def batch_option(build):
    """True when the reference subagent has a --no-batch option: it then
    batches by default, and "zubX" is measured with batching off."""
    out = subprocess.run([os.path.join(build, "bin", "zubx-subagent"), "--help"], capture_output=True,
                         text=True, timeout=30)
    return "--no-batch" in out.stdout + out.stderr


class LogRequestCounter:
    """REQUEST datagrams the reference subagent received: one "request" line
    each in its output for a single datagram, one "batch slots=N" line for a
    batch datagram (its slots are logged as "slot" lines, not counted).
    Reads only what was added since the last call."""

    LINE = re.compile(rb"^(?:request|batch slots=)", re.M)

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.rest = b""
        self.count = 0

    def __call__(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        self.offset += len(data)
        data = self.rest + data
        cut = data.rfind(b"\n") + 1  # a line still being written counts next time
        self.count += len(self.LINE.findall(data, 0, cut))
        self.rest = data[cut:]
        return self.count


class FileRequestCounter:
    """REQUEST datagrams the echo subagent received, from its count file."""

    def __init__(self, path):
        self.path = path

    def __call__(self):
        with open(self.path, "rb") as f:
            return struct.unpack("=Q", f.read(8))[0]


class Path:
    """One way of serving the N objects: its snmpd, the prefix it serves
    them under, its subagent process (if any) and, for a path through the
    module, the counter of REQUEST datagrams its subagent received."""

    def __init__(self, name, snmpd, subagent=None, requests=None):
        self.name = name
        self.snmpd = snmpd
        self.prefix = PREFIX[name]
        self.subagent = subagent
        self.requests = requests

    def peer(self):
        return "udp:127.0.0.1:%d" % self.snmpd.port

    def stop(self):
        if self.subagent is not None:
            self.subagent.stop()
        self.snmpd.stop()


class Bench:
    def __init__(self, build, paths, batch, variant=None):
        self.build = build
        self.paths = paths
        self.batch = batch
        self.variant = variant
        self.bin = lambda name: os.path.join(build, "bin", name)
        # Clients and the AgentX subagent keep their persistent files and read
        # their configuration privately, never in the host's /var/lib/snmp.
        self.env = h.client_env()
        self.env["SNMP_PERSISTENT_DIR"] = h.make_dir(h.scratch_path("persist"))

    def client(self, path, n, mode, arg):
        out = subprocess.run([self.bin("zubx-bench-client"), path.peer(), path.prefix, str(n), mode, str(arg)],
                             env=self.env, capture_output=True, text=True, timeout=600)
        fields = dict(kv.split("=", 1) for kv in out.stdout.split()[1:] if "=" in kv)
        if out.returncode != 0:
            raise RuntimeError("%s %s failed (rc %d): %s %s\n%s" % (
                path.name, mode, out.returncode, out.stdout, out.stderr, path.snmpd.log()[-3000:]))
        return fields

    def roundtrip(self):
        out = subprocess.run([self.bin("zubx-bench-roundtrip"), str(ROUND_TRIPS)],
                             capture_output=True, text=True, timeout=120, check=True)
        return float(re.search(r"median_us=([\d.]+)", out.stdout).group(1))

    def real_walk_count(self, path, bulk):
        """The real snmpwalk/snmpbulkwalk, once: the loop client must see what they see."""
        r = path.snmpd.walk(path.prefix, bulk=bulk, run_timeout=300)
        return len([o for o, _, _ in r.varbinds() if o.startswith("." + path.prefix + ".")])

    # -- bringing the paths up

    def _module_snmpd(self, module, base=None):
        """snmpd with the module; on a link port of its own when `base` is given."""
        settings = None if base is None else "zubXSocketBase %d\n" % base
        return h.Snmpd(module=module, settings=settings, debug_tokens=None).start(START_TIMEOUT)

    @staticmethod
    def _link_base():
        """A free link port for a module instance whose subagent port (base+1,
        the first the module takes REGISTERs for) is free too."""
        for _ in range(200):
            base = h.free_udp_port()
            if base + h.SUBAGENT_PORT_COUNT <= 65535 and not h.udp_port_bound(base + 1):
                return base
        raise RuntimeError("no free link port with a free subagent port after it")

    @staticmethod
    def _subagent_port(base):
        """A free subagent port of the module on `base` (None: the default)."""
        base = h.BASE_PORT if base is None else base
        for port in range(base + 1, base + h.SUBAGENT_PORT_COUNT + 1):
            if not h.udp_port_bound(port):
                return port
        raise RuntimeError("no free subagent port after %d" % base)

    def _registered(self, snmpd, port):
        snmpd.wait_log(re.compile(r"subMIB %2d will be sent on port %d\b" % (SUBMIB, port)), timeout=START_TIMEOUT)

    def _reference(self, name, n, base, extra_args):
        snmpd = self._module_snmpd(os.path.join(self.build, "lib", "libzubX64.so.1"), base)
        values = "".join("1.3.6.1.4.1.749.%d.%d.0 INTEGER 5\n" % (SUBMIB, i) for i in range(1, n + 1))
        sub = h.Subagent(SUBMIB, self._subagent_port(base), values, module_port=base, extra_args=extra_args)
        self._registered(snmpd, sub.port)
        return Path(name, snmpd, sub, LogRequestCounter(sub.log_path))

    def _echo(self, name, n, module):
        base = self._link_base()
        snmpd = self._module_snmpd(module, base)
        port = self._subagent_port(base)
        count_file = h.scratch_path(name + "-requests")
        sub = h.Process([self.bin("zubx-bench-echo-subagent"), "--port", port, "--objects", n, "--submib", SUBMIB,
                         "--module-port", base, "--count-file", count_file])
        self._registered(snmpd, port)
        return Path(name, snmpd, sub, FileRequestCounter(count_file))

    def _agentx(self, name, n, extra_args):
        sock = h.scratch_path("agentx.sock")
        snmpd = h.Snmpd(module=None, extra_conf="master agentx\nagentxsocket unix:%s" % sock,
                        debug_tokens=None).start(START_TIMEOUT)
        sub = h.Process([self.bin("zubx-bench-agentx"), "--socket", sock, "--objects", n] + extra_args, env=self.env)
        sub.wait_output("agentx: serving", timeout=START_TIMEOUT)
        return Path(name, snmpd, sub)

    def _start(self, name, n):
        if name == "floor":
            snmpd = h.Snmpd(module=None, extra_conf="dlmod floor %s" % os.path.join(
                self.build, "lib", "libzubx_bench_floor.so"), env={"ZUBX_FLOOR_OBJECTS": n},
                debug_tokens=None).start(START_TIMEOUT)
            snmpd.wait_log("floor: registered %d objects" % n, timeout=START_TIMEOUT)
            return Path(name, snmpd)
        if name == "zubX":
            # The module on the default link port; base format only once the
            # reference subagent can batch.
            return self._reference(name, n, None, ["--no-batch"] if self.batch else [])
        if name == "zubX-batch":
            return self._reference(name, n, self._link_base(), [])
        if name == "zubX-echo":
            return self._echo(name, n, os.path.join(self.build, "lib", "libzubX64.so.1"))
        if name == VARIANT:
            return self._echo(name, n, self.variant)
        if name == "AgentX":
            return self._agentx(name, n, [])
        if name == "AgentX-per-object":
            return self._agentx(name, n, ["--per-object"])
        if name == "pass_persist":
            snmpd = h.Snmpd(module=None, extra_conf="pass_persist .%s %s %s %d" % (
                PREFIX[name], sys.executable, os.path.join(HERE, "pass_persist", "pass_persist.py"), n),
                debug_tokens=None).start(START_TIMEOUT)
            return Path(name, snmpd)
        raise ValueError(name)

    def start_paths(self, n):
        """Brings up every path for N objects; returns {name: Path} in path order."""
        # Every module instance reads the one fixed definition file at load.
        h.write_file(h.PRIMARY_MIBDEF, "".join("x %d.%d INTEGER read-only\n" % (SUBMIB, i) for i in range(1, n + 1)))
        paths = {}
        try:
            for name in self.paths:
                paths[name] = self._start(name, n)

            def answers(path):
                # The first and the last object: an AgentX subagent registering
                # object by object has registered them all.
                for i in (1, n):
                    r = path.snmpd.get("%s.%d.0" % (path.prefix, i), timeout=1)
                    if not r.ok or [t for _, t, _ in r.varbinds()] != ["INTEGER"]:
                        return False
                return True
            for path in paths.values():
                h.wait_until(lambda: answers(path), START_TIMEOUT, path.name + " answering")
        except BaseException:
            stop_paths(paths)
            raise
        return paths

    # -- measuring

    def measure_path(self, path, n, per):
        """One round of one path: GETs, 50-varbind GETs, walks, bulkwalks, and
        for a path through the module the REQUESTs its subagent received
        during each."""
        m = per[path.name]
        got, counts = {}, [path.requests() if path.requests else 0]
        for mode, arg in KINDS:
            got[mode] = self.client(path, n, mode, arg)
            counts.append(path.requests() if path.requests else 0)
        m["get_us"].append(float(got["get"]["median_us"]))
        m["multiget_us"].append(float(got["multiget"]["median_us"]))
        m["multiget_us_per_vb"].append(float(got["multiget"]["median_us_per_varbind"]))
        for mode in ("walk", "bulk"):
            m[mode + "_s"].append(float(got[mode]["median_s"]))
            m[mode + "_vbs"].append(float(got[mode]["varbinds_per_s"]))
        if path.requests:
            returned = {"get": GETS_PER_ROUND, "multiget": MULTI_GETS_PER_ROUND * MULTI_GET_VARBINDS,
                        "walk": int(got["walk"]["walks"]) * n, "bulk": int(got["bulk"]["walks"]) * n}
            for (mode, _), before, after in zip(KINDS, counts, counts[1:]):
                m[mode + "_req_per_vb"].append((after - before) / returned[mode])

    def measure(self, ns, rounds):
        results = {"roundtrip_us": [], "n": {}}
        for n in ns:
            paths = self.start_paths(n)
            try:
                per = {}
                for p in paths:
                    per[p] = {k: [] for k in ("get_us", "multiget_us", "multiget_us_per_vb", "walk_s", "bulk_s",
                                              "walk_vbs", "bulk_vbs")}
                    if p in RELAYED:
                        per[p].update({mode + "_req_per_vb": [] for mode, _ in KINDS})
                checks = {}
                for p, path in paths.items():
                    checks[p] = {"snmpwalk": self.real_walk_count(path, False),
                                 "snmpbulkwalk": self.real_walk_count(path, True)}
                    if checks[p]["snmpwalk"] != n or checks[p]["snmpbulkwalk"] != n:
                        raise RuntimeError("%s: real walk saw %s, not %d objects" % (p, checks[p], n))
                rts = []
                names = list(paths)
                for r in range(rounds):
                    rts.append(self.roundtrip())
                    results["roundtrip_us"].append(rts[-1])
                    for p in names[r % len(names):] + names[:r % len(names)]:
                        self.measure_path(paths[p], n, per)
                    print("N=%d round %d/%d done" % (n, r + 1, rounds), flush=True)
                for p, path in paths.items():
                    if not path.snmpd.alive():
                        raise RuntimeError(p + " snmpd died during the run")
                results["n"][str(n)] = {"paths": per, "checks": checks, "roundtrip_us": rts}
            finally:
                stop_paths(paths)
        return results


def stop_paths(paths):
    for path in paths.values():
        path.stop()


PROFILE_GETS = 5000


def profile(bench, n, out_path):
    """Where a GET's time goes, floor against the paths through the module:
    CPU time per GET of each process (perf stat), system calls per GET
    (strace -c) and the share of samples per shared object (perf record).
    Each tool attaches by pid to processes this run started and is ended by
    its pid."""
    paths = bench.start_paths(n)
    L = ["# Where a GET's time goes (N = %d, %d GETs per measurement)" % (n, PROFILE_GETS), ""]
    try:
        for p in [p for p in paths if p == "floor" or p in RELAYED]:
            path = paths[p]
            procs = [("snmpd", path.snmpd.pid)] + ([("subagent", path.subagent.pid)] if path.subagent else [])
            bench.client(path, n, "get", 500)  # warm
            L += ["## %s" % p, ""]
            for name, pid in procs:
                stat = attach(["perf", "stat", "-e", "task-clock,context-switches", "-p", str(pid)],
                              lambda: bench.client(path, n, "get", PROFILE_GETS))
                clock = re.search(r"([\d.,]+)\s+msec task-clock", stat)
                switches = re.search(r"([\d,]+)\s+context-switches", stat)
                if clock and switches:
                    L.append("- %s: %.1f µs CPU per GET, %.2f context switches per GET" % (
                        name, float(clock.group(1).replace(",", "")) * 1e3 / PROFILE_GETS,
                        int(switches.group(1).replace(",", "")) / PROFILE_GETS))
                trace = attach(["strace", "-c", "-f", "-p", str(pid)],
                               lambda: bench.client(path, n, "get", PROFILE_GETS))
                calls = []
                for line in trace.splitlines():
                    f = line.split()
                    if len(f) >= 5 and f[0][0].isdigit() and f[-1] != "total":
                        calls.append((int(f[3]), f[-1]))
                calls.sort(reverse=True)
                L.append("- %s system calls per GET: %s" % (name, ", ".join(
                    "%s %.2f" % (c, k / PROFILE_GETS) for k, c in calls[:12])))
            data = h.scratch_path("perf-%s.data" % p)
            attach(["perf", "record", "-q", "-e", "cpu-clock", "-F", "20000", "-o", data, "-p",
                    ",".join(str(pid) for _, pid in procs)], lambda: bench.client(path, n, "get", PROFILE_GETS))
            rep = subprocess.run(["perf", "report", "-i", data, "--stdio", "--sort", "comm,dso",
                                  "--percent-limit", "0.3"], capture_output=True, text=True, timeout=120)
            L += ["", "Samples by process and shared object (perf, cpu-clock):", "", "```"]
            L += [l for l in rep.stdout.splitlines() if l.strip() and not l.startswith("#")]
            L += ["```", ""]
    finally:
        stop_paths(paths)
    with open(out_path, "w") as f:
        f.write("\n".join(L) + "\n")
    print("\n".join(L))


def attach(tool, work):
    """Runs `work` while `tool` is attached; ends the tool by its pid (SIGINT,
    which makes perf and strace print their summary) and returns its output."""
    t = subprocess.Popen(tool, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    time.sleep(0.3)  # attach time of the tool itself, not a synchronisation of the measured paths
    try:
        work()
    finally:
        t.send_signal(signal.SIGINT)
        try:
            out, _ = t.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            t.kill()
            out, _ = t.communicate()
    return out


# -- summary and output

def med(values):
    return statistics.median(values) if values else float("nan")


def ratio(a, b):
    return a / b if b == b and b else float("nan")  # nan when the reference path was not measured


def summarise(results):
    rt = med(results["roundtrip_us"])
    summary = {"roundtrip_us": rt, "n": {}}
    nan = float("nan")
    for n, data in results["n"].items():
        P, rts = data["paths"], data["roundtrip_us"]
        s = {p: {k: med(v) for k, v in m.items()} for p, m in P.items()}
        floor, ax = s.get("floor", {}), s.get("AgentX", {})
        targets, ranges = {}, {}
        for p in [p for p in s if p in RELAYED]:
            z = s[p]
            targets[p] = {
                "get_extra_roundtrips": (z["get_us"] - floor.get("get_us", nan)) / rt,
                "walk_x_agentx": ratio(z["walk_vbs"], ax.get("walk_vbs", nan)),
                "bulk_x_agentx": ratio(z["bulk_vbs"], ax.get("bulk_vbs", nan)),
                "multiget_x_agentx": ratio(z["multiget_us_per_vb"], ax.get("multiget_us_per_vb", nan)),
                "walk_req_per_vb": z["walk_req_per_vb"],
            }
            # The range of each target over the rounds, each from one round's side-by-side figures.
            per_round = {}
            if "floor" in P:
                per_round["get_extra_roundtrips"] = [
                    (zg - fg) / rr for zg, fg, rr in zip(P[p]["get_us"], P["floor"]["get_us"], rts)]
            if "AgentX" in P:
                for key, field in (("walk_x_agentx", "walk_vbs"), ("bulk_x_agentx", "bulk_vbs"),
                                   ("multiget_x_agentx", "multiget_us_per_vb")):
                    per_round[key] = [a / b for a, b in zip(P[p][field], P["AgentX"][field])]
            ranges[p] = {k: (min(v), max(v)) for k, v in per_round.items() if v}
        s["targets"] = targets
        s["target_range"] = ranges
        summary["n"][n] = s
    return summary


def environment(paths, notes):
    cpu = ""
    for line in h.read_file("/proc/cpuinfo").splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    snmpd = subprocess.run(["/usr/sbin/snmpd", "-v"], capture_output=True, text=True).stdout
    version = re.search(r"version:\s*(\S+)", snmpd)
    return {"cpu": cpu, "cpus": os.cpu_count(), "kernel": platform.release(),
            "load": "%.1f" % os.getloadavg()[1],
            "netsnmp": version.group(1) if version else "?",
            "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
            "paths": paths, "notes": notes}


def fmt(pattern, value):
    return "–" if value != value else pattern % value


def write_markdown(path, summary, env, rounds):
    rt = summary["roundtrip_us"]
    ns = sorted(summary["n"], key=int)
    paths = env["paths"]
    L = ["# zubX benchmark results", "",
         "Generated by `bench/run.sh` on %s: %s (%d CPUs, load average %s over the run's last 5 "
         "minutes: a shared machine), Linux %s, Net-SNMP %s. "
         "Loopback inside a private network namespace; medians over %d interleaved rounds; "
         "GET latency is the median of %d GETs per round from one client process; a 50-OID GET is "
         "the median of %d GET PDUs of %d varbinds each (consecutive objects) per round, given per "
         "varbind; walks use GETNEXT, bulkwalks GETBULK with max-repetitions 10 (what snmpwalk and "
         "snmpbulkwalk send)."
         % (env["date"], env["cpu"], env["cpus"], env["load"], env["kernel"], env["netsnmp"], rounds,
            GETS_PER_ROUND, MULTI_GETS_PER_ROUND, MULTI_GET_VARBINDS), ""]
    L += ["Note: %s" % note for note in env["notes"]] + ([""] if env["notes"] else [])
    L += ["Bare 404-byte UDP round trip between two processes: **%.1f µs**." % rt, ""]
    L += ["| N | path | GET µs | GET ÷ floor | 50-OID GET µs per varbind | 50-OID ÷ AgentX "
          "| walk varbinds/s | walk ÷ AgentX | walk ÷ floor "
          "| bulkwalk varbinds/s | bulk ÷ AgentX | µs per walked varbind |",
          "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    nan = float("nan")
    for n in ns:
        s = summary["n"][n]
        floor, ax = s.get("floor", {}), s.get("AgentX", {})
        for p in paths:
            m = s[p]
            L.append("| %s | %s | %.1f | %s | %.1f | %s | %.0f | %s | %s | %.0f | %s | %.1f |" % (
                n, p, m["get_us"], fmt("%.2f", ratio(m["get_us"], floor.get("get_us", nan))),
                m["multiget_us_per_vb"], fmt("%.2f", ratio(m["multiget_us_per_vb"], ax.get("multiget_us_per_vb", nan))),
                m["walk_vbs"], fmt("%.2f", ratio(m["walk_vbs"], ax.get("walk_vbs", nan))),
                fmt("%.2f", ratio(m["walk_vbs"], floor.get("walk_vbs", nan))),
                m["bulk_vbs"], fmt("%.2f", ratio(m["bulk_vbs"], ax.get("bulk_vbs", nan))),
                m["walk_s"] / int(n) * 1e6))
    relayed = [p for p in paths if p in RELAYED]
    if relayed:
        L += ["", "## REQUEST datagrams per returned varbind", "",
              "REQUEST datagrams the subagent received during each measurement, divided by the varbinds "
              "the manager got back (inside the walked subtree for walks).", "",
              "| N | path | GET | 50-OID GET | walk | bulkwalk |", "|---:|---|---:|---:|---:|---:|"]
        for n in ns:
            for p in relayed:
                m = summary["n"][n][p]
                L.append("| %s | %s | %.3f | %.3f | %.3f | %.3f |" % (
                    n, p, m["get_req_per_vb"], m["multiget_req_per_vb"], m["walk_req_per_vb"],
                    m["bulk_req_per_vb"]))
        L += ["", "## Targets", "",
              "Medians, with the range of the per-round values in parentheses; – where the path "
              "compared with was not measured.", "",
              "| N | path | relayed GET − floor, in bare round trips (≤ 1.5) | walk ÷ AgentX (≥ 2) "
              "| bulkwalk ÷ AgentX (≥ 3) | 50-OID GET per varbind ÷ AgentX | REQUESTs per walked varbind (≤ 1.05) |",
              "|---:|---|---:|---:|---:|---:|---:|"]
        for n in ns:
            for p in relayed:
                t, rg = summary["n"][n]["targets"][p], summary["n"][n]["target_range"][p]
                L.append("| %s | %s | %s | %s | %s | %s | %s |" % (
                    n, p, mark(t["get_extra_roundtrips"], 1.5, False, rg.get("get_extra_roundtrips")),
                    mark(t["walk_x_agentx"], 2, True, rg.get("walk_x_agentx")),
                    mark(t["bulk_x_agentx"], 3, True, rg.get("bulk_x_agentx")),
                    mark(t["multiget_x_agentx"], None, False, rg.get("multiget_x_agentx")),
                    mark(t["walk_req_per_vb"], 1.05, False)))
    per_vb = {p: [summary["n"][n][p]["walk_s"] / int(n) * 1e6 for n in ns] for p in paths}
    L += ["", "Linearity: µs per walked varbind at N = %s: " % ", ".join(ns) +
          "; ".join("%s %s" % (p, " / ".join("%.1f" % v for v in per_vb[p])) for p in paths) + ".", ""]
    with open(path, "w") as f:
        f.write("\n".join(L))


def mark(value, bound, at_least, spread=None):
    if value != value:
        return "–"
    rounds = " (rounds %.2f–%.2f)" % spread if spread else ""
    if bound is None:
        return "%.2f%s" % (value, rounds)
    ok = value >= bound if at_least else value <= bound
    return "%.2f%s %s" % (value, rounds, "met" if ok else "**missed**")


def plot(path, summary, paths):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("python3-matplotlib missing: no plot written", file=sys.stderr)
        return
    ns = sorted(summary["n"], key=int)
    xs = [int(n) for n in ns]
    fig, ax = plt.subplots(figsize=(7, 4.5))
    for p in paths:
        line, = ax.plot(xs, [summary["n"][n][p]["walk_s"] * 1e3 for n in ns], marker="o",
                        label=p + " walk")
        ax.plot(xs, [summary["n"][n][p]["bulk_s"] * 1e3 for n in ns], marker="s", linestyle="--",
                color=line.get_color(), label=p + " bulkwalk")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("N objects")
    ax.set_ylabel("time of one whole walk (ms)")
    ax.set_title("Walk time against N (median, loopback)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=7, ncol=2)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def choose_paths(args, batch):
    """The paths to measure, in path order, and the notes to print and keep."""
    notes = []
    if args.paths:
        wanted = [p.strip() for p in args.paths.split(",") if p.strip()]
        unknown = [p for p in wanted if p not in ALL_PATHS]
        if unknown:
            sys.exit("unknown path(s) %s; the paths are %s" % (", ".join(unknown), ", ".join(ALL_PATHS)))
    else:
        wanted = list(ALL_PATHS)
    if "zubX-batch" in wanted and not batch:
        notes.append("zubX-batch skipped: zubx-subagent --help offers no --no-batch, so the reference subagent "
                     "has no batch mode yet; zubX runs it as it is.")
        print(notes[-1], flush=True)
    paths = [p for p in ALL_PATHS if p in wanted and (p != "zubX-batch" or batch)]
    if args.variant:
        paths.insert(paths.index("zubX-echo") + 1 if "zubX-echo" in paths else len(paths), VARIANT)
    if not paths:
        sys.exit("no path to measure")
    return paths, notes


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--objects", default="100,1000,4096")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--quick", action="store_true", help="one round at N=100 (smoke test)")
    ap.add_argument("--out", default=HERE)
    ap.add_argument("--paths", metavar="P,P,...",
                    help="paths to measure (default: all available): " + ", ".join(ALL_PATHS))
    ap.add_argument("--variant", metavar="MODULE",
                    help="also measure this build of libzubX64.so.1 (path variant-echo, echo subagent)")
    ap.add_argument("--profile", action="store_true",
                    help="instead of the benchmark, profile GETs of the floor and of the paths through the "
                         "module (bench/profile.md)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out)
    import_harness(build)
    h.enter_namespace()  # re-executes this script in private namespaces; returns inside them
    batch = batch_option(build)
    paths, notes = choose_paths(args, batch)
    ns = [100] if args.quick else [int(x) for x in args.objects.split(",")]
    rounds = 1 if args.quick else args.rounds
    bench = Bench(build, paths, batch, os.path.abspath(args.variant) if args.variant else None)
    if args.profile:
        profile(bench, ns[0], os.path.join(out, "profile.md"))
        return
    results = bench.measure(ns, rounds)
    summary = summarise(results)
    env = environment(paths, notes)
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump({"environment": env, "rounds": rounds, "raw": results, "summary": summary}, f,
                  indent=1)
    write_markdown(os.path.join(out, "results.md"), summary, env, rounds)
    plot(os.path.join(out, "walk_time.png"), summary, paths)
    print(open(os.path.join(out, "results.md")).read())


if __name__ == "__main__":
    main()
