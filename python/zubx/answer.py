"""Answering the module: one question (a slot) by the answer rules of its
operation, a whole batch slot by slot, and the datagrams a subagent acts on
or sends (decode_datagram, notification_datagram).
"""

import struct

from . import link
from .handler import RESERVE1, RESERVE2, Refuse, _dotted, phase_of_operation
from .values import UINT32_MAX, Value, WriteValue, WrongValue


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
