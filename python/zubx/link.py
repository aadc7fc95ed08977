"""The zubX link datagram for Python: layout, codes, limits and the packing
and unpacking of every command. The one Python codec of the link, shared by
the end-to-end harness, the fuzz seed generator and Python subagents.

A datagram is 404 bytes in the host's native byte order (little-endian on
the x86-64 hosts zubX runs on); REGISTER and DISCONNECT overlay the bytes
behind the 8-byte head. Fields a sender does not use are zero.
"""

import struct
import types

LINK_MESSAGE_SIZE = 404
LINK_OID_MAX = 30       # components in `oid`
LINK_ANSWER_OID_MAX = 29     # the most components an answer may name
LINK_DATA_MAX = 256     # bytes in `data`
LINK_NAME_SIZE = 84     # bytes in `reg_name`, zero included

BASE_PORT = 25375       # the module's link socket by default
LINK_SUBAGENT_PORTS = 18  # subagents listen on base+1 .. base+18
ENTERPRISE = (1, 3, 6, 1, 4, 1, 749)
ENTERPRISE_TEXT = "1.3.6.1.4.1.749"

# Command codes (`command`).
REGISTER, DISCONNECT, RESPONSE, SEND_TRAP, REQUEST, COLD_START = 1, 2, 8, 9, 135, 138
REGISTER_ACK = 139  # registration acknowledgement only
COMMAND_NAMES = {REGISTER: "REGISTER", DISCONNECT: "DISCONNECT", RESPONSE: "RESPONSE", SEND_TRAP: "SEND_TRAP",
                 REQUEST: "REQUEST", COLD_START: "COLD_START", REGISTER_ACK: "REGISTER_ACK"}

# Operation codes (`operation` of a REQUEST). UNDO travels before FREE.
OP_GET, OP_GETNEXT, OP_SET_OTHER = 1, 2, 3
OP_GETNEXT_RUN = 4  # batch extension only: int_value objects after oid
OP_RESERVE1, OP_RESERVE2, OP_ACTION, OP_COMMIT, OP_UNDO, OP_FREE = 10, 11, 12, 13, 14, 15
# The batch extension, negotiated in a REGISTER (reg_features, reg_batch_max):
# request and answer datagrams of several 404-byte slots, each a whole message.
LINK_FEATURE_BATCH = 1
LINK_BATCH_MAX = 128  # the most slots the module sends in one datagram
LINK_BATCH_MIN = 2    # a limit below this means no batching
# The registration acknowledgement, negotiated in a REGISTER: the module
# answers each REGISTER that sets this bit with one REGISTER_ACK.
LINK_FEATURE_REGISTER_ACK = 8
LINK_ACK_TEXT_SIZE = 128
LINK_ACK_ACCEPTED, LINK_ACK_REFUSED = 0, 1
ACK_REASON_NAMES = {0: "accepted", 1: "user not allowed", 2: "subMIB not allowed for this user",
                    3: "not a subagent port", 4: "table full", 5: "held by another entry", 6: "owner unknown"}
# The notification extension: the subagent sends notification datagrams,
# 1 to 32 SEND_TRAP slots (notification_message), that the module hands to
# snmpd's notification sinks. Without it a SEND_TRAP is only logged.
LINK_FEATURE_NOTIFY = 2
LINK_NOTIFY_SLOTS_MAX = 32
LINK_NOTIFY_VARBINDS_MAX = LINK_NOTIFY_SLOTS_MAX - 1
# The status extension: an empty answer to RESERVE1 or RESERVE2 may carry an
# SNMP error status (RFC 3416 numbering) in int_value (refusal_message).
LINK_FEATURE_STATUS = 4
GEN_ERR, WRONG_TYPE, WRONG_LENGTH, WRONG_ENCODING, WRONG_VALUE = 5, 7, 8, 9, 10
NO_CREATION, INCONSISTENT_VALUE, RESOURCE_UNAVAILABLE, NOT_WRITABLE, INCONSISTENT_NAME = 11, 12, 13, 17, 18
REFUSAL_STATUS_NAMES = {WRONG_TYPE: "wrongType", WRONG_LENGTH: "wrongLength", WRONG_ENCODING: "wrongEncoding",
                        WRONG_VALUE: "wrongValue", NO_CREATION: "noCreation", INCONSISTENT_VALUE: "inconsistentValue",
                        RESOURCE_UNAVAILABLE: "resourceUnavailable", NOT_WRITABLE: "notWritable",
                        INCONSISTENT_NAME: "inconsistentName", GEN_ERR: "genErr"}

