#!/usr/bin/env python3
"""zubX benchmark: the module against the floor, AgentX and pass_persist.

Everything runs in one go inside private mount and network namespaces (lo
only; tmpfs over /opt and /var/log so the module's fixed definition path can
be written). For each N, one private snmpd per path serves N INTEGER objects:

  floor         in-process old-API module of our own (bench/floor)
  zubX          the module, relaying to the reference subagent
  zubX-echo     the module, relaying to a subagent of no cost (bench/echo_subagent)
  AgentX        Net-SNMP AgentX subagent (bench/agentx)
  pass_persist  a persistent Python script (bench/pass_persist)

and the paths are measured interleaved, round after round, with the bare
404-byte UDP round trip measured in every round beside them. Figures are
medians over rounds; results go to bench/results.md, bench/results.json and
bench/walk_time.png.

usage: run.py --build DIR [--objects 100,1000,4096] [--rounds 5] [--quick]
"""
import argparse
import json
import os
import platform
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
MIBDEF = "/opt/norvel/marrow/etc/zubobjects.mibdef"
SUBMIB = 22
START_TIMEOUT = 20
GETS_PER_ROUND = 2000
WALK_SECONDS = 0.5
ROUND_TRIPS = 20000

PATHS = ["floor", "zubX", "zubX-echo", "AgentX", "pass_persist"]
VARIANT = "variant-echo"  # with --variant: another build of the module, with the echo subagent
PREFIX = {
    "floor": "1.3.6.1.4.1.99999.22",
    "zubX": "1.3.6.1.4.1.749.22",
    "zubX-echo": "1.3.6.1.4.1.749.22",
    "AgentX": "1.3.6.1.4.1.99998.22",
    "pass_persist": "1.3.6.1.4.1.99997.22",
}


