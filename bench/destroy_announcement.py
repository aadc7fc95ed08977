#!/usr/bin/env python3
"""How often a freed UDP port is held again before the kernel's announcement
of the closed socket can be read: binds a loopback port, closes it, binds it
again at once from another socket, then looks (without waiting) for the
announcement on the sock_diag destroy groups. The module's socket checks
look the port up for every REQUEST and answer instead of trusting these
announcements; this shows why. No privileges needed.

usage: bench/destroy_announcement.py [TRIES]      (default 2000)
"""
import socket
import sys
import time

NETLINK_SOCK_DIAG = 4
SOL_NETLINK = 270
NETLINK_ADD_MEMBERSHIP = 1
SKNLGRP_INET_UDP_DESTROY = 2
SKNLGRP_INET6_UDP_DESTROY = 4


def drain(watch, seconds):
    """Reads announcements for `seconds`; returns how many came."""
    got, until = 0, time.monotonic() + seconds
    while time.monotonic() < until:
        try:
            watch.recv(65536)
            got += 1
        except BlockingIOError:
            pass
    return got


def main():
    tries = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    watch = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_SOCK_DIAG)
    for group in (SKNLGRP_INET_UDP_DESTROY, SKNLGRP_INET6_UDP_DESTROY):
        watch.setsockopt(SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, group)
    watch.setblocking(False)
    late = 0
    for _ in range(tries):
        first = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        first.bind(("127.0.0.1", 0))
        port = first.getsockname()[1]
        first.close()
        taker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        taker.bind(("127.0.0.1", port))
        try:
            watch.recv(65536)
        except BlockingIOError:
            late += 1
        taker.close()
        drain(watch, 0.002)  # both closes' announcements, so the next try starts clean
    print(f"port held again before its announcement could be read: {late} of {tries}")


if __name__ == "__main__":
    main()