OPERATION_NAMES = {OP_GET: "GET", OP_GETNEXT: "GETNEXT", OP_GETNEXT_RUN: "GETNEXT_RUN", OP_SET_OTHER: "SET_OTHER", OP_RESERVE1: "RESERVE1",
                   OP_RESERVE2: "RESERVE2", OP_ACTION: "ACTION", OP_COMMIT: "COMMIT", OP_UNDO: "UNDO",
                   OP_FREE: "FREE"}

# Value-type codes (`value_type` of a RESPONSE). Only 1, 6, 8 and 9 carry
# their value in `int_value`; every other code, unknown ones included, in `data`.
VT_INTEGER, VT_OCTETS, VT_OBJECT_ID, VT_INTEGER_DATA, VT_STRING = 1, 2, 3, 4, 5
VT_COUNTER, VT_IPADDRESS, VT_GAUGE, VT_TIMETICKS = 6, 7, 8, 9
VALUE_IN_INT_FIELD = frozenset((VT_INTEGER, VT_COUNTER, VT_GAUGE, VT_TIMETICKS))

# Byte offsets, for readers of hex dumps.
OFFSETS = {"command": 0, "port": 4, "operation": 8, "oid": 12, "oid_len": 132, "int_value": 136, "data": 140,
           "data_len": 396, "value_type": 400, "reg_name": 8, "reg_port": 92, "reg_submib": 96, "reg_pid": 100, "reg_features": 104, "reg_batch_max": 108,
           "disc_submib": 8, "ack_submib": 8, "ack_port": 12, "ack_status": 16, "ack_reason": 20, "ack_features": 24,
           "ack_batch_max": 28, "ack_text": 32}

_HEAD = struct.Struct("<BB2xi")                                           # 0..7 (byte 1: padding)
_COMMON = struct.Struct("<i%dII I%dsII" % (LINK_OID_MAX, LINK_DATA_MAX))  # 8..403
_REG = struct.Struct("<%dsiiiII" % LINK_NAME_SIZE)                        # 8..111
_DISC = struct.Struct("<i")                                               # 8..11
_ACK = struct.Struct("<iiiiII%ds" % LINK_ACK_TEXT_SIZE)                   # 8..159
assert _HEAD.size == 8 and _HEAD.size + _COMMON.size == LINK_MESSAGE_SIZE
assert 8 + _REG.size == OFFSETS["reg_batch_max"] + 4


def oid_components(oid):
    """A list of components from dotted text (a leading dot is fine) or any
    sequence of integers."""
    if isinstance(oid, str):
        return [int(p) for p in oid.strip().strip(".").split(".") if p]
    return [int(c) for c in oid]


def oid_text(components):
    return "." + ".".join(str(c) for c in components)


