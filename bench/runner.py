"""The benchmark's runner: brings up one private snmpd per path for N
objects through the end-to-end harness (tests/e2e/zubx_harness), counts the
REQUEST datagrams the subagents receive, and measures the paths round after
round, interleaved, with the bare round trip beside them. Returns raw
samples; report.py turns them into figures."""
import os
import re
import struct
import subprocess
import sys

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
            if base + h.LINK_SUBAGENT_PORTS <= 65535 and not h.udp_port_bound(base + 1):
                return base
        raise RuntimeError("no free link port with a free subagent port after it")

    @staticmethod
    def _subagent_port(base):
        """A free subagent port of the module on `base` (None: the default)."""
        base = h.BASE_PORT if base is None else base
        for port in range(base + 1, base + h.LINK_SUBAGENT_PORTS + 1):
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

