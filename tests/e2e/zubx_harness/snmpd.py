"""The Net-SNMP clients and a private snmpd with the module loaded."""

import os
import re
import signal
import subprocess
import sys
import time

from .files import read_file, scratch_path
from .namespaces import _check_inside
from .paths import DEINIT_LINE, DLMOD_LOAD, DLMOD_NAME, DLMOD_STATUS, DLMOD_UNLOAD, INIT_LINE, MODULE, MODULE_NAME, SCRATCH, SNMPD, SYS_UPTIME, _POLL_S
from .processes import Process
from .waiting import _matches, _tail, count_matches, free_udp_port


class Result(tuple):
    """What one client run gave: rc, out, err (also unpackable as a tuple)."""

    def __new__(cls, rc, out, err, argv=()):
        self = super().__new__(cls, (rc, out, err))
        self.argv = list(argv)
        return self

    rc = property(lambda self: self[0])
    out = property(lambda self: self[1])
    err = property(lambda self: self[2])
    ok = property(lambda self: self[0] == 0)

    def varbinds(self):
        """[(oid, type, value)] from -On output; a value continued on further
        lines (long Hex-STRINGs) is joined with newlines."""
        return parse_varbinds(self.out)

    def values(self):
        """{oid: value} of the varbinds."""
        return {o: v for o, _, v in self.varbinds()}

    def __str__(self):
        return "$ %s\nrc=%d\n--- stdout ---\n%s--- stderr ---\n%s" % (" ".join(self.argv), self.rc, self.out, self.err)


_VARBIND = re.compile(r"^(\.?[0-9][0-9.]*) = (?:([A-Za-z0-9 -]+): )?(.*)$")


def parse_varbinds(out):
    binds = []
    for line in out.splitlines():
        m = _VARBIND.match(line)
        if m:
            oid = m.group(1) if m.group(1).startswith(".") else "." + m.group(1)
            binds.append([oid, m.group(2) or "", m.group(3)])
        elif binds and line:
            binds[-1][2] += "\n" + line
    return [tuple(b) for b in binds]


def client_env():
    env = dict(os.environ)
    env["MIBS"] = ""
    env["SNMPCONFPATH"] = os.path.join(SCRATCH, "client-conf")
    os.makedirs(env["SNMPCONFPATH"], exist_ok=True)
    return env


def run_client(argv, run_timeout=120):
    """Runs a Net-SNMP client (or any short command) inside the namespace."""
    try:
        r = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                           env=client_env(), timeout=run_timeout)
        return Result(r.returncode, r.stdout, r.stderr, argv)
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        return Result(124, out, "timed out after %d s\n" % run_timeout, argv)


def _snmpd_conf(port, module, extra_conf):
    lines = [
        "agentaddress udp:127.0.0.1:%d" % port,
        # The module's own subagent table (under .749.0) shows in every walk
        # of the arc; the relay's tests see only relayed objects, and the
        # community "status" sees everything.
        "view relayed included .1",
        "view relayed excluded .1.3.6.1.4.1.749.0",
        "rocommunity public 127.0.0.1 -V relayed",
        "rwcommunity private 127.0.0.1 -V relayed",
        "rocommunity status 127.0.0.1",
        "dontLogTCPWrappersConnects yes",
    ]
    if module:
        lines.append("dlmod zubX %s" % module)
    if extra_conf:
        lines.append(extra_conf.rstrip("\n"))
    return "\n".join(lines) + "\n"