def pack_message(command=0, port=0, operation=0, oid=(), int_value=0, data=b"", value_type=0, reg_name=None,
                 reg_port=0, reg_submib=0, reg_pid=0, disc_submib=None, oid_len=None, data_len=None, padding=0,
                 reg_features=0, reg_batch_max=0):
    """One 404-byte datagram. REGISTER (command 1 or any reg_* given) and
    DISCONNECT (command 2 or disc_submib given) use their overlays; every
    other command the common layout. `oid` is a list or dotted text;
    oid_len/data_len default to the real counts and may be given to lie;
    `padding` is byte 1 (zero on the wire; the fuzz seeds steer with it)."""
    head = _HEAD.pack(command, padding, port)
    if command == REGISTER or reg_name is not None or reg_port or reg_submib or reg_pid or reg_features:
        name = reg_name or b""
        if isinstance(name, str):
            name = name.encode()
        body = _REG.pack(name[:LINK_NAME_SIZE], reg_port, reg_submib, reg_pid, reg_features, reg_batch_max)
    elif command == DISCONNECT or disc_submib is not None:
        body = _DISC.pack(disc_submib or 0)
    else:
        comps = oid_components(oid)
        if len(comps) > LINK_OID_MAX:
            raise ValueError("at most %d OID components" % LINK_OID_MAX)
        if isinstance(data, str):
            data = data.encode()
        if len(data) > LINK_DATA_MAX:
            raise ValueError("at most %d data bytes" % LINK_DATA_MAX)
        padded = [c & 0xFFFFFFFF for c in comps] + [0] * (LINK_OID_MAX - len(comps))
        body = _COMMON.pack(operation, *padded, len(comps) if oid_len is None else oid_len & 0xFFFFFFFF,
                            int_value & 0xFFFFFFFF, data,
                            len(data) if data_len is None else data_len & 0xFFFFFFFF, value_type)
    return (head + body).ljust(LINK_MESSAGE_SIZE, b"\0")


def register_message(name, port, submib, pid, batch_max=0, features=0, register_ack=False):
    """A REGISTER as subagents send it: the name cut to 83 bytes, so its
    zero byte always fits (pack_message sends whatever it is given). With
    `batch_max` of 2 or more it announces the batch extension; `features`
    adds LINK_FEATURE_NOTIFY, LINK_FEATURE_STATUS and
    LINK_FEATURE_REGISTER_ACK (other bits are dropped); `register_ack` asks
    for a registration acknowledgement too."""
    if isinstance(name, str):
        name = name.encode()
    batch = LINK_FEATURE_BATCH if batch_max >= LINK_BATCH_MIN else 0
    features = batch | (features & (LINK_FEATURE_NOTIFY | LINK_FEATURE_STATUS | LINK_FEATURE_REGISTER_ACK))
    if register_ack:
        features |= LINK_FEATURE_REGISTER_ACK
    return pack_message(command=REGISTER, reg_name=name[:LINK_NAME_SIZE - 1], reg_port=port, reg_submib=submib,
                        reg_pid=pid, reg_features=features, reg_batch_max=batch_max if batch else 0)


def register_ack_message(submib, port, status, reason, features=0, batch_max=0, text=b""):
    """A REGISTER_ACK as the module sends it (`text` cut to 127 bytes)."""
    if isinstance(text, str):
        text = text.encode()
    body = _ACK.pack(submib, port, status, reason, features, batch_max, text[:LINK_ACK_TEXT_SIZE - 1])
    return (_HEAD.pack(REGISTER_ACK, 0, 0) + body).ljust(LINK_MESSAGE_SIZE, b"\0")


def disconnect_message(submib):
    return pack_message(command=DISCONNECT, disc_submib=submib)


def response_message(oid, value_type=VT_INTEGER, int_value=0, data=b""):
    return pack_message(command=RESPONSE, oid=oid, int_value=int_value, data=data, value_type=value_type)


EMPTY_RESPONSE = pack_message(command=RESPONSE)  # oid[0] = 0: no object there


def refusal_message(status):
    """The status extension: the empty answer refusing RESERVE1 or RESERVE2
    with the SNMP error status `status` (one of REFUSAL_STATUS_NAMES)."""
    if status not in REFUSAL_STATUS_NAMES:
        raise ValueError("%r is no status a refusal may give" % (status,))
    return pack_message(command=RESPONSE, int_value=status)


