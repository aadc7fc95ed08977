// Sending datagrams to subagents, waiting for the answer, and taking in the
// datagrams that arrive unasked on the link socket.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>

#include "common/export.h"
#include "link/link_state.h"  // LinkPduKey
#include "link/pdu_budget.h"  // LinkWaitMs(), the bound of each wait
#include "link/link_result.h"
#include "protocol/link_message.h"
#include "protocol/link_notify.h"  // LINK_NOTIFY_RECEIVE_BYTES

// Datagrams already queued on the link socket that a waited exchange takes in
// (and dispatches) before it sends; a bound, so a flood cannot hold it.
constexpr int LINK_DRAIN_MAX = 1024;
// Room for every datagram the link socket takes in, wherever it arrives: a
// batch answer (a delegated one may come during any wait) or a notification,
// whole.
constexpr size_t LINK_RECEIVE_BYTES =
    LINK_BATCH_BYTES_MAX > LINK_NOTIFY_RECEIVE_BYTES ? LINK_BATCH_BYTES_MAX : LINK_NOTIFY_RECEIVE_BYTES;
// Datagrams the select-loop callback takes in per wake-up.
constexpr int LINK_CALLBACK_MAX = 64;
// How long a waited exchange first takes the answer without sleeping. A
// subagent on the same host answers one 404-byte question in about 25 us;
// taking that answer at once spares snmpd a sleep and a wake-up in poll().
// The cost is at most this much CPU per exchange when the answer is slower.
constexpr int LINK_BUSY_POLL_US = 50;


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

// A GET's exchange that snmpd need not wait for. Sends `request` (or
// queues it behind its subagent's unanswered exchange, or joins the same
// question already asked), takes the answer for LINK_BUSY_POLL_US at most,
// and returns its result as ExchangeRequest would; else LINK_PENDING with
// `*pending` naming the exchange, whose outcome the relays take once it
// ended (link/inflight.h: FindInflight, ReleaseInflightWaiter). A question
// already answered there is answered from its record.
LinkResult StartExchange(const LinkPduKey *budget, const LinkMessage *request, LinkMessage *answer,
                         uint32_t *pending);
// The same for a batch of `count` slots (to requests[0].port) or a run,
// whose answer may bring up to `capacity` slots; `*received` gets the slots
// that came (of an answer taken now or from an ended record's).
LinkResult StartSlotsExchange(const LinkPduKey *budget, const LinkMessage *requests, uint32_t count,
                              LinkMessage *answers, uint32_t capacity, uint32_t *received, uint32_t *pending);
// A read of one slot asked ahead for request `budget`, before the request
// reaches it (relay/ask_ahead.h): sent when its subagent is idle and not
// held off, and the same question is not out already. Its outcome, answer
// or silence, is kept for a wait's length for that request's own question
// to take; its silence holds its subagent off as any does. Returns 1 when
// sent.
int StartAheadExchange(const LinkPduKey *budget, const LinkMessage *request);
// Has snmpd's loop run the relays' completion at `us` (monotonic), even if
// no exchange ended by then.
void WakeRelaysAt(int64_t us);
// A SET's clean-up phase (COMMIT, UNDO, FREE) that no one waits for: sent
// like SendCommand, but its answer is awaited in the background, so that
// the subagent's next question waits for it (a late answer is never taken
// for the next question's). Queued behind an unanswered exchange on its
// port. Returns 1 when sent or queued.
int SendCleanUp(const LinkMessage *msg);
// What the relays run, from snmpd's loop, when delegated exchanges ended.
void SetDelegatedCompletion(void (*complete)());
// At unload: the link's timer is withdrawn and every delegated exchange
// ends with no answer (the relays then complete their requests).
void StopDelegatedExchanges();

// Sends `msg` to its subagent without waiting for an answer (up to 5
// attempts). Returns 1 when sent, else 0.
int SendCommand(const LinkMessage *msg);

ZUBX_EXPORT void ReceiveUDPRequests(int fd, void *context);