class Snmpd:
    """A private snmpd with the module loaded through dlmod."""

    def __init__(self, env=None, extra_conf="", port=None, debug=None, module=MODULE, settings=None,
                 debug_tokens="dlmod", snmpd_args=()):
        _check_inside()
        self.port = port or free_udp_port()
        self.dir = scratch_path("snmpd")
        os.makedirs(os.path.join(self.dir, "persist"))
        os.makedirs(os.path.join(self.dir, "confpath"))
        self.conf_path = os.path.join(self.dir, "snmpd.conf")
        self.log_path = os.path.join(self.dir, "snmpd.log")
        self.stderr_path = os.path.join(self.dir, "snmpd.stderr")
        self.pid_path = os.path.join(self.dir, "snmpd.pid")
        self.settings_path = os.path.join(self.dir, "zubconf.conf")
        with open(self.conf_path, "w") as f:
            f.write(_snmpd_conf(self.port, module, extra_conf))
        # An empty file unless the test gave settings: the defaults apply,
        # and the load has no missing settings file to report.
        with open(self.settings_path, "w") as f:
            f.write(settings or "")
        self.env = {
            "MIBS": "",
            "SNMP_PERSISTENT_DIR": os.path.join(self.dir, "persist"),
            "SNMPCONFPATH": os.path.join(self.dir, "confpath"),
            "ZUBCONF_FILE": self.settings_path,
            "ZUBXDEBG": None if debug is None else str(debug),
        }
        self.env.update(env or {})
        self.argv = [SNMPD, "-f", "-C", "-c", self.conf_path, "-Lf", self.log_path, "-p", self.pid_path]
        if debug_tokens:
            self.argv.append("-D" + debug_tokens)
        self.argv += list(snmpd_args)
        self._process = None
        self.pid = None
        self.module = module

    # -- process

    def start(self, timeout=20):
        """Starts snmpd and waits until it has logged "NET-SNMP version" and
        answers sysUpTime.0."""
        self._process = Process(self.argv, env=self.env, log=self.stderr_path)
        self.pid = self._process.pid
        self.wait_log("NET-SNMP version", timeout=timeout)
        self.wait_answering(timeout)
        return self

    def wait_answering(self, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            if not self.alive():
                self._fail("snmpd (pid %s) exited with status %s" % (self.pid, self._process.returncode))
            if self.get(SYS_UPTIME, timeout=1).ok:
                return
            if time.monotonic() >= deadline:
                self._fail("snmpd does not answer sysUpTime.0 within %d s" % timeout)

    def stop(self, timeout=10):
        """SIGTERM by pid, bounded wait, then SIGKILL. Returns the status."""
        if self._process is None:
            return None
        return self._process.stop(signal.SIGTERM, timeout=timeout)

    def alive(self):
        return self._process is not None and self._process.alive()

    @property
    def returncode(self):
        return None if self._process is None else self._process.returncode

    def stderr(self):
        """What snmpd wrote to stdout and stderr (the trace sink with
        ZUBXDEBG bit 1)."""
        return self._process.output() if self._process else ""

    def __enter__(self):
        if self._process is None:
            self.start()
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None:
            self.print_log("failed: %s" % (exc_type.__name__,))
        self.stop()
        return False

    # -- log

    def log(self):
        try:
            return read_file(self.log_path)
        except FileNotFoundError:
            return ""

    def count_log(self, pattern):
        return count_matches(pattern, self.log())

    def print_log(self, why=""):
        sys.stderr.write("\n----- snmpd log (pid %s, port %d) %s -----\n%s\n" % (self.pid, self.port, why, _tail(self.log())))
        err = self.stderr()
        if err.strip():
            sys.stderr.write("----- snmpd stdout/stderr -----\n%s\n" % _tail(err))
        sys.stderr.write("----- end of snmpd log -----\n")
        sys.stderr.flush()

    def _fail(self, message):
        raise AssertionError("%s\n----- snmpd log (pid %s) -----\n%s\n----- snmpd stderr -----\n%s" % (
            message, self.pid, _tail(self.log()), _tail(self.stderr())))

    def wait_log(self, pattern, timeout=10, count=1):
        """Waits until `pattern` occurs `count` times in the log; returns the
        last of those matches. Raises AssertionError with the log on timeout
        or when snmpd has exited."""
        deadline = time.monotonic() + timeout
        while True:
            found = _matches(pattern, self.log())
            if len(found) >= count:
                return found[count - 1]
            if not self.alive():
                # A last look: the line may have come with the exit.
                found = _matches(pattern, self.log())
                if len(found) >= count:
                    return found[count - 1]
                self._fail("snmpd exited (status %s) before %r appeared %d time(s) in its log (seen %d)" % (
                    self.returncode, getattr(pattern, "pattern", pattern), count, len(found)))
            if time.monotonic() >= deadline:
                self._fail("timed out after %.1f s waiting for %r %d time(s) in the snmpd log (seen %d)" % (
                    timeout, getattr(pattern, "pattern", pattern), count, len(found)))
            time.sleep(_POLL_S)

    # -- clients

    def _client(self, tool, args, community="public", timeout=2, retries=0, options=(), run_timeout=120):
        argv = [tool, "-v2c", "-c", community, "-On", "-t", str(timeout), "-r", str(retries)]
        argv += list(options) + ["127.0.0.1:%d" % self.port] + [str(a) for a in args]
        return run_client(argv, run_timeout=run_timeout)

    def get(self, *oids, **kw):
        return self._client("snmpget", oids, **kw)

    def getnext(self, *oids, **kw):
        return self._client("snmpgetnext", oids, **kw)

    def walk(self, oid, bulk=False, **kw):
        return self._client("snmpbulkwalk" if bulk else "snmpwalk", [oid], **kw)

    def set(self, oid, type_char, value, **kw):
        kw.setdefault("community", "private")
        return self._client("snmpset", [oid, type_char, value], **kw)

    # -- module

    def dlmod_index(self):
        """Row index of zubX in the UCD-DLMOD-MIB dlmodTable."""
        r = self.walk(DLMOD_NAME)
        for oid, _, value in r.varbinds():
            if value.strip('"') == "zubX":
                return int(oid.rsplit(".", 1)[1])
        self._fail("no zubX row in dlmodTable\n%s" % (r,))

    def _dlmod_status(self, status, line, what):
        before = self.count_log(line)
        r = self.set("%s.%d" % (DLMOD_STATUS, self.dlmod_index()), "i", status)
        if not r.ok:
            self._fail("dlmodStatus=%d (%s) refused\n%s" % (status, what, r))
        return self.wait_log(line, count=before + 1)

    def dlmod_unload(self):
        """Unloads zubX through the UCD-DLMOD-MIB; waits for "De-init zubX."."""
        return self._dlmod_status(DLMOD_UNLOAD, DEINIT_LINE, "unload")

    def dlmod_load(self):
        """Loads zubX again through the UCD-DLMOD-MIB; waits for "init zubX."."""
        return self._dlmod_status(DLMOD_LOAD, INIT_LINE, "load")

    def sighup(self, timeout=10):
        """SIGHUP by pid: snmpd unloads and reloads every dlmod. Waits for
        the reload's "init zubX." and for snmpd to answer again."""
        before = self.count_log(INIT_LINE)
        os.kill(self.pid, signal.SIGHUP)
        self.wait_log(INIT_LINE, timeout=timeout, count=before + 1)
        self.wait_answering(timeout)

    def maps(self):
        try:
            with open("/proc/%d/maps" % self.pid) as f:
                return f.read()
        except (FileNotFoundError, ProcessLookupError, TypeError):
            return ""

    def module_mapped(self):
        """Is libzubX64.so.1 mapped into snmpd?"""
        return MODULE_NAME in self.maps()

    def module_mappings(self):
        """How many times libzubX64.so.1 is mapped (segments at offset 0)."""
        n = 0
        for line in self.maps().splitlines():
            fields = line.split()
            if len(fields) >= 6 and fields[5].endswith(MODULE_NAME) and int(fields[2], 16) == 0:
                n += 1
        return n

    def assert_serving(self):
        """snmpd still runs (by pid) and answers sysUpTime.0."""
        if not self.alive():
            self._fail("snmpd (pid %s) is no longer running (status %s)" % (self.pid, self.returncode))
        r = self.get(SYS_UPTIME, timeout=2, retries=1)
        if not r.ok or SYS_UPTIME not in r.out:
            self._fail("snmpd does not answer sysUpTime.0\n%s" % (r,))
