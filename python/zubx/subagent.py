"""A zubX subagent in Python: standard library only, Python 3.9 or later.

A subagent serves one subMIB (the component after 1.3.6.1.4.1.749) to the
zubX module inside snmpd. You write a Handler (get, get_next, set by write
phase); this module does the link, with the one Python codec zubx.link:
REGISTER at start and after every COLD_START, one RESPONSE per REQUEST, sent
from the socket the subagent listens on (the module takes answers only from
the port that registered), and DISCONNECT on stop (SIGTERM, SIGINT or
Subagent.stop()).

The REGISTER announces the link's batch extension by default: a module that
knows it may ask several questions in one datagram of 404-byte slots, and
runs of GETNEXTs (OP_GETNEXT_RUN), and gets one datagram of answer slots,
all from the same get and get_next (answer_batch). batch_max=0 keeps to the
base format. Two more extensions are announced on request:
notifications=True lets Subagent.send_notification reach snmpd's
notification sinks, and status_codes=True lets a handler refuse a RESERVE1
or RESERVE2 with an SNMP error status (raise Refuse(WRONG_VALUE)).

OIDs reach a handler as tuples of ints, in full (1, 3, 6, 1, 4, 1, 749, ...);
tuple order is the order a GETNEXT walk goes in.
"""

import bisect
import collections
import dataclasses
import enum
import errno
import ipaddress as _ipaddress
import os
import pwd
import select
import signal
import socket
import struct
import sys
import time

from . import link
from .link import BASE_PORT, ENTERPRISE  # noqa: F401  (for subagent writers)
from .link import (GEN_ERR, INCONSISTENT_NAME, INCONSISTENT_VALUE, NO_CREATION, NOT_WRITABLE,  # noqa: F401
                   RESOURCE_UNAVAILABLE, WRONG_ENCODING, WRONG_LENGTH, WRONG_TYPE, WRONG_VALUE)

__all__ = [
    "BASE_PORT", "ENTERPRISE", "Phase", "RESERVE1", "RESERVE2", "ACTION", "COMMIT", "FREE", "UNDO", "OTHER",
    "Value", "WriteValue", "WrongValue", "Refuse", "Handler", "DictHandler", "Subagent", "serve",
    "WRONG_TYPE", "WRONG_LENGTH", "WRONG_ENCODING", "WRONG_VALUE", "NO_CREATION", "INCONSISTENT_VALUE",
    "RESOURCE_UNAVAILABLE", "NOT_WRITABLE", "INCONSISTENT_NAME", "GEN_ERR", "notification_datagram",
    "integer", "string", "octets", "counter", "gauge", "timeticks", "ipaddress", "object_id",
    "answer_slot", "answer_request", "answer_batch", "batch_limit", "decode_datagram", "phase_of_operation",
    "DEFAULT_MODULE_USERS", "SocketDiag", "resolve_module_users",
]

INT32_MIN, INT32_MAX, UINT32_MAX = -(1 << 31), (1 << 31) - 1, (1 << 32) - 1
DISPLAY_STRING_MAX = 255  # RFC 2579 DisplayString SIZE (0..255)
RECEIVE_SLICE_S = 1.0     # the longest one wait for a datagram; stop() cuts it short
FAILED_RECEIVE_PAUSE_S = 0.1  # a receive that keeps failing must not spin
UDP_DATAGRAM_MAX = 65536  # room for any datagram, so that one too long is seen whole


class Phase(enum.Enum):
    """The write phases, by the link's operation codes. The host agent runs
    RESERVE1, RESERVE2, ACTION, COMMIT for a SET that succeeds; FREE after a
    refused RESERVE1/RESERVE2, UNDO after a refused ACTION."""
    RESERVE1 = link.OP_RESERVE1
    RESERVE2 = link.OP_RESERVE2
    ACTION = link.OP_ACTION
    COMMIT = link.OP_COMMIT
    FREE = link.OP_FREE
    UNDO = link.OP_UNDO
    OTHER = link.OP_SET_OTHER


RESERVE1, RESERVE2, ACTION, COMMIT = Phase.RESERVE1, Phase.RESERVE2, Phase.ACTION, Phase.COMMIT
FREE, UNDO, OTHER = Phase.FREE, Phase.UNDO, Phase.OTHER


def phase_of_operation(operation):
    """The phase of a write operation code; any code but the six phases'
    (OP_SET_OTHER included) is OTHER."""
    try:
        return Phase(operation)
    except ValueError:
        return Phase.OTHER


# -- values

def _check_range(what, n, low, high):
    if isinstance(n, bool) or not isinstance(n, int):
        raise TypeError("%s takes an int, not %r" % (what, n))
    if not low <= n <= high:
        raise ValueError("%s of %d outside %d..%d" % (what, n, low, high))
    return n


def _as_bytes(data):
    if isinstance(data, str):
        return data.encode("utf-8")
    return bytes(data)