def enter_namespace():
    """Re-runs this script under unshare; inside, brings lo up and mounts the
    private tmpfs. The host's /opt, /var/log and network are never touched."""
    if os.environ.get("ZUBX_BENCH_INSIDE") == "1":
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        for d in ("/opt", "/var/log"):
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", d], check=True)
        return
    if os.geteuid() == 0:
        cmd = ["unshare", "--mount", "--net", "--fork"]
    else:
        cmd = ["unshare", "--user", "--map-root-user", "--mount", "--net", "--fork"]
    env = dict(os.environ, ZUBX_BENCH_INSIDE="1")
    os.execvpe(cmd[0], cmd + [sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.01)
    raise RuntimeError("timed out waiting for " + what)


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def stop(proc, timeout=10):
    """Ends a process we started, by its pid: SIGTERM, bounded wait, SIGKILL."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout)


class Snmpd:
    """One private snmpd on its own loopback port."""

    def __init__(self, name, workdir, conf, env=None):
        self.name = name
        self.dir = os.path.join(workdir, name)
        os.makedirs(self.dir, exist_ok=True)
        self.port = free_port()
        self.log = os.path.join(self.dir, "snmpd.log")
        self.conf = os.path.join(self.dir, "snmpd.conf")
        with open(self.conf, "w") as f:
            f.write("agentaddress udp:127.0.0.1:%d\n" % self.port)
            f.write("rocommunity public 127.0.0.1\n")
            f.write("dontLogTCPWrappersConnects yes\n")
            f.write(conf)
        self.env = dict(os.environ, MIBS="", SNMP_PERSISTENT_DIR=self.dir, SNMPCONFPATH=self.dir)
        self.env.update(env or {})
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(
            ["/usr/sbin/snmpd", "-f", "-C", "-c", self.conf, "-Lf", self.log,
             "-p", os.path.join(self.dir, "snmpd.pid")],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: "NET-SNMP version" in read(self.log) or self.proc.poll() is not None,
                 START_TIMEOUT, self.name + " snmpd start")
        if self.proc.poll() is not None:
            raise RuntimeError("%s snmpd exited:\n%s" % (self.name, read(self.log)))

    def peer(self):
        return "udp:127.0.0.1:%d" % self.port

    def stop(self):
        stop(self.proc)


class Bench:
    def __init__(self, build, workdir, variant=None):
        self.build = build
        self.variant = variant
        self.workdir = workdir
        self.bin = lambda name: os.path.join(build, "bin", name)
        # Clients and the AgentX subagent keep their persistent files and read
        # their configuration privately, never in the host's /var/lib/snmp.
        private = os.path.join(workdir, "persist")
        os.makedirs(private, exist_ok=True)
        self.env = dict(os.environ, MIBS="", SNMP_PERSISTENT_DIR=private, SNMPCONFPATH=private)

    def client(self, agent, n, mode, arg):
        out = subprocess.run([self.bin("zubx-bench-client"), agent.peer(), PREFIX[agent.name], str(n),
                              mode, str(arg)], env=self.env, capture_output=True, text=True,
                             timeout=600)
        fields = dict(kv.split("=", 1) for kv in out.stdout.split()[1:] if "=" in kv)
        if out.returncode != 0:
            raise RuntimeError("%s %s failed (rc %d): %s %s\n%s" % (
                agent.name, mode, out.returncode, out.stdout, out.stderr, read(agent.log)[-3000:]))
        return fields

    def roundtrip(self):
        out = subprocess.run([self.bin("zubx-bench-roundtrip"), str(ROUND_TRIPS)],
                             capture_output=True, text=True, timeout=120, check=True)
        return float(re.search(r"median_us=([\d.]+)", out.stdout).group(1))

    def real_walk_count(self, agent, tool):
        """The real snmpwalk/snmpbulkwalk, once: the loop client must see what they see."""
        out = subprocess.run([tool, "-v2c", "-c", "public", "-On", "-t", "2", "-r", "0", agent.peer(),
                              PREFIX[agent.name]], env=self.env, capture_output=True, text=True,
                             timeout=300)
        return len([l for l in out.stdout.splitlines() if l.startswith("." + PREFIX[agent.name] + ".")])

    def start_paths(self, n):
        """Brings up the four paths for N objects; returns (agents, helpers, subagent log)."""
        nd = os.path.join(self.workdir, "n%d" % n)
        os.makedirs(nd, exist_ok=True)
        helpers = []
        agents = {}

        agents["floor"] = Snmpd("floor", nd, "dlmod floor %s\n" % os.path.join(
            self.build, "lib", "libzubx_bench_floor.so"), {"ZUBX_FLOOR_OBJECTS": str(n)})

        os.makedirs(os.path.dirname(MIBDEF), exist_ok=True)
        with open(MIBDEF, "w") as f:
            f.writelines("x %d.%d INTEGER read-only\n" % (SUBMIB, i) for i in range(1, n + 1))
        agents["zubX"] = Snmpd("zubX", nd, "dlmod zubX %s\n" % os.path.join(self.build, "lib",
                                                                             "libzubX64.so.1"))
        # Further module instances, each on a link port of its own, for echo subagents.
        echo_bases = {}
        echo_modules = {"zubX-echo": os.path.join(self.build, "lib", "libzubX64.so.1")}
        if self.variant:
            echo_modules[VARIANT] = self.variant
        for name, module in echo_modules.items():
            echo_bases[name] = free_port()
            settings = os.path.join(nd, "zubconf-%s.conf" % name)
            with open(settings, "w") as f:
                f.write("zubXSocketBase %d\n" % echo_bases[name])
            agents[name] = Snmpd(name, nd, "dlmod zubX %s\n" % module, {"ZUBCONF_FILE": settings})
        ax_socket = os.path.join(nd, "agentx.sock")
        agents["AgentX"] = Snmpd("AgentX", nd, "master agentx\nagentxsocket unix:%s\n" % ax_socket)
        agents["pass_persist"] = Snmpd("pass_persist", nd, "pass_persist .%s %s %s %d\n" % (
            PREFIX["pass_persist"], sys.executable, os.path.join(HERE, "pass_persist", "pass_persist.py"),
            n))
        for a in agents.values():
            a.start()

        wait_for(lambda: "floor: registered %d objects" % n in read(agents["floor"].log), START_TIMEOUT,
                 "floor registration")
        values = os.path.join(nd, "values.txt")
        with open(values, "w") as f:
            f.writelines("1.3.6.1.4.1.749.%d.%d.0 INTEGER 5\n" % (SUBMIB, i) for i in range(1, n + 1))
        sub_port = free_port()
        sub_log = os.path.join(nd, "subagent.log")
        with open(sub_log, "w") as out:
            helpers.append(subprocess.Popen(
                [self.bin("zubx-subagent"), "--submib", str(SUBMIB), "--port", str(sub_port),
                 "--values", values], stdout=out, stderr=subprocess.STDOUT))
        wait_for(lambda: re.search(r"subMIB %2d will be sent on port %d" % (SUBMIB, sub_port),
                                   read(agents["zubX"].log)), START_TIMEOUT, "subagent REGISTER")
        for name, base in echo_bases.items():
            echo_port = free_port()
            with open(os.path.join(nd, name + "-subagent.log"), "w") as out:
                helpers.append(subprocess.Popen(
                    [self.bin("zubx-bench-echo-subagent"), "--port", str(echo_port), "--objects", str(n),
                     "--submib", str(SUBMIB), "--module-port", str(base)],
                    stdout=out, stderr=subprocess.STDOUT))
            wait_for(lambda: re.search(r"subMIB %2d will be sent on port %d" % (SUBMIB, echo_port),
                                       read(agents[name].log)), START_TIMEOUT, name + " subagent REGISTER")

        with open(os.path.join(nd, "agentx.log"), "w") as out:
            helpers.append(subprocess.Popen(
                [self.bin("zubx-bench-agentx"), "--socket", ax_socket, "--objects", str(n)],
                stdout=out, stderr=subprocess.STDOUT, env=self.env))

        def answers(agent):
            r = subprocess.run([self.bin("zubx-bench-client"), agent.peer(), PREFIX[agent.name], str(n),
                                "get", "1"], env=self.env, capture_output=True, timeout=30)
            return r.returncode == 0
        for name in PATHS:
            wait_for(lambda: answers(agents[name]), START_TIMEOUT, name + " answering")
        return agents, helpers, sub_log

    def measure(self, ns, rounds):
        results = {"roundtrip_us": [], "n": {}}
        for n in ns:
            agents, helpers, sub_log = self.start_paths(n)
            try:
                per = {p: {"get_us": [], "walk_s": [], "bulk_s": [], "walk_vbs": [], "bulk_vbs": []}
                       for p in PATHS}
                per["zubX"].update({"walk_req_per_vb": [], "bulk_req_per_vb": [], "get_req_per_get": []})
                checks = {}
                for p in PATHS:
                    checks[p] = {"snmpwalk": self.real_walk_count(agents[p], "snmpwalk"),
                                 "snmpbulkwalk": self.real_walk_count(agents[p], "snmpbulkwalk")}
                    if checks[p]["snmpwalk"] != n or checks[p]["snmpbulkwalk"] != n:
                        raise RuntimeError("%s: real walk saw %s, not %d objects" % (p, checks[p], n))
                rts = []
                for r in range(rounds):
                    rts.append(self.roundtrip())
                    results["roundtrip_us"].append(rts[-1])
                    order = PATHS[r % len(PATHS):] + PATHS[:r % len(PATHS)]
                    for p in order:
                        a = agents[p]
                        before = requests_logged(sub_log)
                        g = self.client(a, n, "get", GETS_PER_ROUND)
                        after_get = requests_logged(sub_log)
                        w = self.client(a, n, "walk", WALK_SECONDS)
                        after_walk = requests_logged(sub_log)
                        b = self.client(a, n, "bulk", WALK_SECONDS)
                        after_bulk = requests_logged(sub_log)
                        per[p]["get_us"].append(float(g["median_us"]))
                        per[p]["walk_s"].append(float(w["median_s"]))
                        per[p]["bulk_s"].append(float(b["median_s"]))
                        per[p]["walk_vbs"].append(float(w["varbinds_per_s"]))
                        per[p]["bulk_vbs"].append(float(b["varbinds_per_s"]))
                        if p == "zubX":
                            per[p]["get_req_per_get"].append((after_get - before) / GETS_PER_ROUND)
                            per[p]["walk_req_per_vb"].append(
                                (after_walk - after_get) / (int(w["walks"]) * n))
                            per[p]["bulk_req_per_vb"].append(
                                (after_bulk - after_walk) / (int(b["walks"]) * n))
                    print("N=%d round %d/%d done" % (n, r + 1, rounds), flush=True)
                for p in PATHS:
                    if not agents[p].proc.poll() is None:
                        raise RuntimeError(p + " snmpd died during the run")
                results["n"][str(n)] = {"paths": per, "checks": checks, "roundtrip_us": rts}
            finally:
                for h in helpers:
                    stop(h)
                for a in agents.values():
                    a.stop()
        return results


PROFILE_GETS = 5000


def profile(bench, n, out_path):
    """Where a GET's time goes, floor against zubX: CPU time per GET of each
    process (perf stat), system calls per GET (strace -c) and the share of
    samples per shared object (perf record). Each tool attaches by pid to
    processes this run started and is ended by its pid."""
    agents, helpers, _ = bench.start_paths(n)
    subagents = {"zubX": helpers[0], "zubX-echo": helpers[1]}
    if VARIANT in agents:
        subagents[VARIANT] = helpers[2]
    L = ["# Where a GET's time goes (N = %d, %d GETs per measurement)" % (n, PROFILE_GETS), ""]
    try:
        for p in ["floor"] + list(subagents):
            pids = [agents[p].proc.pid] + ([subagents[p].pid] if p in subagents else [])
            names = ["snmpd"] + (["subagent"] if p in subagents else [])
            bench.client(agents[p], n, "get", 500)  # warm
            L += ["## %s" % p, ""]
            for pid, name in zip(pids, names):
                stat = attach(["perf", "stat", "-e", "task-clock,context-switches", "-p", str(pid)],
                              lambda: bench.client(agents[p], n, "get", PROFILE_GETS))
                clock = re.search(r"([\d.,]+)\s+msec task-clock", stat)
                switches = re.search(r"([\d,]+)\s+context-switches", stat)
                if clock and switches:
                    L.append("- %s: %.1f µs CPU per GET, %.2f context switches per GET" % (
                        name, float(clock.group(1).replace(",", "")) * 1e3 / PROFILE_GETS,
                        int(switches.group(1).replace(",", "")) / PROFILE_GETS))
                trace = attach(["strace", "-c", "-f", "-p", str(pid)],
                               lambda: bench.client(agents[p], n, "get", PROFILE_GETS))
                calls = []
                for line in trace.splitlines():
                    f = line.split()
                    if len(f) >= 5 and f[0][0].isdigit() and f[-1] != "total":
                        calls.append((int(f[3]), f[-1]))
                calls.sort(reverse=True)
                L.append("- %s system calls per GET: %s" % (name, ", ".join(
                    "%s %.2f" % (c, k / PROFILE_GETS) for k, c in calls[:12])))
            data = os.path.join(bench.workdir, "perf-%s.data" % p)
            attach(["perf", "record", "-q", "-e", "cpu-clock", "-F", "20000", "-o", data, "-p",
                    ",".join(str(x) for x in pids)], lambda: bench.client(agents[p], n, "get", PROFILE_GETS))
            rep = subprocess.run(["perf", "report", "-i", data, "--stdio", "--sort", "comm,dso",
                                  "--percent-limit", "0.3"], capture_output=True, text=True, timeout=120)
            L += ["", "Samples by process and shared object (perf, cpu-clock):", "", "```"]
            L += [l for l in rep.stdout.splitlines() if l.strip() and not l.startswith("#")]
            L += ["```", ""]
    finally:
        for h in helpers:
            stop(h)
        for a in agents.values():
            a.stop()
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


def requests_logged(path):
    """REQUEST datagrams the reference subagent logged so far."""
    try:
        with open(path, "rb") as f:
            return f.read().count(b"request op=")
    except FileNotFoundError:
        return 0


def med(values):
    return statistics.median(values) if values else float("nan")


def summarise(results):
    rt = med(results["roundtrip_us"])
    summary = {"roundtrip_us": rt, "n": {}}
    for n, data in results["n"].items():
        s = {}
        for p, m in data["paths"].items():
            s[p] = {k: med(v) for k, v in m.items()}
        floor, ax, z = s["floor"], s["AgentX"], s["zubX"]
        e = s["zubX-echo"]
        # Per-round values of each target, each from one round's side-by-side figures.
        P, rts = data["paths"], data["roundtrip_us"]
        per_round = {
            "get_extra_roundtrips": [(zg - fg) / rr for zg, fg, rr in zip(P["zubX"]["get_us"], P["floor"]["get_us"], rts)],
            "walk_x_agentx": [a / b for a, b in zip(P["zubX"]["walk_vbs"], P["AgentX"]["walk_vbs"])],
            "bulk_x_agentx": [a / b for a, b in zip(P["zubX"]["bulk_vbs"], P["AgentX"]["bulk_vbs"])],
        }
        s["target_range"] = {k: (min(v), max(v)) for k, v in per_round.items()}
        s["targets"] = {
            "get_extra_roundtrips": (z["get_us"] - floor["get_us"]) / rt,
            "get_extra_roundtrips_echo": (e["get_us"] - floor["get_us"]) / rt,
            "walk_x_agentx_echo": e["walk_vbs"] / ax["walk_vbs"],
            "bulk_x_agentx_echo": e["bulk_vbs"] / ax["bulk_vbs"],
            "walk_x_agentx": z["walk_vbs"] / ax["walk_vbs"],
            "bulk_x_agentx": z["bulk_vbs"] / ax["bulk_vbs"],
            "walk_req_per_vb": z["walk_req_per_vb"],
            "bulk_req_per_vb": z["bulk_req_per_vb"],
        }
        summary["n"][n] = s
    return summary


def environment():
    cpu = ""
    for line in read("/proc/cpuinfo").splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    snmpd = subprocess.run(["/usr/sbin/snmpd", "-v"], capture_output=True, text=True).stdout
    version = re.search(r"version:\s*(\S+)", snmpd)
    return {"cpu": cpu, "cpus": os.cpu_count(), "kernel": platform.release(),
            "load": "%.1f" % os.getloadavg()[1],
            "netsnmp": version.group(1) if version else "?",
            "date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}


def write_markdown(path, summary, env, rounds):
    rt = summary["roundtrip_us"]
    ns = sorted(summary["n"], key=int)
    L = ["# zubX benchmark results", "",
         "Generated by `bench/run.sh` on %s: %s (%d CPUs, load average %s over the run's last 5 "
         "minutes: a shared machine), Linux %s, Net-SNMP %s. "
         "Loopback inside a private network namespace; medians over %d interleaved rounds; "
         "GET latency is the median of %d GETs per round from one client process; walks use "
         "GETNEXT, bulkwalks GETBULK with max-repetitions 10 (what snmpwalk and snmpbulkwalk send)."
         % (env["date"], env["cpu"], env["cpus"], env["load"], env["kernel"], env["netsnmp"], rounds,
            GETS_PER_ROUND), "",
         "Bare 404-byte UDP round trip between two processes: **%.1f µs**." % rt, ""]
    L += ["| N | path | GET µs | GET ÷ floor | walk varbinds/s | walk ÷ AgentX | walk ÷ floor "
          "| bulkwalk varbinds/s | bulk ÷ AgentX | µs per walked varbind |",
          "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for n in ns:
        s = summary["n"][n]
        for p in PATHS:
            m = s[p]
            L.append("| %s | %s | %.1f | %.2f | %.0f | %.2f | %.2f | %.0f | %.2f | %.1f |" % (
                n, p, m["get_us"], m["get_us"] / s["floor"]["get_us"], m["walk_vbs"],
                m["walk_vbs"] / s["AgentX"]["walk_vbs"], m["walk_vbs"] / s["floor"]["walk_vbs"],
                m["bulk_vbs"], m["bulk_vbs"] / s["AgentX"]["bulk_vbs"], m["walk_s"] / int(n) * 1e6))
    L += ["", "## Targets", "",
          "Medians, with the range of the per-round values in parentheses.", "",
          "| N | relayed GET − floor, in bare round trips (≤ 1.5) | walk ÷ AgentX (≥ 2) "
          "| bulkwalk ÷ AgentX (≥ 3) | REQUESTs per walked varbind (≤ 1.05) "
          "| REQUESTs per bulkwalked varbind | REQUESTs per GET |",
          "|---:|---:|---:|---:|---:|---:|---:|"]
    echo_rows = []
    for n in ns:
        t, z = summary["n"][n]["targets"], summary["n"][n]["zubX"]
        rg = summary["n"][n]["target_range"]
        L.append("| %s | %s | %s | %s | %s | %.3f | %.3f |" % (
            n, mark(t["get_extra_roundtrips"], 1.5, False, rg["get_extra_roundtrips"]),
            mark(t["walk_x_agentx"], 2, True, rg["walk_x_agentx"]),
            mark(t["bulk_x_agentx"], 3, True, rg["bulk_x_agentx"]), mark(t["walk_req_per_vb"], 1.05, False),
            t["bulk_req_per_vb"], z["get_req_per_get"]))
        echo_rows.append("| %s | %s | %s | %s |" % (
            n, mark(t["get_extra_roundtrips_echo"], 1.5, False), mark(t["walk_x_agentx_echo"], 2, True),
            mark(t["bulk_x_agentx_echo"], 3, True)))
    L += ["", "The same targets with the no-cost echo subagent (the module's and snmpd's share alone):", "",
          "| N | relayed GET − floor, in bare round trips (≤ 1.5) | walk ÷ AgentX (≥ 2) | bulkwalk ÷ AgentX (≥ 3) |",
          "|---:|---:|---:|---:|"] + echo_rows
    per_vb = {p: [summary["n"][n][p]["walk_s"] / int(n) * 1e6 for n in ns] for p in PATHS}
    L += ["", "Linearity: µs per walked varbind at N = %s: " % ", ".join(ns) +
          "; ".join("%s %s" % (p, " / ".join("%.1f" % v for v in per_vb[p])) for p in PATHS) + ".", ""]
    with open(path, "w") as f:
        f.write("\n".join(L))


def mark(value, bound, at_least, spread=None):
    ok = value >= bound if at_least else value <= bound
    rounds = " (rounds %.2f–%.2f)" % spread if spread else ""
    return "%.2f%s %s" % (value, rounds, "met" if ok else "**missed**")


def plot(path, summary):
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
    for p in PATHS:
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
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True)
    ap.add_argument("--objects", default="100,1000,4096")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--quick", action="store_true", help="one round at N=100 (smoke test)")
    ap.add_argument("--out", default=HERE)
    ap.add_argument("--variant", metavar="MODULE",
                    help="also measure this build of libzubX64.so.1 (path variant-echo, echo subagent)")
    ap.add_argument("--profile", action="store_true",
                    help="instead of the benchmark, profile floor and zubX GETs (bench/profile.md)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    for forbidden in ("/opt", "/var/log"):
        if (build + "/").startswith(forbidden + "/"):
            sys.exit("the build tree must not lie under " + forbidden)
    enter_namespace()
    ns = [100] if args.quick else [int(x) for x in args.objects.split(",")]
    rounds = 1 if args.quick else args.rounds
    workdir = tempfile.mkdtemp(prefix="zubx-bench-")
    variant = os.path.abspath(args.variant) if args.variant else None
    if variant:
        PATHS.insert(PATHS.index("zubX-echo") + 1, VARIANT)
        PREFIX[VARIANT] = PREFIX["zubX"]
    if args.profile:
        try:
            profile(Bench(build, workdir, variant), ns[0], os.path.join(os.path.abspath(args.out), "profile.md"))
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
        return
    try:
        results = Bench(build, workdir, variant).measure(ns, rounds)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    summary = summarise(results)
    env = environment()
    out = os.path.abspath(args.out)
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump({"environment": env, "rounds": rounds, "raw": results, "summary": summary}, f,
                  indent=1)
    write_markdown(os.path.join(out, "results.md"), summary, env, rounds)
    plot(os.path.join(out, "walk_time.png"), summary)
    print(open(os.path.join(out, "results.md")).read())


if __name__ == "__main__":
    main()
