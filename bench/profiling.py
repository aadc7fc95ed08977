"""The benchmark's --profile step: where a GET's time goes, measured with
perf and strace attached by pid to the processes the runner started."""
import re
import signal
import subprocess
import time

import runner
from runner import RELAYED, stop_paths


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
            data = runner.h.scratch_path("perf-%s.data" % p)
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

