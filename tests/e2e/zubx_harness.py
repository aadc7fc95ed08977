"""End-to-end harness: the real snmpd with the module, real Net-SNMP clients,
reference subagents and scripted link peers, all inside private mount and
network namespaces so the host's /opt, /var/log, /etc and ports are never
touched.

Every test file starts with

    import zubx_harness as h
    h.enter_namespace()

which re-executes the file under `unshare`; inside, lo is up and /opt and
/var/log are fresh tmpfs mounts. Waits are bounded polls on log text or
sockets, never fixed sleeps. Processes are stopped by their pid.
"""

import atexit
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import types

SKIP_RETURN_CODE = 77  # CTest SKIP_RETURN_CODE in tests/e2e/CMakeLists.txt

BUILD = os.path.abspath(os.environ.get("ZUBX_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build")))
SOURCE = os.path.abspath(os.environ.get("ZUBX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
MODULE = os.path.join(BUILD, "lib", "libzubX64.so.1")
MODULE_NAME = "libzubX64.so.1"
SNMPD = "/usr/sbin/snmpd"

# The module's fixed paths and defaults, as tests name them.
DEBUG_LOG_DIR = "/var/log/orel-snmp-agents"
DEBUG_LOG = DEBUG_LOG_DIR + "/zubX.log"
PRIMARY_MIBDEF = "/opt/norvel/marrow/etc/zubobjects.mibdef"
PRIMARY_MIBDEF_2 = "/opt/orel/orel-snmp-agents/mibs/zubobjects.mibdef"
CATALOGUE = "/opt/norvel/zubobjects.conf"
CATALOGUE_2 = "/opt/orel/orel-snmp-agents/mibs/zubobjects.conf"
BASE_PORT = 25375
ENTERPRISE = "1.3.6.1.4.1.749"
SYS_UPTIME = "1.3.6.1.2.1.1.3.0"

# UCD-DLMOD-MIB: dlmodName and dlmodStatus columns of dlmodTable.
DLMOD_NAME = "1.3.6.1.4.1.2021.13.14.2.1.2"
DLMOD_STATUS = "1.3.6.1.4.1.2021.13.14.2.1.5"
DLMOD_LOAD = 4
DLMOD_UNLOAD = 5

# "init zubX." is also the tail of "De-init zubX.": count whole lines.
INIT_LINE = re.compile(r"^init zubX\.$", re.M)
DEINIT_LINE = re.compile(r"^De-init zubX\.$", re.M)

BIN_DIR = os.path.join(BUILD, "bin")


def BIN(name):
    """Path of a program built into $ZUBX_BUILD_DIR/bin."""
    return os.path.join(BIN_DIR, name)


# Every file the harness makes lives here, on the /var/log tmpfs.
SCRATCH = "/var/log/zubx-e2e"
_PRIVATE_ROOTS = ("/opt", "/var/log")
_INSIDE_ENV = "ZUBX_E2E_INSIDE"
_OUTER_NS_ENV = "ZUBX_E2E_OUTER_NS"
_INNER_NS_ENV = "ZUBX_E2E_INNER_NS"
_POLL_S = 0.005
_LOG_TAIL_LINES = 400


# --------------------------------------------------------------------------
# Namespaces


def _ns_ids():
    return "%s %s" % (os.readlink("/proc/self/ns/mnt"), os.readlink("/proc/self/ns/net"))


def _under(path, root):
    path = os.path.realpath(path)
    return path == root or path.startswith(root + "/")


def _refuse(message):
    sys.stderr.write("zubx_harness: %s\n" % message)
    sys.stderr.flush()
    sys.exit(1)


def _skip(message):
    sys.stderr.write("zubx_harness: SKIP: %s\n" % message)
    sys.stderr.flush()
    sys.exit(SKIP_RETURN_CODE)


def _unshare_argv():
    # --kill-child: a test killed from outside (CTest's timeout) takes its
    # namespace's processes with it.
    if os.geteuid() == 0:
        return ["unshare", "--mount", "--net", "--fork", "--kill-child", "--propagation", "private"]
    return ["unshare", "--user", "--map-root-user", "--mount", "--net", "--fork", "--kill-child"]


def enter_namespace():
    """Re-executes the calling script inside private mount and network
    namespaces; returns only inside them, with lo up and tmpfs over /opt and
    /var/log. Exits with SKIP_RETURN_CODE when namespaces are unavailable."""
    if os.environ.get(_INSIDE_ENV) == "1":
        if os.environ.get(_INNER_NS_ENV) != _ns_ids():
            _set_up_inside()
        return  # else a program started inside the namespaces, already set up
    for tree, name in ((SOURCE, "source tree"), (BUILD, "build tree")):
        for root in _PRIVATE_ROOTS:
            if _under(tree, root):
                _refuse("the %s %s lies under %s, which the tests hide behind a tmpfs; "
                        "move it elsewhere" % (name, tree, root))
    for root in _PRIVATE_ROOTS:
        if not os.path.isdir(root):
            _refuse("%s does not exist; the tests need it as a mount point and create nothing on the host" % root)
    argv = _unshare_argv()
    try:
        probe = subprocess.run(argv + ["true"], stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        _skip("cannot run unshare: %s" % e)
    if probe.returncode != 0:
        _skip("private namespaces unavailable (%s): %s" % (" ".join(argv), probe.stderr.decode(errors="replace").strip()))
    env = dict(os.environ)
    env[_INSIDE_ENV] = "1"
    env[_OUTER_NS_ENV] = _ns_ids()
    env["ZUBX_BUILD_DIR"] = BUILD
    env["ZUBX_SOURCE_DIR"] = SOURCE
    script = os.path.abspath(sys.argv[0])
    sys.stdout.flush()
    sys.stderr.flush()
    os.execvpe(argv[0], argv + [sys.executable, script] + sys.argv[1:], env)


def _set_up_inside():
    outer = os.environ.get(_OUTER_NS_ENV, "")
    mnt, net = _ns_ids().split()
    if not outer or mnt in outer.split() or net in outer.split():
        # Never mount over the host's /opt or /var/log.
        _refuse("not inside fresh mount and network namespaces; refusing to mount anything")
    _run_checked(["ip", "link", "set", "lo", "up"])
    for root in _PRIVATE_ROOTS:
        _run_checked(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", root])
    # The settings library's default file must not leak in from the host.
    if os.path.isdir("/etc/zubconf"):
        _run_checked(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/etc/zubconf"])
    os.makedirs(SCRATCH, exist_ok=True)
    os.environ[_INNER_NS_ENV] = _ns_ids()


def _run_checked(argv):
    r = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    if r.returncode != 0:
        _refuse("%s failed (rc=%d): %s" % (" ".join(argv), r.returncode, r.stderr.decode(errors="replace").strip()))


def _check_inside():
    if os.environ.get(_INSIDE_ENV) != "1":
        raise RuntimeError("call zubx_harness.enter_namespace() first")


# --------------------------------------------------------------------------
# Files and scratch space


def _private(path):
    path = os.path.abspath(path)
    _check_inside()
    if not any(_under(path, root) for root in _PRIVATE_ROOTS):
        raise ValueError("%s is outside the private /opt and /var/log mounts" % path)
    return path


def write_file(path, text, mode=None):
    """Writes `text` (str or bytes) at `path` under the private /opt or
    /var/log, creating parent directories; returns the path."""
    path = _private(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = text.encode() if isinstance(text, str) else text
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)
    return path


def make_dir(path):
    path = _private(path)
    os.makedirs(path, exist_ok=True)
    return path


def remove_file(path):
    """Removes a file or symlink (not following it); absent is fine."""
    path = _private(path)
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def remove_tree(path):
    """Removes a directory and everything in it; absent is fine."""
    path = _private(path)
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    else:
        remove_file(path)


def read_file(path):
    with open(path, "rb") as f:
        return f.read().decode(errors="replace")


_counter = [0]


def scratch_path(name):
    """A fresh path in the scratch directory, unique within this run."""
    _check_inside()
    _counter[0] += 1
    return os.path.join(SCRATCH, "%03d-%s" % (_counter[0], name))


def install_samples(mibdef=PRIMARY_MIBDEF, catalogue=CATALOGUE):
    """Installs the sample definition files from samples/ at the fixed
    paths, and each file the sample catalogue lists under /opt at the path it
    names (taken from samples/ by its base name). Returns the paths written."""
    samples = os.path.join(SOURCE, "samples")
    written = []
    for name in sorted(os.listdir(samples)) if os.path.isdir(samples) else ():
        src = os.path.join(samples, name)
        if name.endswith(".mibdef"):
            written.append(write_file(mibdef, read_file(src)))
        elif name == "zubobjects.conf":
            lines = read_file(src).splitlines(True)
            for line in lines:
                listed = line.rstrip("\n")
                if listed and _under(listed, "/opt"):
                    local = os.path.join(samples, os.path.basename(listed))
                    if os.path.isfile(local):
                        written.append(write_file(listed, read_file(local)))
            written.append(write_file(catalogue, "".join(lines)))
    return written


def sample_values():
    """[(subMIB, text)] of the sample values files samples/subagent-<N>.values,
    by subMIB."""
    samples = os.path.join(SOURCE, "samples")
    found = []
    for name in os.listdir(samples) if os.path.isdir(samples) else ():
        m = re.fullmatch(r"subagent-(\d+)\.values", name)
        if m:
            found.append((int(m.group(1)), read_file(os.path.join(samples, name))))
    return sorted(found)


def sample_definitions():
    """[(OID below the arc, type word, writable)] of the sample definition
    files (mibdef and conf lines), in file order."""
    samples = os.path.join(SOURCE, "samples")
    defs = []
    for name in sorted(os.listdir(samples)) if os.path.isdir(samples) else ():
        path = os.path.join(samples, name)
        if name.endswith(".mibdef"):
            fields, oid_at, access = 4, 1, "read-write"
        elif name.endswith(".conf") and name != os.path.basename(CATALOGUE):
            fields, oid_at, access = 3, 0, "readwrite"
        else:
            continue
        for line in read_file(path).splitlines():
            parts = line.split(" ")
            parts = [p for p in parts if p]
            if len(parts) >= fields:
                oid = parts[oid_at]
                if oid.startswith(ENTERPRISE + "."):
                    oid = oid[len(ENTERPRISE) + 1:]
                defs.append((oid, parts[oid_at + 1], parts[oid_at + 2].lower() == access))
    return defs


# --------------------------------------------------------------------------
# Waiting and matching


def _matches(pattern, text):
    """All matches of `pattern` in `text`. A compiled regex is used as it is;
    a string matches as plain text and also as a regex, whichever finds more."""
    if isinstance(pattern, re.Pattern):
        return list(pattern.finditer(text))
    plain = list(re.finditer(re.escape(pattern), text))
    try:
        regex = list(re.finditer(pattern, text))
    except re.error:
        regex = []
    return regex if len(regex) > len(plain) else plain


def count_matches(pattern, text):
    return len(_matches(pattern, text))


def _tail(text, lines=_LOG_TAIL_LINES):
    parts = text.splitlines()
    if len(parts) <= lines:
        return text
    return "[... %d earlier lines ...]\n" % (len(parts) - lines) + "\n".join(parts[-lines:])


def wait_until(predicate, timeout, what):
    """Polls `predicate` every few ms until it returns a true value, which is
    returned; raises AssertionError naming `what` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(_POLL_S)


def free_udp_port(address="127.0.0.1"):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((address, 0))
        return s.getsockname()[1]
    finally:
        s.close()


def udp_port_bound(port, address="127.0.0.1"):
    """True when some socket holds address:port (probed by trying to bind it)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((address, port))
        return False
    except OSError:
        return True
    finally:
        s.close()


def ss_udp_listeners():
    """`ss -uln` inside the namespace, as text."""
    return subprocess.run(["ss", "-uln"], capture_output=True, text=True, timeout=10).stdout


# --------------------------------------------------------------------------
# Processes

_live = {}  # pid -> object with kill(), for the exit sweep


def _with_parent_death_signal(argv):
    # SIGKILL when the harness process ends, however it ends (a CTest
    # time-out included), so nothing it started outlives it. The signal is
    # tied to the forking thread, so only children of the main thread get it;
    # the exit sweep below covers the rest.
    if threading.current_thread() is threading.main_thread() and shutil.which("setpriv"):
        return ["setpriv", "--pdeathsig", "KILL", "--"] + argv
    return argv


def _sweep():
    for obj in list(_live.values()):
        try:
            obj.kill()
        except Exception:
            pass


atexit.register(_sweep)


class Process:
    """Any extra process, output (stdout and stderr) captured to a file."""

    def __init__(self, argv, env=None, log=None):
        _check_inside()
        self.argv = [str(a) for a in argv]
        self.log_path = log or scratch_path(os.path.basename(self.argv[0]) + ".out")
        full_env = dict(os.environ)
        for k, v in (env or {}).items():
            if v is None:
                full_env.pop(k, None)
            else:
                full_env[k] = str(v)
        out = open(self.log_path, "wb")
        try:
            # setpriv execs the program, so the pid is the program's own.
            self._proc = subprocess.Popen(_with_parent_death_signal(self.argv), stdin=subprocess.DEVNULL, stdout=out,
                                          stderr=subprocess.STDOUT, env=full_env, start_new_session=True)
        finally:
            out.close()
        self.pid = self._proc.pid
        _live[self.pid] = self

    def alive(self):
        return self._proc.poll() is None

    @property
    def returncode(self):
        return self._proc.poll()

    def stop(self, sig=signal.SIGTERM, timeout=10):
        """Signals the process by pid and waits (bounded) for it to end;
        SIGKILL when it outlives the wait. Returns its exit status."""
        if self.alive():
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self._proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.kill()
        _live.pop(self.pid, None)
        return self._proc.poll()

    def kill(self):
        if self.alive():
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self._proc.wait(timeout=10)
        _live.pop(self.pid, None)
        return self._proc.poll()

    def output(self):
        try:
            return read_file(self.log_path)
        except FileNotFoundError:
            return ""

    def wait_output(self, pattern, timeout=10, count=1):
        """Waits for `pattern` to appear `count` times in the output; returns
        the last match. Raises AssertionError with the output on timeout."""
        def seen():
            found = self._nth(pattern, count)
            if found is None and not self.alive():
                found = self._nth(pattern, count)  # output written just before the exit
                if found is None:
                    raise AssertionError("%s exited (status %s) before %r appeared" % (self.argv[0], self.returncode, pattern))
            return found
        try:
            return wait_until(seen, timeout, "%r in the output of %s" % (pattern, self.argv[0]))
        except AssertionError as e:
            raise AssertionError("%s\n----- output of %s (pid %d) -----\n%s" % (e, " ".join(self.argv), self.pid,
                                                                                _tail(self.output()))) from None

    def _nth(self, pattern, count):
        found = _matches(pattern, self.output())
        return found[count - 1] if len(found) >= count else None

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None:
            sys.stderr.write("----- output of %s (pid %d) -----\n%s\n" % (" ".join(self.argv), self.pid, _tail(self.output())))
        self.stop()
        return False


class Subagent(Process):
    """The reference subagent program `zubx-subagent` serving `submib` on
    `port`, from a values file written from `values_text`. With `wait`, the
    constructor returns once it listens on its port."""

    def __init__(self, submib, port, values_text, name=None, extra_args=(), module_port=None, env=None, wait=True):
        self.submib = submib
        self.port = port
        self.values_path = scratch_path("values-%s.txt" % submib)
        with open(self.values_path, "w") as f:
            f.write(values_text)
        argv = [BIN("zubx-subagent"), "--submib", submib, "--port", port, "--values", self.values_path]
        if name is not None:
            argv += ["--name", name]
        if module_port is not None:
            argv += ["--module-port", module_port]
        argv += list(extra_args)
        super().__init__(argv, env=env, log=scratch_path("subagent-%s.out" % submib))
        if wait:
            # Bound before it registers: a COLD_START sent from now on reaches it.
            self.wait_output("listening on")

    def requests(self):
        """The REQUEST lines the subagent logged, in order."""
        return [line for line in self.output().splitlines() if re.match(r"\s*request\b", line, re.I)]


def subagent_available():
    return os.access(BIN("zubx-subagent"), os.X_OK)


# --------------------------------------------------------------------------
# Net-SNMP clients and snmpd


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
        "rocommunity public 127.0.0.1",
        "rwcommunity private 127.0.0.1",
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
        if settings is not None:
            with open(self.settings_path, "w") as f:
                f.write(settings)
        self.env = {
            "MIBS": "",
            "SNMP_PERSISTENT_DIR": os.path.join(self.dir, "persist"),
            "SNMPCONFPATH": os.path.join(self.dir, "confpath"),
            # Absent unless the test gave settings: the defaults then apply.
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
        self._fail("no zubX row in dlmodTable\n%s" % r)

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
            self._fail("snmpd does not answer sysUpTime.0\n%s" % r)


# --------------------------------------------------------------------------
# The link datagram (link/link_message.h), native little-endian

LINK_MESSAGE_SIZE = 404
LINK_OID_MAX = 30
LINK_DATA_MAX = 256
LINK_NAME_SIZE = 84

REGISTER, DISCONNECT, RESPONSE, SEND_TRAP, REQUEST, COLD_START = 1, 2, 8, 9, 135, 138
OP_GET, OP_GETNEXT, OP_SET_OTHER = 1, 2, 3
OP_RESERVE1, OP_RESERVE2, OP_ACTION, OP_COMMIT, OP_UNDO, OP_FREE = 10, 11, 12, 13, 14, 15
VT_INTEGER, VT_OCTETS, VT_OBJECT_ID, VT_INTEGER_DATA, VT_STRING = 1, 2, 3, 4, 5
VT_COUNTER, VT_IPADDRESS, VT_GAUGE, VT_TIMETICKS = 6, 7, 8, 9

_HEAD = struct.Struct("<B3xi")                                       # 0..7
_COMMON = struct.Struct("<i%dII I%dsII" % (LINK_OID_MAX, LINK_DATA_MAX))  # 8..403
_REG = struct.Struct("<%dsiii" % LINK_NAME_SIZE)                     # 8..103
_DISC = struct.Struct("<i")                                           # 8..11
assert _HEAD.size == 8 and _HEAD.size + _COMMON.size == LINK_MESSAGE_SIZE
assert _REG.size == 96


def _oid_components(oid):
    if isinstance(oid, str):
        return [int(p) for p in oid.strip(".").split(".") if p]
    return [int(c) for c in oid]


def pack_message(command=0, port=0, operation=0, oid=(), int_value=0, data=b"", value_type=0, reg_name=None,
                 reg_port=0, reg_submib=0, reg_pid=0, disc_submib=None, oid_len=None, data_len=None):
    """One 404-byte LinkMessage. REGISTER (command 1 or any reg_* given) and
    DISCONNECT (command 2 or disc_submib given) use their overlays; every
    other command the common layout. `oid` is a list or dotted text;
    oid_len/data_len default to the real counts and may be given to lie."""
    head = _HEAD.pack(command, port)
    if command == REGISTER or reg_name is not None or reg_port or reg_submib or reg_pid:
        name = reg_name or b""
        if isinstance(name, str):
            name = name.encode()
        body = _REG.pack(name[:LINK_NAME_SIZE], reg_port, reg_submib, reg_pid)
    elif command == DISCONNECT or disc_submib is not None:
        body = _DISC.pack(disc_submib or 0)
    else:
        comps = _oid_components(oid)
        if len(comps) > LINK_OID_MAX:
            raise ValueError("at most %d OID components" % LINK_OID_MAX)
        if isinstance(data, str):
            data = data.encode()
        if len(data) > LINK_DATA_MAX:
            raise ValueError("at most %d data bytes" % LINK_DATA_MAX)
        padded = [c & 0xFFFFFFFF for c in comps] + [0] * (LINK_OID_MAX - len(comps))
        body = _COMMON.pack(operation, *padded, len(comps) if oid_len is None else oid_len,
                            int_value & 0xFFFFFFFF,
                            data, len(data) if data_len is None else data_len, value_type)
    return (head + body).ljust(LINK_MESSAGE_SIZE, b"\0")


def unpack_message(raw):
    """Every field of every overlay of a 404-byte datagram, as attributes:
    command, port, operation, oid (the first min(oid_len, 30) components),
    oid_raw, oid_len, int_value (signed), uint_value, data (first
    min(data_len, 256) bytes), data_raw, data_len, value_type, reg_name,
    reg_port, reg_submib, reg_pid, disc_submib, raw."""
    if len(raw) != LINK_MESSAGE_SIZE:
        raise ValueError("a LinkMessage is %d bytes, got %d" % (LINK_MESSAGE_SIZE, len(raw)))
    command, port = _HEAD.unpack_from(raw, 0)
    c = _COMMON.unpack_from(raw, 8)
    operation, oid_raw, oid_len = c[0], list(c[1:1 + LINK_OID_MAX]), c[1 + LINK_OID_MAX]
    uint_value, data_raw, data_len, value_type = c[2 + LINK_OID_MAX:]
    reg_name, reg_port, reg_submib, reg_pid = _REG.unpack_from(raw, 8)
    (disc_submib,) = _DISC.unpack_from(raw, 8)
    return types.SimpleNamespace(
        command=command, port=port, operation=operation, oid=oid_raw[:min(oid_len, LINK_OID_MAX)], oid_raw=oid_raw,
        oid_len=oid_len, int_value=uint_value - (1 << 32) if uint_value & 0x80000000 else uint_value,
        uint_value=uint_value, data=data_raw[:min(data_len, LINK_DATA_MAX)], data_raw=data_raw, data_len=data_len,
        value_type=value_type, reg_name=reg_name.split(b"\0", 1)[0].decode(errors="replace"), reg_port=reg_port,
        reg_submib=reg_submib, reg_pid=reg_pid, disc_submib=disc_submib, raw=bytes(raw))


def oid_text(components):
    return "." + ".".join(str(c) for c in components)


class UdpPeer:
    """A loopback UDP socket playing a subagent (or the module) by hand."""

    def __init__(self, port=0, address="127.0.0.1"):
        self.address = address
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, port))
        self.port = self.sock.getsockname()[1]
        self.last_sender = None

    def send(self, port, data, address=None):
        return self.sock.sendto(data, (address or self.address, port))

    def recv(self, timeout=5, size=65536):
        """One datagram's bytes, or None when none came within `timeout`."""
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return None
        data, self.last_sender = self.sock.recvfrom(size)
        return data

    def recv_message(self, timeout=5):
        data = self.recv(timeout)
        return None if data is None else unpack_message(data)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def response_to(request, value_type=VT_INTEGER, int_value=0, data=b"", oid=None):
    """A RESPONSE answering `request` (an unpacked REQUEST) for its own OID,
    or for `oid` when given (a GETNEXT answer names the next object)."""
    return pack_message(command=RESPONSE, oid=request.oid if oid is None else oid, int_value=int_value, data=data,
                        value_type=value_type)


EMPTY_RESPONSE = pack_message(command=RESPONSE)  # oid[0] = 0: no object there


class ScriptedSubagent:
    """A subagent played by a Python thread, for the misbehaving kinds the
    reference program does not play. It registers `submib` with the module
    (unless register=False), records every datagram it receives, and sends
    back to the sender whatever `answer(message)` returns: bytes, a list of
    bytes, or None for silence. `message` is unpacked, or a namespace with
    only `raw` (and command None) when the datagram was not 404 bytes."""

    def __init__(self, submib, answer=None, port=0, name="scripted", module_port=BASE_PORT, address="127.0.0.1",
                 register=True):
        self.submib = submib
        self.name = name
        self.module = (address, module_port)
        self.answer = answer or (lambda message: None)
        self.peer = UdpPeer(port, address)
        self.port = self.peer.port
        self.received = []
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        if register:
            self.register()

    def register(self, pid=None):
        self.peer.sock.sendto(pack_message(command=REGISTER, reg_name=self.name, reg_port=self.port,
                                           reg_submib=self.submib, reg_pid=os.getpid() if pid is None else pid),
                              self.module)

    def disconnect(self):
        self.peer.sock.sendto(pack_message(command=DISCONNECT, disc_submib=self.submib), self.module)

    def send(self, data):
        """Sends raw bytes to the module's link socket."""
        self.peer.sock.sendto(data, self.module)

    def requests(self):
        return [m for m in self.received if m.command == REQUEST]

    def wait_requests(self, count, timeout=10):
        wait_until(lambda: len(self.requests()) >= count, timeout, "%d REQUEST(s) at the scripted subagent" % count)
        return self.requests()

    def _serve(self):
        while not self._stopping.is_set():
            try:
                raw = self.peer.recv(timeout=0.05)
            except OSError:
                return
            if raw is None:
                continue
            sender = self.peer.last_sender
            if len(raw) == LINK_MESSAGE_SIZE:
                message = unpack_message(raw)
            else:
                message = types.SimpleNamespace(raw=raw, command=None)
            self.received.append(message)
            replies = self.answer(message)
            if replies is None:
                continue
            for reply in [replies] if isinstance(replies, (bytes, bytearray)) else replies:
                try:
                    self.peer.sock.sendto(reply, sender)
                except OSError:
                    return

    def stop(self):
        self._stopping.set()
        self._thread.join(timeout=5)
        self.peer.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False