def notification_message(oid, varbinds=()):
    """The notification datagram: slot 0 names the notification (the value
    of snmpTrapOID.0, under the sender's subMIB); each of `varbinds`, a
    tuple (oid, value_type, int_value, data), becomes one SEND_TRAP slot in
    the value layout of a RESPONSE. At most LINK_NOTIFY_VARBINDS_MAX."""
    varbinds = list(varbinds)
    if len(varbinds) > LINK_NOTIFY_VARBINDS_MAX:
        raise ValueError("at most %d varbinds, not %d" % (LINK_NOTIFY_VARBINDS_MAX, len(varbinds)))
    slots = [pack_message(command=SEND_TRAP, oid=oid)]
    for vb_oid, value_type, int_value, data in varbinds:
        if value_type in VALUE_IN_INT_FIELD:
            data = b""
        else:
            int_value = 0
        slots.append(pack_message(command=SEND_TRAP, oid=vb_oid, int_value=int_value, data=data,
                                  value_type=value_type))
    return b"".join(slots)


def check_notification(raw, submib):
    """None for a notification datagram the module takes from the subagent
    of `submib`, else the reason it drops it, as its log line gives it. The
    structure and the value rules the module applies to every varbind."""
    if not raw or len(raw) % LINK_MESSAGE_SIZE:
        return "datagram of %d bytes, not whole %d-byte slots" % (len(raw), LINK_MESSAGE_SIZE)
    slots = split_slots(raw)
    if len(slots) > LINK_NOTIFY_SLOTS_MAX:
        return "more than %d slots" % LINK_NOTIFY_SLOTS_MAX
    arc = list(ENTERPRISE)
    for i, slot in enumerate(slots):
        if slot.command != SEND_TRAP:
            return "slot %d: command %d, not SEND_TRAP" % (i, slot.command)
        if not 1 <= slot.oid_len <= LINK_ANSWER_OID_MAX:
            return "slot %d: oid_len %d, not 1 to %d" % (i, slot.oid_len, LINK_ANSWER_OID_MAX)
        if i == 0:
            if slot.oid[:8] != arc + [submib & 0xFFFFFFFF] or len(slot.oid) < 9:
                return "notification OID %s not under the sender's subMIB" % ".".join(map(str, slot.oid))
            continue
        if slot.oid[:7] != arc or len(slot.oid) < 8:
            return "slot %d: OID %s not under %s" % (i, ".".join(map(str, slot.oid)), ENTERPRISE_TEXT)
        why = value_problem(slot)
        if why:
            return "slot %d: %s" % (i, why)
    return None


def value_problem(message):
    """The module's value rules (check_answer's, below) for a value in the
    RESPONSE layout: None when snmpd may be handed it, else why not."""
    if message.value_type not in VALUE_IN_INT_FIELD and message.data_len > LINK_DATA_MAX:
        return answer_verdict_reason(ANSWER_DATA_TOO_LONG, message)
    verdict = _check_value(message)
    return None if verdict == ANSWER_ACCEPTED else answer_verdict_reason(verdict, message)


def unpack_message(raw):
    """Every field of every overlay of a 404-byte datagram, as attributes:
    command, padding, port, operation, oid (the first min(oid_len, 30)
    components), oid_raw, oid_len, int_value (signed), uint_value, data
    (first min(data_len, 256) bytes), data_raw, data_len, value_type,
    reg_name, reg_port, reg_submib, reg_pid, disc_submib, raw."""
    if len(raw) != LINK_MESSAGE_SIZE:
        raise ValueError("a LinkMessage is %d bytes, got %d" % (LINK_MESSAGE_SIZE, len(raw)))
    command, padding, port = _HEAD.unpack_from(raw, 0)
    c = _COMMON.unpack_from(raw, 8)
    operation, oid_raw, oid_len = c[0], list(c[1:1 + LINK_OID_MAX]), c[1 + LINK_OID_MAX]
    uint_value, data_raw, data_len, value_type = c[2 + LINK_OID_MAX:]
    reg_name, reg_port, reg_submib, reg_pid, reg_features, reg_batch_max = _REG.unpack_from(raw, 8)
    (disc_submib,) = _DISC.unpack_from(raw, 8)
    ack_submib, ack_port, ack_status, ack_reason, ack_features, ack_batch_max, ack_text = _ACK.unpack_from(raw, 8)
    return types.SimpleNamespace(
        ack_submib=ack_submib, ack_port=ack_port, ack_status=ack_status, ack_reason=ack_reason,
        ack_features=ack_features, ack_batch_max=ack_batch_max,
        ack_text=ack_text.split(b"\0", 1)[0].decode(errors="replace"),
        command=command, padding=padding, port=port, operation=operation,
        oid=oid_raw[:min(oid_len, LINK_OID_MAX)], oid_raw=oid_raw, oid_len=oid_len,
        int_value=uint_value - (1 << 32) if uint_value & 0x80000000 else uint_value, uint_value=uint_value,
        data=data_raw[:min(data_len, LINK_DATA_MAX)], data_raw=data_raw, data_len=data_len, value_type=value_type,
        reg_name=reg_name.split(b"\0", 1)[0].decode(errors="replace"), reg_port=reg_port, reg_submib=reg_submib,
        reg_pid=reg_pid, reg_features=reg_features, reg_batch_max=reg_batch_max, disc_submib=disc_submib,
        raw=bytes(raw))


