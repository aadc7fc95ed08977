// The notification datagram: its checks and its builders.
#include "protocol/link_notify.h"

#include <cstdio>
#include <cstring>

#include "protocol/link_batch.h"
#include "protocol/link_codec.h"
#include "protocol/link_oid.h"
#include "protocol/value_types.h"

namespace {

// The length test comes first, so the arc alone, with no component after it, does not count as
// under it, and the components compared are ones that the slot's own oid_len claims.
bool UnderArc(const LinkMessage &slot) {
    if (slot.oid_len <= static_cast<uint32_t>(LINK_ENTERPRISE_LEN)) return false;
    return memcmp(slot.oid, LINK_ENTERPRISE, sizeof LINK_ENTERPRISE) == 0;
}

// Strictly under 1.3.6.1.4.1.749.<submib>: the arc, the subMIB and at least
// one component more, so a notification names something of its own.
bool UnderSubMIB(const LinkMessage &slot, int32_t submib) {
    return UnderArc(slot) && slot.oid_len > static_cast<uint32_t>(LINK_SUBMIB_INDEX + 1) &&
           slot.oid[LINK_SUBMIB_INDEX] == static_cast<uint32_t>(submib);
}

// Verdicts other than LINK_NOTIFY_VALUE leave `value` at its default, so ANSWER_ACCEPTED there
// means that no value rule is at issue.
LinkNotifyProblem Problem(LinkNotifyVerdict verdict, uint32_t slot, uint32_t slots,
                          AnswerVerdict value = ANSWER_ACCEPTED) {
    return LinkNotifyProblem{verdict, slot, slots, value};
}

}  // namespace

// Byte 0, the command, is not looked at, so a true result says nothing about it. A datagram
// shorter than a slot passes too if its bytes after the first are zero; two slots (808 bytes) do
// not.
bool IsBaseSendTrap(const uint8_t *bytes, size_t length) {
    if (length > static_cast<size_t>(LINK_MESSAGE_SIZE)) return false;
    for (size_t i = 1; i < length; i++)
        if (bytes[i] != 0) return false;
    return true;
}

LinkNotifyProblem CheckNotification(const uint8_t *bytes, size_t length, int32_t submib,
                                    LinkNotification *out) {
    const uint32_t slots = static_cast<uint32_t>(LinkSlotCount(length));
    // Cleared before any check, so a refusal leaves a count of 0 even where slots were already
    // copied into `out`; the count, not the slots' contents, tells whether there is something to
    // use.
    out->count = 0;
    // Length 0 needs its own test because 0 % 404 is 0 and would pass as whole slots. A datagram
    // of 1000 bytes leaves a remainder of 192 and is refused.
    if (length == 0 || length % LINK_MESSAGE_SIZE != 0) return Problem(LINK_NOTIFY_PARTIAL_SLOT, 0, slots);
    // Must stay ahead of the loop, which copies into the fixed array of 32 slots in `out`.
    if (slots > LINK_NOTIFY_SLOTS_MAX) return Problem(LINK_NOTIFY_TOO_MANY_SLOTS, 0, slots);
    for (uint32_t i = 0; i < slots; i++) {
        LinkMessage &slot = out->slots[i];
        // Copied rather than cast, since a byte buffer need not be aligned for a LinkMessage. The
        // checks below read this copy.
        memcpy(&slot, bytes + static_cast<size_t>(i) * LINK_MESSAGE_SIZE, LINK_MESSAGE_SIZE);
        if (slot.command != SEND_TRAP) return Problem(LINK_NOTIFY_NOT_SEND_TRAP, i, slots);
        // The answers' limit: one short of the field, as snmpd is handed them.
        if (slot.oid_len == 0 || slot.oid_len > LINK_ANSWER_OID_MAX)
            return Problem(LINK_NOTIFY_OID_LENGTH, i, slots);
        // Slot 0 only names the notification, so it must lie under the sender's own subMIB and its
        // value fields go unchecked. Varbinds may lie anywhere under the arc, another subMIB
        // included.
        if (i == 0) {
            if (!UnderSubMIB(slot, submib)) return Problem(LINK_NOTIFY_NOT_UNDER_SUBMIB, i, slots);
            continue;
        }
        if (!UnderArc(slot)) return Problem(LINK_NOTIFY_NOT_UNDER_ARC, i, slots);
        const AnswerVerdict value = CheckAnswerValue(&slot);
        if (value != ANSWER_ACCEPTED) return Problem(LINK_NOTIFY_VALUE, i, slots, value);
    }
    out->count = slots;
    return Problem(LINK_NOTIFY_OK, 0, slots);
}

