// The registration acknowledgement's builder and reason names.
#include "protocol/link_register_ack.h"

#include <cstring>

// Builds the answer to a REGISTER and puts its reason codes into words. The message is zeroed
// first, so fields not set stay zero. Status and reason are stored as given, without a check that
// they agree.
LinkMessage MakeRegisterAck(int32_t submib, int32_t port, int32_t status, int32_t reason, uint32_t features,
                            uint32_t batchMax, const char *text) {
    LinkMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.command = REGISTER_ACK;
    msg.ack_submib = submib;
    msg.ack_port = port;
    msg.ack_status = status;
    msg.ack_reason = reason;
    msg.ack_features = features;
    msg.ack_batch_max = batchMax;
    // Stopping one byte short leaves a zero from the memset as terminator: a 200-character text
    // keeps 127. A null text leaves the field empty.
    if (text != nullptr) memcpy(msg.ack_text, text, strnlen(text, LINK_ACK_TEXT_SIZE - 1));
    return msg;
}

const char *LinkAckReasonName(int32_t reason) {
    switch (reason) {
        case LINK_ACK_REASON_NONE: return "accepted";
        case LINK_ACK_REASON_USER: return "user not allowed";
        case LINK_ACK_REASON_SUBMIB: return "subMIB not allowed for this user";
        case LINK_ACK_REASON_PORT: return "not a subagent port";
        case LINK_ACK_REASON_TABLE_FULL: return "table full";
        case LINK_ACK_REASON_HELD: return "held by another entry";
        case LINK_ACK_REASON_OWNER_UNKNOWN: return "owner unknown";
    }
    return "unknown reason";
}
