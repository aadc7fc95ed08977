// The incoming dispatch: the one place a received datagram is acted on,
// whether it came through the select-loop callback or a waiting exchange.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>

#include <cstring>

#include "link/dispatch.h"
#include "protocol/link_batch.h"
#include "protocol/link_codec.h"
#include "protocol/value_types.h"
#include "trace/dumps.h"
#include "link/holdoff.h"
#include "link/inflight.h"
#include "link/link_result.h"
#include "link/subagent_address.h"
#include "link/notification.h"
#include "link/peer_admission.h"
#include "link/peer_check.h"
#include "link/subagent_socket.h"
#include "link/subagent_table.h"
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

// The answer's slots into the waiting exchange's room: the first as decoded,
// then every further whole slot that fits.
void TakeAnswer(const LinkMessage &first, const uint8_t *bytes, size_t length, LinkWait *wait) {
    wait->slots[0] = first;
    wait->received = 1 + CopyFollowingSlots(bytes, length, wait->slots + 1, wait->capacity - 1);
}

// A registered entry listens on `port`.
bool RegisteredPort(int port) { return FindSubagentOnPort(port) != nullptr; }

}  // namespace

int DispatchDatagram(const uint8_t *bytes, ssize_t length, const sockaddr_in *from, LinkWait *wait) {
    if (from) {
        if (!CheckPeer(from)) return -1;
    }

    // Bytes a short datagram did not bring read as zero, the value a sender
    // gives unused fields anyway; a longer one is seen as its first 404 bytes.
    // The problems the decode names are left to the readers of each field:
    // the answer check names an oversized count, the table a name without
    // its zero byte.
    const size_t received = length > 0 ? static_cast<size_t>(length) : 0;
    LinkMessage msg;
    DecodeLinkMessage(bytes, received, &msg);

    switch (msg.command) {
    case REGISTER:
        // A refused REGISTER is no sign of life of the subagent it names.
        if (!AdmitRegister(&msg, from)) return -1;
        EndHoldoffForRegister(static_cast<uint16_t>(msg.reg_port), msg.reg_submib);
        return REGISTER;
    case DISCONNECT:
        if (!AdmitDisconnect(&msg, from)) return -1;
        return DISCONNECT;
    case RESPONSE: {
        // A delegated exchange on the sender's port, when it is not the one
        // waiting here, takes its answer.
        InflightExchange *delegated = nullptr;
        if (from && (!wait || wait->to.sin_port != from->sin_port)) delegated = SentOnPort(ntohs(from->sin_port));
        if (delegated) {
            sockaddr_in asked = SubagentAddress(delegated->port);
            if (!AcceptResponse(from, &asked)) return -1;
            if (DebugOn(DBG_PEER)) TraceResponse(&msg);
            if (InflightSlots *slots = delegated->slots) {
                slots->answers[0] = msg;
                slots->received = 1 + CopyFollowingSlots(bytes, received, slots->answers + 1, slots->capacity - 1);
            }
            EndInflight(delegated, IsEmptyAnswer(msg) ? LINK_EMPTY : LINK_ANSWERED, &msg);
            return wait ? -1 : RESPONSE;
        }
        // Only the exchange waiting on the sender's port takes an answer.
        if (!AcceptResponse(from, wait ? &wait->to : nullptr)) return -1;
        if (DebugOn(DBG_PEER)) TraceResponse(&msg);
        TakeAnswer(msg, bytes, received, wait);
        return RESPONSE;
    }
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

int AcceptResponse(const sockaddr_in *from, const sockaddr_in *awaited) {
    if (from && awaited && from->sin_port == awaited->sin_port &&
        PeerAllowed(awaited->sin_addr.s_addr, from)) {
        // From where the question went, but only the registered socket's
        // word is taken; another's ends the entries there (and so the wait).
        return SubagentAnswerSocketHeld(from) ? 1 : 0;
    }
    int port = from ? ntohs(from->sin_port) : 0;
    // A registered subagent's RESPONSE that nobody waits for is its late
    // answer, or its answer to a clean-up phase sent without a wait: the
    // hold-off line has already said that it was slow, and it is harmless
    // now, so it is dropped without a line.
    if (from && RegisteredPort(port)) {
        if (DebugOn(DBG_PEER)) TracePrintf("zubX: late RESPONSE from port %d dropped\n", port);
        return 0;
    }
    char text[INET_ADDRSTRLEN] = "?";
    if (from) inet_ntop(AF_INET, &from->sin_addr, text, sizeof text);
    if (awaited)
        PeerLog(PEER_LOG_STRAY_RESPONSE, LOG_NOTICE,
                "zubX: dropped RESPONSE from %s:%d: the waiting exchange asked port %d\n", text, port,
                ntohs(awaited->sin_port));
    else
        PeerLog(PEER_LOG_STRAY_RESPONSE, LOG_NOTICE,
                "zubX: dropped RESPONSE from %s:%d: no exchange waits for it\n", text, port);
    return 0;
}