def split_slots(raw):
    """The whole 404-byte slots of a batch datagram, unpacked; a partial
    last slot is ignored."""
    return [unpack_message(raw[i:i + LINK_MESSAGE_SIZE])
            for i in range(0, len(raw) - LINK_MESSAGE_SIZE + 1, LINK_MESSAGE_SIZE)]


# Values as they travel in `data`. A write REQUEST brings INTEGER, Counter32,
# Gauge32 and TimeTicks in `int_value` with data_len 4 (and `data` zero), an
# OBJECT IDENTIFIER as 4-byte components, anything else as its raw bytes; the
# REQUEST names no type, so the reader decides by its own object's type. A
# RESPONSE's `data` goes to the host agent unchanged, so an OBJECT IDENTIFIER
# answer holds the host agent's own 8-byte components.
WRITE_INTEGER_LEN = 4
LINK_OID_COMPONENT_SIZE = 4
HOST_OID_COMPONENT_SIZE = 8
HOST_OID_VALUE_MAX = LINK_DATA_MAX // HOST_OID_COMPONENT_SIZE  # components of an OID answer


def write_value_fields(value):
    """(int_value, data, data_len) of a write REQUEST carrying `value` as the
    module encodes it: an int (INTEGER, Counter32, Gauge32, TimeTicks) in
    int_value with 4 zero bytes of data, a list or tuple of components
    (OBJECT IDENTIFIER) in link form, bytes or text as they are. `data` is
    what a receiver sees: the first data_len bytes."""
    if isinstance(value, int):
        return value & 0xFFFFFFFF, bytes(WRITE_INTEGER_LEN), WRITE_INTEGER_LEN
    if isinstance(value, (list, tuple)):
        data = struct.pack("<%dI" % len(value), *[c & 0xFFFFFFFF for c in value])
    else:
        data = value.encode() if isinstance(value, str) else bytes(value)
    return 0, data, len(data)


def decode_write_integer(int_value, data):
    """The 32-bit pattern of an integer write value (unsigned), or None when
    the fields are not an integer's: `data` (its first data_len bytes) must be
    4 zero bytes. `int_value` may be given signed or unsigned."""
    if len(data) != WRITE_INTEGER_LEN or any(data):
        return None
    return int_value & 0xFFFFFFFF


