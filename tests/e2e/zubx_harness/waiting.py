"""Bounded waiting and text matching, and loopback UDP port helpers."""

import re
import socket
import subprocess
import time

from .paths import _LOG_TAIL_LINES, _POLL_S, BASE_PORT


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


def link_queue_bytes(port=None):
    """Bytes waiting in the receive queue of the UDP socket on 127.0.0.1:`port`
    (the link socket by default), from /proc/net/udp."""
    local = "0100007F:%04X" % (BASE_PORT if port is None else port)
    with open("/proc/net/udp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1] == local:
                return int(fields[4].split(":")[1], 16)
    return 0


def wait_link_drained(port=None):
    """Waits (bounded) until the module has taken in what its link socket queued."""
    wait_until(lambda: link_queue_bytes(port) == 0, 20, "the link socket's queue taken in")
