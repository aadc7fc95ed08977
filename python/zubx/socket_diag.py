"""The owner of the socket a datagram comes from, looked up in the
kernel's socket diagnostics: how a subagent tells the module's socket from
anyone else's on the host.
"""

import errno
import socket
import struct

# The kernel's socket diagnostics (linux/netlink.h, linux/sock_diag.h,
# linux/inet_diag.h): one exact request names one UDP socket, no dump.
_NETLINK_SOCK_DIAG = 4
_SOCK_DIAG_BY_FAMILY = 20
_NLM_F_REQUEST, _NLM_F_DUMP = 0x1, 0x300
_NLMSG_ERROR, _NLMSG_DONE = 2, 3
_INET_DIAG_NOCOOKIE = 0xFFFFFFFF
_NLMSG_HEADER = struct.Struct("=IHHII")          # len, type, flags, seq, pid
# inet_diag_req_v2: family, protocol, ext, pad, states, then the socket id:
# sport, dport (network order), src[4], dst[4] (network order), if, cookie[2].
_DIAG_HEAD = struct.Struct("=BBBBI")
_DIAG_PORTS = struct.Struct("!HH")
_DIAG_TAIL = struct.Struct("=III")
_DIAG_MSG_UID_INODE = struct.Struct("=II")       # idiag_uid, idiag_inode of inet_diag_msg
_DIAG_MSG_UID_OFFSET = 64                        # 4 bytes of head, 48 of id, expires, rqueue, wqueue


def _loopback_index():
    """The loopback device of this network namespace: 1 in every namespace,
    asked by name all the same."""
    try:
        return socket.if_nametoindex("lo")
    except OSError:
        return 1


class SocketDiag:
    """Exact lookups of the UDP socket that receives at an address and port,
    and its owner, through one kept netlink socket. Read this first: a
    port's holder can change between two datagrams (snmpd stopped, its port
    bound by anyone), so the owner is looked up for every datagram and never
    remembered."""

    def __init__(self):
        self._sock = None
        self._usable = None  # whether the kernel has UDP diagnostics, once known
        self._seq = 0
        self._lo = None  # the loopback device's index, asked once per netlink socket

    def close(self):
        if self._sock is not None:
            self._sock.close()
            self._sock = None

    def _request(self, flags, states, src=("0.0.0.0", 0), dst=("0.0.0.0", 0), device=0):
        self._seq = (self._seq + 1) & 0xFFFFFFFF
        body = (_DIAG_HEAD.pack(socket.AF_INET, socket.IPPROTO_UDP, 0, 0, states) +
                _DIAG_PORTS.pack(src[1], dst[1]) +
                socket.inet_aton(src[0]).ljust(16, b"\0") + socket.inet_aton(dst[0]).ljust(16, b"\0") +
                _DIAG_TAIL.pack(device, _INET_DIAG_NOCOOKIE, _INET_DIAG_NOCOOKIE))
        header = _NLMSG_HEADER.pack(_NLMSG_HEADER.size + len(body), _SOCK_DIAG_BY_FAMILY, flags, self._seq, 0)
        self._sock.sendto(header + body, (0, 0))
        return self._seq

    def _answer(self, seq):
        """(uid, inode) of the exact answer, None for the end of a dump, or
        the errno of an error. The kernel answers inside the sendto, so
        nothing is waited for."""
        for _ in range(1024):  # a bound on stale parts of earlier answers
            data = self._sock.recv(32768, socket.MSG_DONTWAIT)
            at = 0
            while at + _NLMSG_HEADER.size <= len(data):
                length, kind, _, got_seq, _ = _NLMSG_HEADER.unpack_from(data, at)
                if length < _NLMSG_HEADER.size:
                    raise OSError(errno.EIO, "bad netlink answer")
                payload = at + _NLMSG_HEADER.size
                at += (length + 3) & ~3
                if got_seq != seq:
                    continue
                if kind == _NLMSG_DONE:
                    return None
                if kind == _NLMSG_ERROR:
                    (error,) = struct.unpack_from("=i", data, payload)
                    return -error if error < 0 else errno.EIO
                if kind == _SOCK_DIAG_BY_FAMILY and length >= _NLMSG_HEADER.size + _DIAG_MSG_UID_OFFSET + 8:
                    return _DIAG_MSG_UID_INODE.unpack_from(data, payload + _DIAG_MSG_UID_OFFSET)
        raise OSError(errno.EIO, "no netlink answer")

    def owner(self, address, port, from_address, from_port):
        """The uid of the socket that receives at address:port what
        from_address:from_port sends, False when no socket is there, None
        when the diagnostics cannot say."""
        got = self.socket_of(address, port, from_address, from_port)
        return got[0] if isinstance(got, tuple) else got

    def socket_of(self, address, port, from_address, from_port):
        """The same as (uid, inode) of that socket; False or None as owner()."""
        try:
            if self._sock is None:
                self._sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW | socket.SOCK_CLOEXEC,
                                           _NETLINK_SOCK_DIAG)
                # Without UDP diagnostics an exact request fails with ENOENT,
                # as for "no such socket": a dump of no state tells them apart.
                self._usable = self._answer(self._request(_NLM_F_REQUEST | _NLM_F_DUMP, 0)) is None
                self._lo = _loopback_index()
            if not self._usable:
                return None
            # Scored as a datagram arriving on the loopback device, where the
            # kernel delivers everything sent to a local address: without an
            # interface it passes over a socket bound to "lo" (SO_BINDTODEVICE,
            # open to any user) that every such datagram reaches, and names
            # another.
            got = self._answer(self._request(_NLM_F_REQUEST, 0xFFFFFFFF, (from_address, from_port), (address, port),
                                             self._lo))
        except (OSError, ValueError, struct.error):
            return None
        if got == errno.ENOENT:
            return False
        if isinstance(got, tuple):
            return got
        return None
