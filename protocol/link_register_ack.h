// The registration acknowledgement, a negotiated extension: a subagent that
// sets LINK_FEATURE_REGISTER_ACK in its REGISTER gets one REGISTER_ACK back
// for each REGISTER, saying whether the module took it and, if not, why.
// Read this first: the acknowledgement goes to the address and port the
// REGISTER came from, and a subagent that does not set the bit sees nothing
// new (the base format has no answer to a REGISTER).
#pragma once

#include <cstdint>

#include "protocol/link_message.h"

// `ack_status`.
constexpr int32_t LINK_ACK_ACCEPTED = 0;
constexpr int32_t LINK_ACK_REFUSED = 1;

// `ack_reason` of a refusal. Receivers take an unknown code as a refusal for
// a reason they do not know, and show `ack_text`.
enum LinkAckReason : int32_t {
    LINK_ACK_REASON_NONE = 0,              // accepted
    LINK_ACK_REASON_USER = 1,              // the sending socket's user is not in zubXPeerUsers
    LINK_ACK_REASON_SUBMIB = 2,            // the user may not register this subMIB
    LINK_ACK_REASON_PORT = 3,              // reg_port is not a subagent port
    LINK_ACK_REASON_TABLE_FULL = 4,        // the subagent table is full
    LINK_ACK_REASON_HELD = 5,              // another entry (root's or snmpd's user's) holds the subMIB
    LINK_ACK_REASON_OWNER_UNKNOWN = 6,     // the sending socket's owner cannot be found
};
constexpr int32_t LINK_ACK_REASON_LAST = LINK_ACK_REASON_OWNER_UNKNOWN;

// Every byte zero but the fields named; `text` is cut to 127 bytes.
LinkMessage MakeRegisterAck(int32_t submib, int32_t port, int32_t status, int32_t reason, uint32_t features,
                            uint32_t batchMax, const char *text);

// The reason's name as docs/link.md gives it ("user not allowed", ...), or
// "unknown reason" for a code outside the table.
const char *LinkAckReasonName(int32_t reason);