@dataclasses.dataclass(frozen=True)
class Value:
    """A value to answer with: the RESPONSE's value-type code and, by that
    code, `int_value` (codes 1, 6, 8, 9: signed or unsigned 32-bit) or `data`
    (every other code: at most 256 bytes, handed to snmpd unchanged). The
    helpers below build the usual ones."""
    value_type: int
    int_value: int = 0
    data: bytes = b""

    def __post_init__(self):
        _check_range("value_type", self.value_type, 0, UINT32_MAX)
        _check_range("int_value", self.int_value, INT32_MIN, UINT32_MAX)
        object.__setattr__(self, "data", _as_bytes(self.data))
        if len(self.data) > link.LINK_DATA_MAX:
            raise ValueError("a value holds at most %d bytes, not %d" % (link.LINK_DATA_MAX, len(self.data)))


def integer(n):
    """INTEGER (Integer32)."""
    return Value(link.VT_INTEGER, int_value=_check_range("INTEGER", n, INT32_MIN, INT32_MAX))


def counter(n):
    """Counter32."""
    return Value(link.VT_COUNTER, int_value=_check_range("Counter32", n, 0, UINT32_MAX))


def gauge(n):
    """Gauge32 (also Unsigned32)."""
    return Value(link.VT_GAUGE, int_value=_check_range("Gauge32", n, 0, UINT32_MAX))


def timeticks(n):
    """TimeTicks, in hundredths of a second."""
    return Value(link.VT_TIMETICKS, int_value=_check_range("TimeTicks", n, 0, UINT32_MAX))


def string(text):
    """A DisplayString: text (sent as UTF-8) or bytes, at most 255 bytes."""
    data = _as_bytes(text)
    if len(data) > DISPLAY_STRING_MAX:
        raise ValueError("a DisplayString holds at most %d bytes, not %d" % (DISPLAY_STRING_MAX, len(data)))
    return Value(link.VT_STRING, data=data)


def octets(data):
    """An OCTET STRING of any bytes, at most 256."""
    return Value(link.VT_OCTETS, data=_as_bytes(data))


def ipaddress(address):
    """IpAddress from dotted text ("192.0.2.1") or 4 bytes."""
    if isinstance(address, str):
        data = _ipaddress.IPv4Address(address).packed
    else:
        data = bytes(address)
        if len(data) != 4:
            raise ValueError("an IpAddress is 4 bytes, not %d" % len(data))
    return Value(link.VT_IPADDRESS, data=data)


def object_id(oid):
    """OBJECT IDENTIFIER from dotted text or a sequence of ints, at most 32
    components (the answer carries them in snmpd's own 8-byte form)."""
    return Value(link.VT_OBJECT_ID, data=link.host_oid_value(oid))


class WrongValue(ValueError):
    """A write value that is not of the kind asked for. Raised by the
    WriteValue readers; a handler that lets it out of set() refuses the phase."""


class Refuse(Exception):
    """Raised from set(): refuses the phase with an SNMP error status for the
    manager (WRONG_VALUE, NOT_WRITABLE, ... : zubx_link.REFUSAL_STATUS_NAMES).
    The status travels for RESERVE1 and RESERVE2, and only when the Subagent
    announced the status extension (status_codes=True); otherwise it is a
    plain refusal."""

    def __init__(self, status, why=""):
        if status not in link.REFUSAL_STATUS_NAMES:
            raise ValueError("%r is no status a refusal may give" % (status,))
        super().__init__(why or link.REFUSAL_STATUS_NAMES[status])
        self.status = status


@dataclasses.dataclass(frozen=True)
class WriteValue:
    """A value the module asks to write. It names no type: the module sends
    INTEGER, Counter32, Gauge32 and TimeTicks in `int_value` (with 4 zero
    bytes of data), an OBJECT IDENTIFIER as 32-bit components in `data` and
    anything else as raw bytes in `data`. Read it with the reader for your
    object's type; each raises WrongValue when the value is not of that kind."""
    int_value: int = 0   # signed 32-bit, as received
    data: bytes = b""    # the first data_len bytes

    def unsigned(self):
        n = link.decode_write_integer(self.int_value, self.data)
        if n is None:
            raise WrongValue("not an integer value (data_len %d)" % len(self.data))
        return n

    def integer(self):
        n = self.unsigned()
        return n - (1 << 32) if n > INT32_MAX else n

    def object_id(self):
        comps = link.decode_write_oid(self.int_value, self.data)
        if comps is None:
            raise WrongValue("not an OID value (data_len %d)" % len(self.data))
        return tuple(comps)

    def octets(self):
        if self.int_value != 0:
            raise WrongValue("not a string value (int_value %d)" % self.int_value)
        return self.data

    def text(self, encoding="utf-8"):
        try:
            return self.octets().decode(encoding)
        except UnicodeDecodeError as e:
            raise WrongValue("not %s text: %s" % (encoding, e)) from None

    def ipaddress(self):
        data = self.octets()
        if len(data) != 4:
            raise WrongValue("not an IpAddress value (data_len %d)" % len(data))
        return str(_ipaddress.IPv4Address(data))

    def as_value(self, value_type):
        """This write as a Value of the value-type code `value_type`, to be
        served from then on. Raises WrongValue when it does not fit."""
        if value_type == link.VT_INTEGER:
            return integer(self.integer())
        if value_type == link.VT_INTEGER_DATA:
            # An INTEGER carried in data: 4 bytes, the width the module writes.
            return Value(link.VT_INTEGER_DATA, data=struct.pack("<i", self.integer()))
        if value_type in (link.VT_COUNTER, link.VT_GAUGE, link.VT_TIMETICKS):
            return Value(value_type, int_value=self.unsigned())
        try:
            if value_type == link.VT_OBJECT_ID:
                return object_id(self.object_id())
            if value_type == link.VT_IPADDRESS:
                return ipaddress(self.ipaddress())
            if value_type == link.VT_STRING:
                return string(self.octets())
            if value_type == link.VT_OCTETS:
                return octets(self.octets())
        except WrongValue:
            raise
        except ValueError as e:  # too long for the answer
            raise WrongValue(str(e)) from None
        raise WrongValue("no write value makes value type %d" % value_type)