// Works from the raw datagram, so `bytes` and `length` must be those given to the check that
// produced `problem`.
const char *FormatNotifyProblem(char *out, size_t size, const LinkNotifyProblem &problem,
                                const uint8_t *bytes, size_t length) {
    LinkMessage slot;
    memset(&slot, 0, sizeof slot);
    const size_t at = static_cast<size_t>(problem.slot) * LINK_MESSAGE_SIZE;
    // A slot that is not whole in the datagram stays all zero: with 10 bytes, slot 0 would end at
    // 404 and is not read.
    if (at + LINK_MESSAGE_SIZE <= length) memcpy(&slot, bytes + at, LINK_MESSAGE_SIZE);
    char oid[LINK_OID_TEXT_SIZE];
    // Runs for every verdict, also where oid_len was never checked or was found bad, hence the
    // variant that caps the count at the field's size.
    FormatLinkOidField(oid, slot.oid, slot.oid_len);
    char value[96];
    switch (problem.verdict) {
        case LINK_NOTIFY_OK:
            snprintf(out, size, "no problem");
            break;
        case LINK_NOTIFY_PARTIAL_SLOT:
            snprintf(out, size, "datagram of %zu bytes, not whole %d-byte slots", length, LINK_MESSAGE_SIZE);
            break;
        case LINK_NOTIFY_TOO_MANY_SLOTS:
            snprintf(out, size, "more than %u slots", LINK_NOTIFY_SLOTS_MAX);
            break;
        case LINK_NOTIFY_NOT_SEND_TRAP:
            snprintf(out, size, "slot %u: command %u, not SEND_TRAP", problem.slot, slot.command);
            break;
        case LINK_NOTIFY_OID_LENGTH:
            snprintf(out, size, "slot %u: oid_len %u, not 1 to %u", problem.slot, slot.oid_len,
                     LINK_ANSWER_OID_MAX);
            break;
        case LINK_NOTIFY_NOT_UNDER_SUBMIB:
            snprintf(out, size, "notification OID %s not under the sender's subMIB", oid);
            break;
        case LINK_NOTIFY_NOT_UNDER_ARC:
            snprintf(out, size, "slot %u: OID %s not under %s", problem.slot, oid, LINK_ENTERPRISE_TEXT);
            break;
        case LINK_NOTIFY_VALUE:
            snprintf(out, size, "slot %u: %s", problem.slot,
                     AnswerVerdictReason(value, sizeof value, problem.value, &slot));
            break;
    }
    return out;
}

LinkMessage MakeNotificationSlot(const uint32_t *oid, uint32_t oid_len) {
    // The common layout, as a RESPONSE builds it, under another command.
    LinkMessage msg = MakeResponse(oid, oid_len);
    msg.command = SEND_TRAP;
    return msg;
}

// The value type decides which arguments count: for an integer type `data` and `data_len` are
// ignored, for the others `int_value` is.
LinkMessage MakeVarbindSlot(const uint32_t *oid, uint32_t oid_len, uint32_t value_type, int32_t int_value,
                            const uint8_t *data, uint32_t data_len) {
    LinkMessage msg = MakeNotificationSlot(oid, oid_len);
    msg.value_type = value_type;
    if (ValueInIntField(value_type)) {
        msg.int_value = int_value;
        return msg;
    }
    // Longer data is cut without notice: 300 bytes become 256.
    if (data_len > static_cast<uint32_t>(LINK_DATA_MAX)) data_len = LINK_DATA_MAX;
    // Lets a caller pass a null `data` with length 0, which memcpy does not permit even for zero
    // bytes.
    if (data_len > 0) memcpy(msg.data, data, data_len);
    msg.data_len = data_len;
    return msg;
}

// A count that is too high returns before `out` is touched. Three varbinds give 4 * 404 = 1616
// bytes; none gives 404. Slots go in as they are, without the checks of CheckNotification.
size_t EncodeNotification(const LinkMessage &head, const LinkMessage *varbinds, size_t count, uint8_t *out) {
    if (count > LINK_NOTIFY_VARBINDS_MAX) return 0;
    memcpy(out, &head, LINK_MESSAGE_SIZE);
    for (size_t i = 0; i < count; i++)
        memcpy(out + (i + 1) * LINK_MESSAGE_SIZE, &varbinds[i], LINK_MESSAGE_SIZE);
    return (count + 1) * LINK_MESSAGE_SIZE;
}

// The mask drops a batch bit passed in `features`, so that offer depends on `batch_max` alone;
// undefined bits are dropped as well.
LinkMessage MakeFeatureRegister(const char *name, int32_t port, int32_t submib, int32_t pid,
                                uint32_t features, uint32_t batch_max) {
    LinkMessage msg = MakeBatchRegister(name, port, submib, pid, batch_max);
    // Only the extensions defined; the batch bit as MakeBatchRegister set it.
    msg.reg_features |= features & (LINK_FEATURE_NOTIFY | LINK_FEATURE_STATUS | LINK_FEATURE_REGISTER_ACK);
    return msg;
}

// `status` is stored unchecked, so the caller must pick one that may be sent.
LinkMessage MakeRefusal(int32_t status) {
    LinkMessage msg = MakeEmptyResponse();
    msg.int_value = status;
    return msg;
}
