// Sending datagrams to subagents, waiting for the answer, and taking in the
// datagrams that arrive unasked on the link socket.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>

#include "common/export.h"
#include "link/link_state.h"  // LinkPduKey
#include "link/pdu_budget.h"  // LinkWaitMs(), the bound of each wait
#include "protocol/link_message.h"

// Datagrams already queued on the link socket that a waited exchange takes in
// (and dispatches) before it sends; a bound, so a flood cannot hold it.
constexpr int LINK_DRAIN_MAX = 1024;
// Datagrams the select-loop callback takes in per wake-up.
constexpr int LINK_CALLBACK_MAX = 64;
// How long a waited exchange first takes the answer without sleeping. A
// subagent on the same host answers one 404-byte question in about 25 us;
// taking that answer at once spares snmpd a sleep and a wake-up in poll().
// The cost is at most this much CPU per exchange when the answer is slower.
constexpr int LINK_BUSY_POLL_US = 50;

// What one exchange came to. The relays add LINK_REFUSED for an answer that
// arrived but fails the check against its question (relay/answer_check).
enum LinkResult {
    LINK_ANSWERED,   // the asked port's RESPONSE names an object
    LINK_EMPTY,      // ... names none (oid[0] = 0): no object there, or a refusal
    LINK_NO_ANSWER,  // not sent, or no RESPONSE within the wait; the budget spent
    LINK_HELD_OFF,   // the port is held off: nothing sent
    LINK_REFUSED,    // an answer that its question does not accept
};

// Sends `request` to its subagent (up to 5 attempts) and waits for the
// RESPONSE from the port it went to, for LinkWaitMs() or what that port has left of the budget of the
// SNMP request `budget` (null: a request of its own) if less, charged to it; time spent on unasked
// datagrams meanwhile is not charged and lengthens the wait, by one more LinkWaitMs() at most. A port
// whose budget is spent, or one held off, fails at once and nothing is sent. The answer
// lands in `answer`, whose `command` is 0 unless it arrived.
LinkResult ExchangeRequest(const LinkPduKey *budget, const LinkMessage *request, LinkMessage *answer);

// The same for an answer of up to `capacity` slots (a batch request of
// `request_bytes` bytes); `*received` gets the whole slots that came.
LinkResult ExchangeDatagram(const LinkPduKey *budget, const void *request, size_t request_bytes, int32_t port,
                            LinkMessage *slots, uint32_t capacity, uint32_t *received);

// Sends `msg` to its subagent without waiting for an answer (up to 5
// attempts). Returns 1 when sent, else 0.
int SendCommand(const LinkMessage *msg);

ZUBX_EXPORT void ReceiveUDPRequests(int fd, void *context);