# -- handlers

class Handler:
    """What a subagent serves. Override what you need; the defaults serve
    nothing and refuse every write."""

    def get(self, oid):
        """Exact read: the Value at `oid`, or None for no such object."""
        return None

    def get_next(self, oid):
        """(next OID, Value) of the first object strictly after `oid`, or
        None past the last object."""
        return None

    def set(self, phase, oid, value):
        """One write phase (a Phase) for `oid` with `value` (a WriteValue):
        True accepts, False (or a WrongValue raised) refuses. A refusal makes
        the module answer the manager with an SNMP error, except in FREE,
        where the module ignores it; raise Refuse(status) to name that error
        for a RESERVE1 or RESERVE2."""
        return False

    def cold_start(self):
        """The module (re)started; the subagent registers again right after."""


class DictHandler(Handler):
    """Objects from a dict {OID below the subMIB: Value}, the OID as dotted
    text ("1.0") or a tuple. The OIDs in `writable` take SETs of a value of
    their current type: RESERVE1 checks the value, ACTION applies it and
    keeps the old one, COMMIT forgets the old one, UNDO puts it back, FREE
    drops what is pending. `log`, when given, gets a line per refusal."""

    def __init__(self, submib, objects, writable=(), log=None):
        base = link.ENTERPRISE + (submib,)

        def full(below):
            return base + tuple(link.oid_components(below))

        self.values = {}
        for below, value in objects.items():
            if not isinstance(value, Value):
                raise TypeError("the value of %s is %r, not a Value" % (below, value))
            self.values[full(below)] = value
        self.writable = set()
        for below in writable:
            if full(below) not in self.values:
                raise ValueError("writable %s is not among the objects" % below)
            self.writable.add(full(below))
        self._order = sorted(self.values)  # SETs change values, never the set of objects
        self._pending = {}  # oid -> [value to write, value ACTION replaced or None]
        self._log = log

    def get(self, oid):
        return self.values.get(oid)

    def get_next(self, oid):
        at = bisect.bisect_right(self._order, oid)
        if at == len(self._order):
            return None
        found = self._order[at]
        return found, self.values[found]

    def _refuse(self, phase, oid, why):
        if self._log:
            self._log("refused %s oid=%s: %s" % (phase.name, _dotted(oid), why))
        return False

    def set(self, phase, oid, value):
        pending = self._pending.get(oid)
        if phase is RESERVE1:
            if oid not in self.values:
                return self._refuse(phase, oid, "no such object")
            if oid not in self.writable:
                return self._refuse(phase, oid, "read-only")
            try:
                new = value.as_value(self.values[oid].value_type)
            except WrongValue as e:
                return self._refuse(phase, oid, str(e))
            self._pending[oid] = [new, None]
            return True
        if phase is RESERVE2:
            return pending is not None or self._refuse(phase, oid, "nothing reserved")
        if phase is ACTION:
            if pending is None:
                return self._refuse(phase, oid, "nothing reserved")
            if pending[1] is None:
                pending[1] = self.values[oid]
            self.values[oid] = pending[0]
            return True
        if phase is COMMIT:
            if pending is None or pending[1] is None:
                return self._refuse(phase, oid, "nothing applied")
            del self._pending[oid]
            return True
        if phase in (FREE, UNDO):
            # The host agent sends these for every varbind of a failed SET,
            # also those never reserved here: nothing pending, nothing to do.
            if pending is not None:
                if pending[1] is not None:
                    self.values[oid] = pending[1]
                del self._pending[oid]
            return True
        return self._refuse(phase, oid, "unknown write phase")


# -- one question, one answer

def _dotted(oid):
    return ".".join(str(c) for c in oid)


def _answer_oid(oid):
    comps = tuple(link.oid_components(oid))
    if any(c < 0 or c > UINT32_MAX for c in comps):
        raise ValueError("answer OID %s has a component outside 0..%d" % (_dotted(comps), UINT32_MAX))
    return comps


def _quiet(line):
    pass


