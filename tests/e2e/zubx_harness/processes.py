"""Processes the tests start: output captured, stopped by pid, swept at exit;
the reference subagent program."""

import atexit
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

from .files import read_file, scratch_path
from .namespaces import _check_inside
from .paths import BIN
from .peers import label
from .waiting import _matches, _tail, wait_until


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

    def repeat_until_output(self, action, pattern, tries=30, each=0.2):
        """Calls `action` until `pattern` appears in the output, waiting up
        to `each` seconds after each call, at most `tries` times: for lines
        that are rate-limited, where one datagram may go unlogged. Returns
        the match; raises AssertionError with the output when none came."""
        for _ in range(tries - 1):
            action()
            try:
                return wait_until(lambda: self._nth(pattern, 1), each, "")
            except AssertionError:
                pass
        action()
        return self.wait_output(pattern, timeout=each)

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
        self.name = "zubx-subagent" if name is None else name
        self.values_path = scratch_path("values-%s.txt" % submib)
        with open(self.values_path, "w") as f:
            f.write(values_text)
        argv = [BIN("zubx-subagent"), "--submib", submib, "--port", port, "--values", self.values_path]
        if name is not None:
            argv += ["--name", name]
        if module_port is not None:
            argv += ["--module-port", module_port]
        argv += list(extra_args)
        # The whole suite runs a second time with subagents of the base
        # format (scripts/robustness.sh sets this for its run).
        if os.environ.get("ZUBX_E2E_NO_BATCH") == "1" and "--no-batch" not in argv and \
                not any(str(a).startswith("--batch-max") for a in argv):
            argv.append("--no-batch")
        super().__init__(argv, env=env, log=scratch_path("subagent-%s.out" % submib))
        if wait:
            # Bound before it registers: a COLD_START sent from now on reaches it.
            self.wait_output("listening on")

    def label(self):
        """How the module's log lines name it: it registers with its own pid."""
        return label(self.name, self.submib, self.port, self.pid)

    def requests(self):
        """The REQUEST lines the subagent logged, in order."""
        return [line for line in self.output().splitlines() if re.match(r"\s*request\b", line, re.I)]
