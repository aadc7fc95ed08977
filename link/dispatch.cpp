// The incoming dispatch: the one place a received datagram is acted on,
// whether it came through the select-loop callback or a waiting exchange.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>

#include <cstring>

#include "link/dispatch.h"
#include "link/protocol/value_types.h"
#include "trace/dumps.h"
#include "link/exchange.h"
#include "link/holdoff.h"
#include "link/notification.h"
#include "link/peer_admission.h"
#include "link/peer_check.h"
#include "trace/debug_trace.h"
#include "trace/peer_log.h"

namespace {

void TraceResponse(const LinkMessage *msg) {
    TraceWrite("response:\n");
    if (ValueInIntField(msg->value_type)) {
        TracePrintf("%d\n", msg->int_value);
        return;
    }
    // A data_len above the field dumps the field, never past it.
    uint32_t len = msg->data_len < LINK_DATA_MAX ? msg->data_len : LINK_DATA_MAX;
    dump_hex(msg->data, len);
}

// The answer's slots into the waiting exchange's room: the first as read
// above (a short datagram zero-padded), then every further whole slot that
// fits; a partial last slot is no slot.
void TakeAnswer(const uint8_t *bytes, ssize_t length, const LinkMessage *first, LinkWait *wait) {
    memcpy(&wait->slots[0], first, sizeof *first);
    uint32_t whole = length > 0 ? static_cast<uint32_t>(length / LINK_MESSAGE_SIZE) : 0;
    uint32_t count = whole > wait->capacity ? wait->capacity : whole;
    for (uint32_t i = 1; i < count; i++)
        memcpy(&wait->slots[i], bytes + static_cast<size_t>(i) * LINK_MESSAGE_SIZE, LINK_MESSAGE_SIZE);
    wait->received = count > 1 ? count : 1;
}

}  // namespace

int DispatchDatagram(const uint8_t *bytes, ssize_t length, const sockaddr_in *from, LinkWait *wait) {
    if (from) {
        if (!CheckPeer(from)) return -1;
    }

    // Bytes a short datagram did not bring read as zero, the value a sender
    // gives unused fields anyway; a longer one is seen as its first 404 bytes.
    LinkMessage msg;
    memset(&msg, 0, sizeof msg);
    if (length > 0) memcpy(&msg, bytes, length < LINK_MESSAGE_SIZE ? length : LINK_MESSAGE_SIZE);

    switch (msg.command) {
    case REGISTER:
        // A refused REGISTER is no sign of life of the subagent it names.
        if (!AdmitRegister(&msg, from)) return -1;
        EndHoldoffForRegister(static_cast<uint16_t>(msg.reg_port), msg.reg_submib);
        return REGISTER;
    case DISCONNECT:
        if (!AdmitDisconnect(&msg, from)) return -1;
        return DISCONNECT;
    case RESPONSE:
        // Only the exchange waiting on the sender's port takes an answer.
        if (!AcceptResponse(from, wait ? &wait->to : nullptr)) return -1;
        if (DebugOn(DBG_PEER)) TraceResponse(&msg);
        TakeAnswer(bytes, length, &msg, wait);
        return RESPONSE;
    case SEND_TRAP:
        // A base-format one is only logged there, as it always was.
        HandleSendTrap(bytes, length, from);
        return SEND_TRAP;
    default:
        PeerLog(PEER_LOG_UNKNOWN_COMMAND, LOG_ERR, "zubX: !!recvfrom Command=%d unrecognized\n", msg.command);
        if (DebugOn(DBG_PEER)) TracePrintf("zubX: !!recvfrom Command=%d unrecognized\n", msg.command);
        return -1;
    }
}