# One question, one answer: a datagram that carries several questions is
# answered slot by slot through this.
def answer_slot(handler, operation, oid, write, log=_quiet, status_codes=False):
    """The answer to one question: `operation` (a link operation code) on
    `oid` (a tuple), with `write` (a WriteValue) for a write phase. Returns
    the answer's (oid, value_type, int_value, data), or None for the empty
    answer. A read answers with the object's OID and value, or empty when
    the module's answer rules (zubx_link.check_answer) would refuse it; an accepted
    write phase with the question's own OID and value (value_type 0, which
    the module never reads for writes); anything refused, unknown or failing
    in the handler is empty (the failure is logged). With `status_codes` a
    RESERVE1 or RESERVE2 refused by Refuse(status) answers ((), 0, status,
    b""): the empty answer carrying the status."""
    # Nothing lives at an empty OID, and an answer starting with 0 reads as
    # empty anyway.
    if not oid:
        return None
    try:
        if operation in (link.OP_GET, link.OP_GETNEXT):
            if operation == link.OP_GET:
                found, value = oid, handler.get(oid)
            else:
                got = handler.get_next(oid)
                if got is None:
                    return None
                found, value = got
                found = _answer_oid(found)
            if value is None:
                return None
            if not isinstance(value, Value):
                raise TypeError("the handler answered %r, not a Value" % (value,))
            if not found or len(found) > link.LINK_OID_MAX:
                return None
            if value.value_type in link.VALUE_IN_INT_FIELD:
                slot = found, value.value_type, value.int_value, b""
            else:
                slot = found, value.value_type, 0, value.data
            # What the module's rules refuse is no object to it either;
            # better empty than refused.
            question = link.unpack_message(link.pack_message(command=link.REQUEST, operation=operation, oid=oid))
            answer = link.unpack_message(link.response_message(*slot))
            return slot if link.check_answer(question, answer) == link.ANSWER_ACCEPTED else None
        phase = phase_of_operation(operation)
        try:
            accepted = handler.set(phase, oid, write)
        except WrongValue:
            return None
        except Refuse as refusal:
            if status_codes and phase in (RESERVE1, RESERVE2):
                return (), 0, refusal.status, b""
            return None
        return (oid, 0, write.int_value, write.data) if accepted else None
    except Exception as e:  # a handler's fault must not end the subagent
        log("handler failed on %s %s: %s: %s" % (_operation_name(operation), _dotted(oid), type(e).__name__, e))
        return None


def _operation_name(operation):
    return link.OPERATION_NAMES.get(operation, str(operation))


def decode_datagram(raw):
    """(message, None) for a datagram a subagent may act on, unpacked, or
    (None, reason). Only exactly 404 bytes are a datagram; the module trusts
    its counts, a subagent must not, so a REQUEST whose oid_len or data_len
    lies beyond its field is refused too."""
    if len(raw) != link.LINK_MESSAGE_SIZE:
        return None, "datagram of %d bytes, expected %d" % (len(raw), link.LINK_MESSAGE_SIZE)
    message = link.unpack_message(raw)
    if message.command in (link.REQUEST, link.RESPONSE):
        if message.oid_len > link.LINK_OID_MAX:
            return None, "oid_len %d above %d" % (message.oid_len, link.LINK_OID_MAX)
        if message.data_len > link.LINK_DATA_MAX:
            return None, "data_len %d above %d" % (message.data_len, link.LINK_DATA_MAX)
    return message, None


def answer_request(handler, request, log=_quiet, status_codes=False):
    """The RESPONSE (404 bytes) to a REQUEST that decode_datagram let through."""
    slot = answer_slot(handler, request.operation, tuple(request.oid), WriteValue(request.int_value, request.data),
                       log, status_codes)
    if slot is None:
        return link.EMPTY_RESPONSE
    oid, value_type, int_value, data = slot
    return link.response_message(oid, value_type, int_value, data)


def notification_datagram(submib, oid, varbinds=()):
    """The notification datagram for `oid` (the value of snmpTrapOID.0, under
    1.3.6.1.4.1.749.<submib>) and `varbinds`, a sequence of (OID, Value),
    each OID under the enterprise arc, at most 31. Raises ValueError, with
    the reason the module would log, for one the module would drop."""
    slots = []
    for vb_oid, value in varbinds:
        if not isinstance(value, Value):
            raise TypeError("the value of %s is %r, not a Value" % (_dotted(vb_oid), value))
        slots.append((_answer_oid(vb_oid), value.value_type, value.int_value, value.data))
    raw = link.notification_message(_answer_oid(oid), slots)
    why = link.check_notification(raw, submib)
    if why:
        raise ValueError(why)
    return raw


def _first_oid_component(datagram):
    """oid[0] of a packed datagram: 0 makes it an empty answer."""
    return struct.unpack_from("<I", datagram, link.OFFSETS["oid"])[0]


def batch_limit(batch_max):
    """The slots a subagent configured with `batch_max` takes in one datagram
    and sends in one answer: 0 (no batching, the base format) for 0 or 1, at
    most LINK_BATCH_MAX, the most the module ever sends."""
    if batch_max < link.LINK_BATCH_MIN:
        return 0
    return min(batch_max, link.LINK_BATCH_MAX)