def decode_write_oid(int_value, data):
    """The components of an OBJECT IDENTIFIER write value, or None when the
    fields are not one: int_value 0 and data a whole number (at least one) of
    4-byte components."""
    if int_value != 0 or not data or len(data) % LINK_OID_COMPONENT_SIZE:
        return None
    return list(struct.unpack("<%dI" % (len(data) // LINK_OID_COMPONENT_SIZE), data))


def host_oid_value(components):
    """RESPONSE `data` for an OBJECT IDENTIFIER answer: 8 bytes a component."""
    comps = oid_components(components)
    if len(comps) > HOST_OID_VALUE_MAX:
        raise ValueError("an OID answer holds at most %d components" % HOST_OID_VALUE_MAX)
    if any(c < 0 or c > 0xFFFFFFFF for c in comps):
        raise ValueError("OID components are 0 to 4294967295")
    return struct.pack("<%dQ" % len(comps), *comps)


def is_empty_answer(message):
    return message.oid_raw[0] == 0


def compare_oids(a, b):
    """-1, 0 or 1: the order of two OIDs (lists), a proper prefix first."""
    return (a > b) - (a < b)


# -- the answer rules: a port of protocol/answer_rules.cpp, tested
# against the same table of cases (tests/unit/protocol/answer_rules.cases).
# What an answer must keep for the module to take it: its OID against the
# OID asked (per operation), and its value against what snmpd can encode.

ANSWER_SUBID_MAX = 0xFFFFFFFF  # RFC 2578 7.1.3: a sub-identifier is 32 bits
DATA_INTEGER_MAX = 8           # bytes of an INTEGER in data: the host's long
INT32_MIN, INT32_MAX = -(1 << 31), (1 << 31) - 1

# The verdicts, numbered as the C++ enum AnswerVerdict.
(ANSWER_ACCEPTED, ANSWER_OID_TOO_LONG, ANSWER_DATA_TOO_LONG, ANSWER_NOT_AFTER, ANSWER_NOT_THE_OID_ASKED,
 ANSWER_INTEGER_LENGTH, ANSWER_INTEGER_RANGE, ANSWER_IPADDRESS_LENGTH, ANSWER_OID_VALUE_LENGTH,
 ANSWER_OID_VALUE_TOO_SHORT, ANSWER_OID_VALUE_START, ANSWER_OID_VALUE_COMPONENT) = range(12)
ANSWER_VERDICT_NAMES = ("ANSWER_ACCEPTED", "ANSWER_OID_TOO_LONG", "ANSWER_DATA_TOO_LONG", "ANSWER_NOT_AFTER",
                        "ANSWER_NOT_THE_OID_ASKED", "ANSWER_INTEGER_LENGTH", "ANSWER_INTEGER_RANGE",
                        "ANSWER_IPADDRESS_LENGTH", "ANSWER_OID_VALUE_LENGTH", "ANSWER_OID_VALUE_TOO_SHORT",
                        "ANSWER_OID_VALUE_START", "ANSWER_OID_VALUE_COMPONENT")


def integer_from_data(value_type):
    """The codes whose value is an INTEGER taken from `data`: 4, 0 and every
    code outside 1 to 9."""
    return value_type == VT_INTEGER_DATA or not 1 <= value_type <= 9


def widen_data_integer(data, length):
    """The first `length` bytes (at most 8, least significant first) with sign."""
    length = min(length, DATA_INTEGER_MAX)
    return int.from_bytes(bytes(data[:length]).ljust(length, b"\0"), "little", signed=True) if length else 0


def _same_oid(a, b):
    n = a.oid_len
    return n == b.oid_len and n <= LINK_OID_MAX and a.oid_raw[:n] == b.oid_raw[:n]


def _oid_value_components(answer):
    count = min(answer.data_len, LINK_DATA_MAX) // HOST_OID_COMPONENT_SIZE
    return struct.unpack_from("<%dQ" % count, answer.data_raw)


def _check_oid_value(answer):
    if answer.data_len % HOST_OID_COMPONENT_SIZE:
        return ANSWER_OID_VALUE_LENGTH
    comps = _oid_value_components(answer)
    if len(comps) < 2:
        return ANSWER_OID_VALUE_TOO_SHORT
    first, second = comps[0], comps[1]
    # X.690 8.19.4 joins the first two as 40 * first + second.
    if first > 2 or (first < 2 and second >= 40) or (first == 2 and second > ANSWER_SUBID_MAX - 40 * 2):
        return ANSWER_OID_VALUE_START
    if any(c > ANSWER_SUBID_MAX for c in comps[2:]):
        return ANSWER_OID_VALUE_COMPONENT
    return ANSWER_ACCEPTED


def _check_value(answer):
    if integer_from_data(answer.value_type):
        if answer.data_len == 0 or answer.data_len > DATA_INTEGER_MAX:
            return ANSWER_INTEGER_LENGTH
        value = widen_data_integer(answer.data_raw, answer.data_len)
        return ANSWER_INTEGER_RANGE if not INT32_MIN <= value <= INT32_MAX else ANSWER_ACCEPTED
    if answer.value_type == VT_IPADDRESS and answer.data_len != 4:
        return ANSWER_IPADDRESS_LENGTH
    if answer.value_type == VT_OBJECT_ID:
        return _check_oid_value(answer)
    return ANSWER_ACCEPTED


def check_answer(question, answer):
    """The verdict on `answer` (an unpacked RESPONSE) to `question` (the
    unpacked REQUEST; its operation says what to check)."""
    read = question.operation in (OP_GET, OP_GETNEXT)
    if read and answer.oid_len > LINK_ANSWER_OID_MAX:
        return ANSWER_OID_TOO_LONG
    if answer.oid_raw[0] == 0:
        return ANSWER_ACCEPTED  # empty: no object (read), the phase's own status (write)
    if not read:
        return ANSWER_ACCEPTED if _same_oid(answer, question) else ANSWER_NOT_THE_OID_ASKED
    if answer.value_type not in VALUE_IN_INT_FIELD and answer.data_len > LINK_DATA_MAX:
        return ANSWER_DATA_TOO_LONG
    if question.operation == OP_GETNEXT:
        # RFC 3416 4.2.2: the next object follows the one asked for.
        if compare_oids(answer.oid_raw[:answer.oid_len], question.oid_raw[:min(question.oid_len, LINK_OID_MAX)]) <= 0:
            return ANSWER_NOT_AFTER
    elif not _same_oid(answer, question):
        return ANSWER_NOT_THE_OID_ASKED  # RFC 3416 4.2.1
    return _check_value(answer)


def answer_verdict_reason(verdict, answer):
    """The reason for a refusal, as the module's lines give it."""
    if verdict == ANSWER_ACCEPTED:
        return "accepted"
    if verdict == ANSWER_OID_TOO_LONG:
        return "oid_len %d above %d" % (answer.oid_len, LINK_ANSWER_OID_MAX)
    if verdict == ANSWER_DATA_TOO_LONG:
        return "data_len %d above %d" % (answer.data_len, LINK_DATA_MAX)
    if verdict == ANSWER_NOT_AFTER:
        return "not after the OID asked"
    if verdict == ANSWER_NOT_THE_OID_ASKED:
        return "not the OID asked"
    if verdict == ANSWER_INTEGER_LENGTH:
        return "INTEGER of %d bytes, not 1 to %d" % (answer.data_len, DATA_INTEGER_MAX)
    if verdict == ANSWER_INTEGER_RANGE:
        return "INTEGER %d outside Integer32" % widen_data_integer(answer.data_raw, answer.data_len)
    if verdict == ANSWER_IPADDRESS_LENGTH:
        return "IpAddress of %d bytes, not 4" % answer.data_len
    if verdict == ANSWER_OID_VALUE_LENGTH:
        return "OBJECT IDENTIFIER of %d bytes, not whole components" % answer.data_len
    if verdict == ANSWER_OID_VALUE_TOO_SHORT:
        return "OBJECT IDENTIFIER of %d components, fewer than 2" % (answer.data_len // HOST_OID_COMPONENT_SIZE)
    comps = _oid_value_components(answer)
    if verdict == ANSWER_OID_VALUE_START:
        return "OBJECT IDENTIFIER starting %d.%d" % (comps[0], comps[1])
    if verdict == ANSWER_OID_VALUE_COMPONENT:
        return "OBJECT IDENTIFIER component %d above 32 bits" % next(c for c in comps[2:] if c > ANSWER_SUBID_MAX)
    return "refusal %d" % verdict
