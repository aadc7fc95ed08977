// The notification extension of the link: a datagram of 1 to 32 SEND_TRAP
// slots from a subagent that announced LINK_FEATURE_NOTIFY. Slot 0 names the
// notification (its oid is snmpTrapOID.0's value, under the sender's
// subMIB); every further slot is one varbind in the value layout of a
// RESPONSE, its OID under the enterprise arc. Only the layout and its checks;
// what the module does with a notification is link/notification.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/link_message.h"
#include "protocol/link_names.h"
#include "protocol/answer_rules.h"

// Slots in one notification datagram: the notification's own and 31 varbinds.
constexpr uint32_t LINK_NOTIFY_SLOTS_MAX = 32;
constexpr uint32_t LINK_NOTIFY_VARBINDS_MAX = LINK_NOTIFY_SLOTS_MAX - 1;
constexpr size_t LINK_NOTIFY_BYTES_MAX = static_cast<size_t>(LINK_MESSAGE_SIZE) * LINK_NOTIFY_SLOTS_MAX;
// What a receiver must take in of any datagram so that a notification comes
// whole and one of too many slots is seen as such: one slot more.
constexpr size_t LINK_NOTIFY_RECEIVE_BYTES = LINK_NOTIFY_BYTES_MAX + LINK_MESSAGE_SIZE;

// A decoded notification: `count` slots, slot 0 the notification's OID.
struct LinkNotification {
    uint32_t count;
    LinkMessage slots[LINK_NOTIFY_SLOTS_MAX];
};

enum LinkNotifyVerdict : int {
    LINK_NOTIFY_OK,
    LINK_NOTIFY_PARTIAL_SLOT,      // not a whole number of 404-byte slots
    LINK_NOTIFY_TOO_MANY_SLOTS,    // more than LINK_NOTIFY_SLOTS_MAX slots
    LINK_NOTIFY_NOT_SEND_TRAP,     // a slot whose command is not SEND_TRAP
    LINK_NOTIFY_OID_LENGTH,        // an oid_len of 0 or above LINK_ANSWER_OID_MAX
    LINK_NOTIFY_NOT_UNDER_SUBMIB,  // slot 0 not under the sender's subMIB
    LINK_NOTIFY_NOT_UNDER_ARC,     // a varbind not under the enterprise arc
    LINK_NOTIFY_VALUE,             // a varbind's value breaks the value rules
};

// What CheckNotification found: the verdict, the slot it concerns and, for
// LINK_NOTIFY_VALUE, the value rule broken.
struct LinkNotifyProblem {
    LinkNotifyVerdict verdict;
    uint32_t slot;
    uint32_t slots;  // slots in the datagram (whole ones)
    AnswerVerdict value;
};

// A SEND_TRAP of the base format: one slot at most, every byte after the
// command zero. The module only logs it.
bool IsBaseSendTrap(const uint8_t *bytes, size_t length);

// Checks a received notification datagram of `length` bytes from the
// subagent of `submib` and, when sound, copies its slots into `out`. Every
// slot is checked before any is used; each varbind's value by the value
// rules (CheckAnswerValue).
LinkNotifyProblem CheckNotification(const uint8_t *bytes, size_t length, int32_t submib,
                                    LinkNotification *out);
// The reason for a refused notification, e.g. "slot 2: IpAddress of 3
// bytes, not 4", into `out` (zero-terminated); returns `out`.
const char *FormatNotifyProblem(char *out, size_t size, const LinkNotifyProblem &problem,
                                const uint8_t *bytes, size_t length);

// Builders: every byte zero but the fields named.
// Slot 0: the notification's OID.
LinkMessage MakeNotificationSlot(const uint32_t *oid, uint32_t oid_len);
// A varbind slot: `oid` and the value in the RESPONSE value layout
// (int_value for value types 1, 6, 8, 9; data otherwise, at most 256 bytes).
LinkMessage MakeVarbindSlot(const uint32_t *oid, uint32_t oid_len, uint32_t value_type, int32_t int_value,
                            const uint8_t *data, uint32_t data_len);
// The datagram: slot 0, then `count` varbind slots, into `out` (room for
// LINK_NOTIFY_BYTES_MAX bytes). Returns its length, 0 when `count` is above
// LINK_NOTIFY_VARBINDS_MAX.
size_t EncodeNotification(const LinkMessage &head, const LinkMessage *varbinds, size_t count, uint8_t *out);

// A REGISTER offering the extensions in `features` (LINK_FEATURE_* bits).
// The batch bit counts only with a `batch_max` of LINK_BATCH_MIN or more;
// with no bit left it is MakeRegister's, byte for byte.
LinkMessage MakeFeatureRegister(const char *name, int32_t port, int32_t submib, int32_t pid,
                                uint32_t features, uint32_t batch_max);

// The status extension: an empty answer refusing a write phase with the SNMP
// error status `status` (LinkRefusalStatusAllowed) in `int_value`.
LinkMessage MakeRefusal(int32_t status);
