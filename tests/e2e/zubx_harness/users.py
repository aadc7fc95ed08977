"""Another local user for the tests that play one: uid 65534 (nobody),
taken with setpriv. Only possible when the namespaces run as the real root;
in user-namespace mode only uid 0 is mapped."""

import shutil
import unittest

__all__ = ["NOBODY", "root_mode", "needs_another_user", "as_user"]

NOBODY = 65534


def root_mode():
    """True when the namespaces run as the real root (uid 0 of the host's
    user namespace), so setpriv can become another user."""
    try:
        with open("/proc/self/uid_map") as f:
            return f.read().split()[:3] == ["0", "0", "4294967295"]
    except OSError:
        return False


def needs_another_user(test):
    """Skips `test` (a test method or class) where no other user can be taken."""
    reason = None
    if not root_mode():
        reason = "the tests run in a user namespace: no other user can be taken"
    elif shutil.which("setpriv") is None:
        reason = "setpriv is not installed"
    return unittest.skip(reason)(test) if reason else test


def as_user(uid, argv):
    """`argv` run as `uid` (its group too, no supplementary groups)."""
    return ["setpriv", "--reuid", str(uid), "--regid", str(uid), "--clear-groups", "--"] + [str(a) for a in argv]