def answer_batch(handler, slots, limit=link.LINK_BATCH_MAX, log=_quiet):
    """The answer slots (404-byte RESPONSEs, in order) to the request slots of
    one batch datagram, `slots` as zubx_link.split_slots gives them, at most
    `limit` of them (an answer that would exceed it is cut there). Request
    slot by request slot: OP_GET and OP_GETNEXT get one slot; OP_GETNEXT_RUN
    with int_value r (below 1 read as 1) up to r, each the GETNEXT of the one
    before, ended early by an empty slot; any other operation, a slot that is
    no REQUEST and one whose counts lie beyond their fields get one empty
    slot (writes travel alone, never in a batch). Logs a line per request
    slot: "slot 2/3 op=GETNEXT_RUN oid=... run=3" or "slot 2/3 refused: why"."""
    answers = []
    for i, request in enumerate(slots):
        if len(answers) >= limit:
            break
        where = "slot %d/%d" % (i + 1, len(slots))
        # The answer keeps its layout slot by slot, so what cannot be asked
        # still takes its one slot, empty.
        if request.command != link.REQUEST:
            log("%s refused: command=%d" % (where, request.command))
            answers.append(link.EMPTY_RESPONSE)
            continue
        _, why = decode_datagram(request.raw)
        if why is not None:
            log("%s refused: %s" % (where, why))
            answers.append(link.EMPTY_RESPONSE)
            continue
        asked = " op=%s oid=%s" % (_operation_name(request.operation), _dotted(request.oid))
        if request.operation == link.OP_GETNEXT_RUN:
            log("%s%s run=%d" % (where, asked, request.int_value))
            oid = tuple(request.oid)
            for _ in range(max(request.int_value, 1)):
                if len(answers) >= limit:
                    break
                # Each step by the rules of a single GETNEXT; an empty answer
                # (or one the module reads as empty) ends the run.
                slot = answer_slot(handler, link.OP_GETNEXT, oid, WriteValue(), log)
                if slot is None or slot[0][0] == 0:
                    answers.append(link.EMPTY_RESPONSE if slot is None else link.response_message(*slot))
                    break
                answers.append(link.response_message(*slot))
                oid = slot[0]
            continue
        log(where + asked)
        if request.operation in (link.OP_GET, link.OP_GETNEXT):
            slot = answer_slot(handler, request.operation, tuple(request.oid), WriteValue(), log)
            answers.append(link.EMPTY_RESPONSE if slot is None else link.response_message(*slot))
        else:
            answers.append(link.EMPTY_RESPONSE)
    return answers


# -- who may ask: the module's socket only

# The users whose socket at the module's address and port may send REQUEST
# and COLD_START by default: root, and the user Debian's snmpd runs as.
DEFAULT_MODULE_USERS = ("root", "Debian-snmp")
REFUSAL_LINE_INTERVAL_S = 1.0  # at most one refusal line a second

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

    def close(self):
        if self._sock is not None:
            self._sock.close()
            self._sock = None

    def _request(self, flags, states, src=("0.0.0.0", 0), dst=("0.0.0.0", 0)):
        self._seq = (self._seq + 1) & 0xFFFFFFFF
        body = (_DIAG_HEAD.pack(socket.AF_INET, socket.IPPROTO_UDP, 0, 0, states) +
                _DIAG_PORTS.pack(src[1], dst[1]) +
                socket.inet_aton(src[0]).ljust(16, b"\0") + socket.inet_aton(dst[0]).ljust(16, b"\0") +
                _DIAG_TAIL.pack(0, _INET_DIAG_NOCOOKIE, _INET_DIAG_NOCOOKIE))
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
        try:
            if self._sock is None:
                self._sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW | socket.SOCK_CLOEXEC,
                                           _NETLINK_SOCK_DIAG)
                # Without UDP diagnostics an exact request fails with ENOENT,
                # as for "no such socket": a dump of no state tells them apart.
                self._usable = self._answer(self._request(_NLM_F_REQUEST | _NLM_F_DUMP, 0)) is None
            if not self._usable:
                return None
            got = self._answer(self._request(_NLM_F_REQUEST, 0xFFFFFFFF, (from_address, from_port), (address, port)))
        except (OSError, ValueError, struct.error):
            return None
        if got == errno.ENOENT:
            return False
        if isinstance(got, tuple):
            return got[0]
        return None


def resolve_module_users(names, log=None):
    """The uids of `names` (user names, uids as numbers or digit strings); a
    name that does not resolve is skipped with the line "module user NAME
    unknown; skipped"."""
    uids = []
    for name in names:
        if isinstance(name, int) and not isinstance(name, bool) and 0 <= name <= UINT32_MAX:
            uids.append(name)
            continue
        try:
            uids.append(pwd.getpwnam(str(name)).pw_uid)
        except KeyError:
            # A uid without a passwd entry (a container's, say) by its number.
            if str(name).isdigit() and int(name) <= UINT32_MAX:
                uids.append(int(name))
            elif log:
                log("module user %s unknown; skipped" % name)
    return frozenset(uids)


# -- the subagent's life on the link

REGISTER_RETRY_S = 1.0  # a refused REGISTER is sent again this much later

# What the module said of a REGISTER (the registration acknowledgement).
RegisterOutcome = collections.namedtuple("RegisterOutcome", "accepted reason reason_name text features")


class RegisterRefused(Exception):
    """run() gave up: the module refused `register_tries` REGISTERs in a
    row. `outcome` is the last RegisterOutcome."""

    def __init__(self, outcome):
        super().__init__("registration refused (%s): %s" % (outcome.reason_name, outcome.text))
        self.outcome = outcome

