// Sending datagrams to subagents, waiting for the answer, and taking in the
// datagrams that arrive unasked on the link socket.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>

#include "common/export.h"
#include "link/protocol/link_message.h"

// The longest a waited exchange keeps snmpd's only thread blocked (the
// request's wait budget, link/pdu_budget.h, may cut it shorter). Net-SNMP
// managers default to a 1 s timeout with 5 retries, so an agent that gives up
// on a subagent within 0.5 s still answers (noSuchInstance, noSuchObject or an
// error status) before the manager's first retry.
constexpr int LINK_WAIT_MS = 500;
// After a waited exchange to a port got no answer (within the bound or the
// request's budget), further waited exchanges to that port fail at once for
// this long.
constexpr int LINK_HOLDOFF_MS = 500;
// Datagrams already queued on the link socket that a waited exchange takes in
// (and dispatches) before it sends; a bound, so a flood cannot hold it.
constexpr int LINK_DRAIN_MAX = 1024;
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

// Where a waiting exchange takes its answer: the address and port its
// REQUEST went to, and room for the answer's slots (one in the base format;
// a batch answer holds several whole 404-byte slots).
struct LinkWait {
    sockaddr_in to;
    LinkMessage *slots;
    uint32_t capacity;  // slots there is room for, at least 1
    uint32_t received;  // slots of the answer taken; 0 until it arrives
};

// Where datagrams to a subagent on `port` go: the interface address at that port.
sockaddr_in SubagentAddress(int32_t port);

// Sends `request` to its subagent (up to 5 attempts) and waits for the
// RESPONSE from the port it went to, for LINK_WAIT_MS at most and no longer
// than the budget left to the request named with NamePduForExchange. A
// request whose budget is spent, or a port held off, fails at once and
// nothing is sent. The answer lands in `answer`, whose `command` is 0
// unless it arrived.
LinkResult ExchangeRequest(const LinkMessage *request, LinkMessage *answer);

// The same for an answer of up to `capacity` slots (a batch request of
// `request_bytes` bytes); `*received` gets the whole slots that came.
LinkResult ExchangeDatagram(const void *request, size_t request_bytes, int32_t port, LinkMessage *slots,
                            uint32_t capacity, uint32_t *received);

// Sends `msg` (up to 5 attempts); with `wait` set, as ExchangeRequest with
// the answer in `answer`. Returns 1 when sent (and, with wait, the answer
// arrived), else 0.
int SendCommand(const LinkMessage *msg, int wait, LinkMessage *answer = nullptr);


// The RESPONSE path of the dispatch: 1 when a RESPONSE from `from` answers
// the exchange waiting on `awaited` (its port, and its address or, for the
// interface address 0.0.0.0, any 127/8 one); else the RESPONSE is dropped
// here, with a rate-limited notice unless it is a registered subagent's
// late answer.
int AcceptResponse(const sockaddr_in *from, const sockaddr_in *awaited);

// Forgets every hold-off and the request budget (a new load starts afresh).
void ResetLinkExchange();

ZUBX_EXPORT void ReceiveUDPRequests(int fd, void *context);
