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
base format. The status extension is announced too (status_codes=False
leaves it out): a handler may refuse a RESERVE1 or RESERVE2 with an SNMP
error status (raise Refuse(WRONG_VALUE)), sent once the module's
acknowledgement says it took the extension; a module without it sends no
acknowledgement and gets the base format's empty answers as before. notifications=True lets
Subagent.send_notification reach snmpd's notification sinks.

OIDs reach a handler as tuples of ints, in full (1, 3, 6, 1, 4, 1, 749, ...);
tuple order is the order a GETNEXT walk goes in.

This module is the loop (Subagent, serve); it also gives the names of the
package's other modules, so one import serves a subagent writer: values
(Value, WriteValue and the value helpers), handler (Handler, DictHandler,
the write phases), answer (the answer rules) and socket_diag (SocketDiag).
"""

import collections
import os
import pwd
import select
import signal
import socket
import sys
import time

from . import link
from .answer import (_first_oid_component, _operation_name, answer_batch, answer_request,  # noqa: F401
                     answer_slot, batch_limit, decode_datagram, notification_datagram)
from .handler import (ACTION, COMMIT, FREE, OTHER, RESERVE1, RESERVE2, UNDO, DictHandler,  # noqa: F401
                      Handler, Phase, Refuse, _dotted, phase_of_operation)
from .link import BASE_PORT, ENTERPRISE  # noqa: F401  (for subagent writers)
from .link import (GEN_ERR, INCONSISTENT_NAME, INCONSISTENT_VALUE, NO_CREATION, NOT_WRITABLE,  # noqa: F401
                   RESOURCE_UNAVAILABLE, WRONG_ENCODING, WRONG_LENGTH, WRONG_TYPE, WRONG_VALUE)
from .socket_diag import SocketDiag
from .values import (DISPLAY_STRING_MAX, INT32_MAX, INT32_MIN, UINT32_MAX, Value, WriteValue,  # noqa: F401
                     WrongValue, _as_bytes, _check_range, counter, gauge, integer, ipaddress, object_id, octets,
                     string, timeticks)

__all__ = [
    "BASE_PORT", "ENTERPRISE", "Phase", "RESERVE1", "RESERVE2", "ACTION", "COMMIT", "FREE", "UNDO", "OTHER",
    "Value", "WriteValue", "WrongValue", "Refuse", "Handler", "DictHandler", "Subagent", "serve",
    "WRONG_TYPE", "WRONG_LENGTH", "WRONG_ENCODING", "WRONG_VALUE", "NO_CREATION", "INCONSISTENT_VALUE",
    "RESOURCE_UNAVAILABLE", "NOT_WRITABLE", "INCONSISTENT_NAME", "GEN_ERR", "notification_datagram",
    "integer", "string", "octets", "counter", "gauge", "timeticks", "ipaddress", "object_id",
    "answer_slot", "answer_request", "answer_batch", "batch_limit", "decode_datagram", "phase_of_operation",
    "DEFAULT_MODULE_USERS", "SocketDiag", "resolve_module_users",
]

RECEIVE_SLICE_S = 1.0     # the longest one wait for a datagram; stop() cuts it short
FAILED_RECEIVE_PAUSE_S = 0.1  # a receive that keeps failing must not spin
UDP_DATAGRAM_MAX = 65536  # room for any datagram, so that one too long is seen whole


# -- who may ask: the module's socket only

# The users whose socket at the module's address and port may send REQUEST
# and COLD_START by default: root, and the user Debian's snmpd runs as.
DEFAULT_MODULE_USERS = ("root", "Debian-snmp")
REFUSAL_LINE_INTERVAL_S = 1.0  # at most one refusal line a second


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
# A REGISTER that asked for an acknowledgement and got none (the module may
# drop one under a flood, or not run yet) is sent again after 1 s, then after
# twice as long each time, at most 30 s apart.
REGISTER_ACK_WAIT_S = 1.0
REGISTER_ACK_WAIT_MAX_S = 30.0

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
        register unacknowledged after M ms; sending it again
        nothing listens at the module's port A:P  (once until the module is heard)
    Every REGISTER asks for a registration acknowledgement unless
    `register_ack` is False; each one received is kept in `registration` and
    given to `on_register(outcome)`. A refused REGISTER is sent again after
    REGISTER_RETRY_S; after `register_tries` refusals in a row (0: never)
    run() raises RegisterRefused. One that gets no acknowledgement is sent
    again after `register_ack_wait` seconds, doubled each time up to
    `register_ack_wait_max`, until an acknowledgement or a REQUEST from the
    module (which asks only what it registered; a module without the
    extension sends no acknowledgement) ends it; a COLD_START starts afresh.
    Only the module's socket is heard. The socket is connected to the
    module's address and `module_port` (unless `address` is 0.0.0.0), so
    the kernel drops every other sender's datagram before the subagent
    reads it: a flood from other local users costs nothing and makes no
    line. What arrives from elsewhere on the wildcard is dropped unread,
    with a refusal line at most once a second. A datagram from the module's
    address and port is acted on, or logged as ignored, only while a socket
    of one of `module_users` (names or uids; default root and Debian-snmp,
    snmpd's user) holds that port, looked up in the kernel's socket
    diagnostics for each datagram. So no other local user can make the
    subagent commit a SET. While nothing listens there, the kernel says so
    (ECONNREFUSED): one line, and the REGISTER goes out again as above.
    With batching on (`batch_max` 2 or more, default 128, at most 128; the
    REGISTER line then ends in " batch_max=M") a datagram of more than 404
    bytes is a batch: its whole slots are answered with answer_batch in one
    datagram, and a lone 404-byte OP_GETNEXT_RUN too. Bytes after the last
    whole slot are ignored, so are slots beyond the limit; a batch whose
    first slot is no REQUEST is ignored whole. `batch_max` 0 or 1: the base
    format byte for byte (a datagram of any size but 404 bytes is ignored).
    `notifications` announces the notification extension (send_notification)
    and `status_codes` (on by default) the status extension (Refuse); the
    REGISTER line then ends in " notify" and " status".
    run() stops on SIGTERM and SIGINT, with a DISCONNECT, when called from
    the main thread while their handlers are Python's defaults (a handler of
    the program's own is left alone).
    """

    def __init__(self, handler, submib, port=0, name="zubx-subagent", address="127.0.0.1", module_port=BASE_PORT,
                 log=None, batch_max=link.LINK_BATCH_MAX, register_ack=True, register_tries=0, on_register=None,
                 module_users=DEFAULT_MODULE_USERS, notifications=False, status_codes=True,
                 register_ack_wait=REGISTER_ACK_WAIT_S, register_ack_wait_max=REGISTER_ACK_WAIT_MAX_S):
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
        self._retry_at = None  # monotonic time of the next REGISTER, None: none due
        # A wait of nothing would send REGISTERs back to back.
        self.register_ack_wait = float(register_ack_wait)
        if not self.register_ack_wait > 0:
            raise ValueError("register_ack_wait of %r is not above 0" % register_ack_wait)
        self.register_ack_wait_max = max(float(register_ack_wait_max), self.register_ack_wait)
        self._ack_wait = self.register_ack_wait
        self._awaiting_ack = False  # the last REGISTER asked for an acknowledgement, none came yet
        self._module_absent = False  # "nothing listens" was logged; quiet until the module is heard
        # Refusal statuses go out once the module's acknowledgement said it
        # took them (or at once when none is asked for): a module without
        # the extension sends no acknowledgement and gets the base format's zeros.
        self._status_taken = not self.register_ack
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
            # Connected, the socket hears the module's address and port only:
            # the kernel turns everyone else away. On the wildcard the
            # module's datagrams may come from any loopback address.
            if address != "0.0.0.0":
                self.sock.connect(self.module)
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

    def _catch_stop_signals(self):
        """SIGTERM and SIGINT call stop() while run() serves, where their
        handlers are Python's defaults and this is the main thread; returns
        what to put back."""
        previous = {}
        defaults = {signal.SIGTERM: signal.SIG_DFL, signal.SIGINT: signal.default_int_handler}
        for sig, default in defaults.items():
            try:
                if signal.getsignal(sig) is default:
                    previous[sig] = signal.signal(sig, lambda signum, frame: self.stop())
            except ValueError:  # not the main thread: the caller stops it
                break
        return previous

    def run(self):
        """Serves until stop(), SIGTERM or SIGINT; returns 0. DISCONNECT goes
        out however the loop ends, so the module stops sending to a port
        nobody serves."""
        refused = False
        previous = self._catch_stop_signals()
        try:
            self._register(fresh=True)
            while not self._stopping:
                wait = RECEIVE_SLICE_S
                if self._retry_at is not None:
                    wait = max(0.0, min(wait, self._retry_at - time.monotonic()))
                ready, _, _ = select.select([self.sock, self._wake_r], [], [], wait)
                if self.sock in ready and not self._stopping:
                    self._receive_one()
                if self._retry_at is not None and time.monotonic() >= self._retry_at and not self._stopping:
                    self._retry_at = None
                    if self._awaiting_ack:
                        self.log("register unacknowledged after %d ms; sending it again" %
                                 round(self._ack_wait * 1000))
                        self._ack_wait = min(self._ack_wait * 2, self.register_ack_wait_max)
                    self._register()
            refused = self._gave_up()
        finally:
            for sig, old in previous.items():
                signal.signal(sig, old)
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
        for last in (False, True):
            try:
                self.sock.sendto(datagram, to or self.module)
                return
            except ConnectionRefusedError:
                # A refusal still pending from an earlier datagram fails the
                # send without sending; reading it cleared it.
                if last:
                    self.log("send failed: nothing listens at %s:%d" % (to or self.module))
            except OSError as e:
                self.log("send failed: %s" % e)
                return

    def _register(self, fresh=False):
        """Sends a REGISTER; `fresh` (at start and after a COLD_START)
        starts the acknowledgement's wait again from its first figure."""
        if self.register_ack:
            if fresh:
                self._ack_wait = self.register_ack_wait
                self._status_taken = False  # perhaps another module now: it says again
            self._awaiting_ack = True
            self._retry_at = time.monotonic() + self._ack_wait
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

    def _at_module_port(self, sender):
        """Whether `sender` is the module's address and port, without a
        lookup: what the kernel already ensures for the connected socket."""
        host, port = sender[0], sender[1]
        # On the wildcard address the module's datagrams come from loopback.
        return port == self.module[1] and (
            host == self.address or (self.address == "0.0.0.0" and host.startswith("127.")))

    def _from_module(self, command, sender):
        """Whether `sender` is the module's socket: the module's address and
        port, held by a socket of a module user (one exact lookup each
        time). Anything else is refused with a line, at most one a second."""
        host, port = sender[0], sender[1]
        why = None
        if not self._at_module_port(sender):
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

    def _asked_by_module(self):
        """The module asks only subagents it has registered: a REQUEST is as
        good as an acknowledgement, and all a module without the extension
        gives."""
        if self._awaiting_ack:
            self._awaiting_ack, self._retry_at = False, None

    def _receive_one(self):
        try:
            # Without batching one byte more than a datagram, so a longer one
            # is told apart; with it, room for any.
            raw, sender = self.sock.recvfrom(UDP_DATAGRAM_MAX if self.batch_limit else link.LINK_MESSAGE_SIZE + 1)
        except BlockingIOError:
            return
        except ConnectionRefusedError:
            # The answer to a datagram of ours: it cannot come faster than we send.
            if not self._module_absent:
                self.log("nothing listens at the module's port %s:%d" % self.module)
            self._module_absent = True
            return
        except OSError as e:
            self.log("receive failed: %s" % e)
            select.select([self._wake_r], [], [], FAILED_RECEIVE_PAUSE_S)
            return
        # Named by its command, when it has a known one.
        name = link.COMMAND_NAMES.get(raw[0], "datagram") if raw else "datagram"
        # A stray that got this far (the wildcard address) is counted, not read;
        # from the module's port only a module user's socket is heard at all.
        if not self._from_module(name, sender):
            return
        self._module_absent = False
        if self.batch_limit and len(raw) > link.LINK_MESSAGE_SIZE:
            if raw[0] == link.REQUEST:
                self._asked_by_module()
            self._answer_batch(raw, sender)
            return
        message, why = decode_datagram(raw)
        if message is None:
            self.log("ignored: " + why)
            return
        if message.command == link.REQUEST:
            self._asked_by_module()
        if message.command == link.REQUEST and message.operation == link.OP_GETNEXT_RUN and self.batch_limit:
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
            self._register(fresh=True)
        elif message.command == link.REGISTER_ACK:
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
        self._awaiting_ack, self._ack_wait = False, self.register_ack_wait
        if outcome.accepted:
            self._status_taken = bool(outcome.features & link.LINK_FEATURE_STATUS)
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
        answer = answer_request(self.handler, request, self.log,
                                bool(self.features & link.LINK_FEATURE_STATUS) and self._status_taken)
        # snmpd waits for this datagram, so the log line comes after it.
        self._send(answer, sender)
        reply = link.unpack_message(answer)
        if link.is_empty_answer(reply):
            self.log("response empty")
        else:
            self.log("response oid=%s value_type=%d" % (_dotted(reply.oid), reply.value_type))


def serve(handler, submib, port, name="zubx-subagent", address="127.0.0.1", module_port=BASE_PORT, log=None,
          batch_max=link.LINK_BATCH_MAX, register_tries=3, module_users=DEFAULT_MODULE_USERS,
          notifications=False, status_codes=True):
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