def _stderr_line(line):
    sys.stderr.write(line + "\n")
    sys.stderr.flush()


class Subagent:
    """A subagent on the link. The constructor binds `address`:`port` (0
    picks a free port, in `self.port`); run() registers, answers until
    stop(), then sends DISCONNECT. `log` gets one line per event (default:
    standard error):
        listening on A:P submib=N
        register name=S submib=N port=P pid=D     (each REGISTER sent)
        cold_start                                (each COLD_START received)
        request op=GETNEXT oid=1.3.6.1.4.1.749.30.1   (each single REQUEST)
        response oid=... value_type=T   or   response empty
        batch slots=N                             (each batch datagram)
        slot I/N op=GET oid=...                   (each of its request slots)
        answer slots=M empty=E                    (the batch answer sent)
        notify oid=... varbinds=N                 (each notification sent)
        disconnect submib=N
        ignored: <reason>                         (datagrams or bytes not acted on)
        refused: REQUEST from A:P, not the module's port M   (at most one a second;
                 or ": a socket of uid U, not a module user", ": no socket there
                 any more", ": its owner cannot be read"; the first line after
                 a quiet second ends in " (N more refused)")
        module user NAME unknown; skipped         (at start)
        registered submib=N port=P                (an acknowledgement: accepted)
        register refused: REASON: TEXT            (an acknowledgement: refused)
    Every REGISTER asks for a registration acknowledgement unless
    `register_ack` is False; each one received is kept in `registration` and
    given to `on_register(outcome)`. A refused REGISTER is sent again after
    REGISTER_RETRY_S; after `register_tries` refusals in a row (0: never)
    run() raises RegisterRefused. A module without the extension sends none.
    REQUEST and COLD_START are taken only from the module's socket: from
    the module's address and `module_port`, held by a socket of one of
    `module_users` (names or uids; default root and Debian-snmp, snmpd's
    user), looked up in the kernel's socket diagnostics for each datagram.
    So no other local user can make the subagent commit a SET.
    With batching on (`batch_max` 2 or more, default 128, at most 128; the
    REGISTER line then ends in " batch_max=M") a datagram of more than 404
    bytes is a batch: its whole slots are answered with answer_batch in one
    datagram, and a lone 404-byte OP_GETNEXT_RUN too. Bytes after the last
    whole slot are ignored, so are slots beyond the limit; a batch whose
    first slot is no REQUEST is ignored whole. `batch_max` 0 or 1: the base
    format byte for byte (a datagram of any size but 404 bytes is ignored).
    `notifications` announces the notification extension (send_notification)
    and `status_codes` the status extension (Refuse); the REGISTER line then
    ends in " notify" and " status".
    """

    def __init__(self, handler, submib, port=0, name="zubx-subagent", address="127.0.0.1", module_port=BASE_PORT,
                 log=None, batch_max=link.LINK_BATCH_MAX, register_ack=True, register_tries=0, on_register=None,
                 module_users=DEFAULT_MODULE_USERS, notifications=False, status_codes=False):
        self.handler = handler
        self.submib = _check_range("submib", submib, INT32_MIN, INT32_MAX)
        _check_range("port", port, 0, 65535)
        # The module keeps 83 bytes of a name and a zero.
        self.name = _as_bytes(name)[:link.LINK_NAME_SIZE - 1]
        self.address = address
        self.module = (address, _check_range("module_port", module_port, 1, 65535))
        self.log = log or _stderr_line
        self.batch_limit = batch_limit(_check_range("batch_max", batch_max, 0, UINT32_MAX))
        self.module_uids = resolve_module_users(module_users, self.log)
        self._diag = SocketDiag()
        self._refusal_at = None  # monotonic time of the last refusal line
        self._refusals_left_out = 0
        # The registration acknowledgement (see the class comment).
        self.register_ack = bool(register_ack)
        self.register_tries = _check_range("register_tries", register_tries, 0, INT32_MAX)
        self.on_register = on_register
        self.registration = None  # the last RegisterOutcome, None before any
        self._refusals = 0
        self._retry_at = None
        self.features = (link.LINK_FEATURE_NOTIFY if notifications else 0) | \
            (link.LINK_FEATURE_STATUS if status_codes else 0)
        self._stopping = False
        # stop() writes a byte here, so a wait ends at once, signals included.
        self._wake_r, self._wake_w = socket.socketpair()
        self._wake_r.setblocking(False)
        self._wake_w.setblocking(False)
        self.sock = None
        try:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.sock.bind((address, port))
        except OSError:
            self.close()
            raise
        self.sock.setblocking(False)
        self.port = self.sock.getsockname()[1]
        self.log("listening on %s:%d submib=%d" % (address, self.port, self.submib))

    def stop(self):
        """Ends run() soon; safe from a signal handler or another thread."""
        self._stopping = True
        try:
            self._wake_w.send(b"x")
        except OSError:
            pass  # already woken, or closed

    def close(self):
        for s in (self.sock, self._wake_r, self._wake_w):
            if s is not None:
                s.close()
        if getattr(self, "_diag", None) is not None:
            self._diag.close()

    def run(self):
        """Serves until stop(); returns 0. DISCONNECT goes out however the
        loop ends, so the module stops sending to a port nobody serves."""
        refused = False
        try:
            self._register()
            while not self._stopping:
                ready, _, _ = select.select([self.sock, self._wake_r], [], [], RECEIVE_SLICE_S)
                if self.sock in ready and not self._stopping:
                    self._receive_one()
                if self._retry_at is not None and time.monotonic() >= self._retry_at:
                    self._retry_at = None
                    self._register()
            refused = self._gave_up()
        finally:
            # A refused subagent holds no entry: there is nothing to withdraw.
            if not refused:
                self._send(link.disconnect_message(self.submib))
                self.log("disconnect submib=%d" % self.submib)
            self.close()
        if refused:
            raise RegisterRefused(self.registration)
        return 0

    def _gave_up(self):
        return bool(self.register_tries) and self._refusals >= self.register_tries

    def _send(self, datagram, to=None):
        try:
            self.sock.sendto(datagram, to or self.module)
        except OSError as e:
            self.log("send failed: %s" % e)

    def _register(self):
        pid = os.getpid()
        self._send(link.register_message(self.name, self.port, self.submib, pid, self.batch_limit, self.features,
                                         register_ack=self.register_ack))
        self.log("register name=%s submib=%d port=%d pid=%d%s%s%s" % (
            self.name.decode(errors="replace"), self.submib, self.port, pid,
            " batch_max=%d" % self.batch_limit if self.batch_limit else "",
            " notify" if self.features & link.LINK_FEATURE_NOTIFY else "",
            " status" if self.features & link.LINK_FEATURE_STATUS else ""))

    def send_notification(self, oid, varbinds=()):
        """Sends a notification from the subagent's socket, the one the
        module takes it from: `oid` is the value of snmpTrapOID.0, under
        1.3.6.1.4.1.749.<submib>; `varbinds` a sequence of (OID, Value), each
        OID under the enterprise arc, at most 31. snmpd sends it to every
        notification sink it has, after sysUpTime.0 and snmpTrapOID.0. Needs
        notifications=True. Logs "notify oid=... varbinds=N"; raises
        ValueError for one the module would drop (and RuntimeError without
        the extension). The module passes a burst of 10, then 2 a second."""
        if not self.features & link.LINK_FEATURE_NOTIFY:
            raise RuntimeError("notifications not announced (Subagent(..., notifications=True))")
        varbinds = list(varbinds)
        raw = notification_datagram(self.submib, oid, varbinds)
        self._send(raw)
        self.log("notify oid=%s varbinds=%d" % (_dotted(link.oid_components(oid)), len(varbinds)))

    def _from_module(self, command, sender):
        """Whether `sender` is the module's socket: the module's address and
        port, held by a socket of a module user (one exact lookup each
        time). Anything else is refused with a line, at most one a second."""
        host, port = sender[0], sender[1]
        # On the wildcard address the module's datagrams come from loopback.
        at_module = port == self.module[1] and (
            host == self.address or (self.address == "0.0.0.0" and host.startswith("127.")))
        why = None
        if not at_module:
            why = ", not the module's port %d" % self.module[1]
        else:
            local = self.address if self.address != "0.0.0.0" else host
            owner = self._diag.owner(host, port, local, self.port)
            if owner is False:
                why = ": no socket there any more"
            elif owner is None:
                why = ": its owner cannot be read"
            elif owner not in self.module_uids:
                why = ": a socket of uid %d, not a module user" % owner
        if why is None:
            return True
        now = time.monotonic()
        if self._refusal_at is not None and now - self._refusal_at < REFUSAL_LINE_INTERVAL_S:
            self._refusals_left_out += 1
            return False
        more = " (%d more refused)" % self._refusals_left_out if self._refusals_left_out else ""
        self._refusal_at, self._refusals_left_out = now, 0
        self.log("refused: %s from %s:%d%s%s" % (command, host, port, why, more))
        return False

    def _receive_one(self):
        try:
            # Without batching one byte more than a datagram, so a longer one
            # is told apart; with it, room for any.
            raw, sender = self.sock.recvfrom(UDP_DATAGRAM_MAX if self.batch_limit else link.LINK_MESSAGE_SIZE + 1)
        except BlockingIOError:
            return
        except OSError as e:
            self.log("receive failed: %s" % e)
            select.select([self._wake_r], [], [], FAILED_RECEIVE_PAUSE_S)
            return
        if self.batch_limit and len(raw) > link.LINK_MESSAGE_SIZE:
            if raw[0] != link.REQUEST or self._from_module("REQUEST", sender):
                self._answer_batch(raw, sender)
            return
        message, why = decode_datagram(raw)
        if message is None:
            self.log("ignored: " + why)
        elif message.command in (link.REQUEST, link.COLD_START) and \
                not self._from_module(link.COMMAND_NAMES[message.command], sender):
            # Only the module may ask: anyone else on the host could forge a SET.
            return
        elif message.command == link.REQUEST and message.operation == link.OP_GETNEXT_RUN and self.batch_limit:
            # A run alone in its datagram is still a batch: its answer has r slots.
            self._answer_batch(raw, sender)
        elif message.command == link.REQUEST:
            self._answer(message, sender)
        elif message.command == link.COLD_START:
            self.log("cold_start")
            try:
                self.handler.cold_start()
            except Exception as e:  # registering again matters more
                self.log("handler failed on COLD_START: %s: %s" % (type(e).__name__, e))
            self._register()
        elif message.command == link.REGISTER_ACK and self._from_module("REGISTER_ACK", sender):
            self._take_register_ack(message)
        else:
            self.log("ignored: command=%d" % message.command)

    def _take_register_ack(self, ack):
        if ack.ack_submib != self.submib or ack.ack_port != self.port:
            self.log("ignored: REGISTER_ACK for subMIB %d port %d" % (ack.ack_submib, ack.ack_port))
            return
        outcome = RegisterOutcome(ack.ack_status == link.LINK_ACK_ACCEPTED, ack.ack_reason,
                                  link.ACK_REASON_NAMES.get(ack.ack_reason, "unknown reason"), ack.ack_text,
                                  ack.ack_features)
        self.registration = outcome
        if outcome.accepted:
            self._refusals, self._retry_at = 0, None
            self.log("registered submib=%d port=%d" % (ack.ack_submib, ack.ack_port))
        else:
            self._refusals += 1
            self._retry_at = time.monotonic() + REGISTER_RETRY_S
            self.log("register refused: %s: %s" % (outcome.reason_name, outcome.text))
        if self.on_register is not None:
            self.on_register(outcome)
        if self._gave_up():
            self._stopping = True

    def _answer_batch(self, raw, sender):
        if raw[0] != link.REQUEST:
            self.log("ignored: command=%d in a datagram of %d bytes" % (raw[0], len(raw)))
            return
        slots = link.split_slots(raw)
        taken = slots[:self.batch_limit]
        self.log("batch slots=%d" % len(taken))
        # The module never sends more than was announced nor a partial slot;
        # what else comes is answered as far as it is whole and within the limit.
        if len(slots) > len(taken):
            self.log("ignored: %d slots above batch_max %d" % (len(slots) - len(taken), self.batch_limit))
        if len(raw) % link.LINK_MESSAGE_SIZE:
            self.log("ignored: %d bytes after the last whole slot" % (len(raw) % link.LINK_MESSAGE_SIZE))
        answers = answer_batch(self.handler, taken, self.batch_limit, self.log)
        self._send(b"".join(answers), sender)
        empty = sum(1 for a in answers if _first_oid_component(a) == 0)
        self.log("answer slots=%d empty=%d" % (len(answers), empty))

    def _answer(self, request, sender):
        self.log("request op=%s oid=%s" % (_operation_name(request.operation), _dotted(request.oid)))
        answer = answer_request(self.handler, request, self.log, bool(self.features & link.LINK_FEATURE_STATUS))
        # snmpd waits for this datagram, so the log line comes after it.
        self._send(answer, sender)
        reply = link.unpack_message(answer)
        if link.is_empty_answer(reply):
            self.log("response empty")
        else:
            self.log("response oid=%s value_type=%d" % (_dotted(reply.oid), reply.value_type))


