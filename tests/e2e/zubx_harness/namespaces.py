"""Private mount and network namespaces: re-executing a test file under unshare,
and the set-up inside (lo up, tmpfs over /opt and /var/log)."""

import os
import subprocess
import sys

from .paths import BUILD, SCRATCH, SKIP_RETURN_CODE, SOURCE, _INNER_NS_ENV, _INSIDE_ENV, _OUTER_NS_ENV, _PRIVATE_ROOTS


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
