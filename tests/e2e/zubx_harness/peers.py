"""Link peers played by hand or by a thread: a loopback UDP socket and the
scripted subagent, for the misbehaving kinds the reference program does not
play. Datagrams are packed and unpacked with the one Python codec,
python/zubx_link.py."""

import os
import select
import socket
import threading
import types

from .paths import BASE_PORT
from .waiting import wait_until
from zubx_link import (DISCONNECT, EMPTY_RESPONSE, LINK_FEATURE_BATCH, LINK_MESSAGE_SIZE, REGISTER, REQUEST,
                       RESPONSE, VT_INTEGER, pack_message, unpack_message)

__all__ = ["UdpPeer", "ScriptedSubagent", "response_to", "EMPTY_RESPONSE", "label"]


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



def label(name, submib, port, pid):
    """How the module's log lines name a subagent (zubx(7), LOG LINES)."""
    return "subagent %s (subMIB %d, port %d, pid %d)" % (name, int(submib), int(port), int(pid))


class ScriptedSubagent:
    """A subagent played by a Python thread, for the misbehaving kinds the
    reference program does not play. It registers `submib` with the module
    (unless register=False), records every datagram it receives, and sends
    back to the sender whatever `answer(message)` returns: bytes, a list of
    bytes, or None for silence. `message` is unpacked, or a namespace with
    only `raw` (and command None) when the datagram was not 404 bytes."""

    def __init__(self, submib, answer=None, port=0, name="scripted", module_port=BASE_PORT, address="127.0.0.1",
                 register=True, batch_max=0):
        self.submib = submib
        self.batch_max = batch_max  # 2 or more: announces the batch extension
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
        features = LINK_FEATURE_BATCH if self.batch_max else 0
        self.peer.sock.sendto(pack_message(command=REGISTER, reg_name=self.name, reg_port=self.port,
                                           reg_submib=self.submib, reg_pid=os.getpid() if pid is None else pid,
                                           reg_features=features, reg_batch_max=self.batch_max),
                              self.module)

    def label(self, pid=None):
        """How the module's log lines name it, registered with `pid` (this
        process's by default, as register() sends)."""
        return label(self.name, self.submib, self.port, os.getpid() if pid is None else pid)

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