def serve(handler, submib, port, name="zubx-subagent", address="127.0.0.1", module_port=BASE_PORT, log=None,
          batch_max=link.LINK_BATCH_MAX, register_tries=3, module_users=DEFAULT_MODULE_USERS,
          notifications=False, status_codes=False):
    """Serves `handler` for `submib` on `port` until SIGTERM or SIGINT, then
    sends DISCONNECT; returns 0. Give a port from BASE_PORT + 1 to
    BASE_PORT + 18 to hear the module's COLD_START when snmpd (re)loads it.
    `batch_max` 0 keeps to the base format, `module_users` names whose socket
    at the module's port may ask, `notifications` and `status_codes` offer
    those extensions (see Subagent). Signals are caught
    only when called from the main thread.
    What keeps it from starting is one line on `log`, not a traceback, as
    serve() is a program's last call: an argument it cannot take
    ("bad argument: port of 70000 outside 0..65535", returns 2) or a port
    it cannot bind ("cannot listen on 127.0.0.1:25376: Address already in
    use", returns 1). Subagent itself raises them. So is a registration the
    module refused `register_tries` times in a row (0: never give up):
    "registration refused (user not allowed): uid 1000 is not in
    zubXPeerUsers", returns 3."""
    say = log or _stderr_line
    try:
        sub = Subagent(handler, submib, port, name=name, address=address, module_port=module_port, log=log,
                       batch_max=batch_max, register_tries=register_tries,
                       module_users=module_users, notifications=notifications, status_codes=status_codes)
    except (TypeError, ValueError) as e:
        say("bad argument: %s" % e)
        return 2
    except OSError as e:
        say("cannot listen on %s:%s: %s" % (address, port, e.strerror or e))
        return 1
    previous = {}
    try:
        for sig in (signal.SIGTERM, signal.SIGINT):
            try:
                previous[sig] = signal.signal(sig, lambda signum, frame: sub.stop())
            except ValueError:  # not the main thread: the caller stops it
                break
        return sub.run()
    except RegisterRefused as e:
        say(str(e))
        return 3
    finally:
        for sig, old in previous.items():
            signal.signal(sig, old)
