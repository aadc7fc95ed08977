// Delegated exchanges: the questions that snmpd did not wait for. Read this
// first: the base format carries no request id, so a subagent is never asked
// a second question while one is unanswered; further questions for it wait
// here in order, in a bounded queue, and go out one by one as each answer
// comes or each wait runs out. This file only keeps the records; the
// delegated exchange (link/delegated_exchange.h) sends, and snmpd's loop
// (the socket callback and the link's timer, link/link_timer.h) ends them.
#pragma once

#include <cstdint>

#include "link/link_state.h"  // LinkPduKey
#include "protocol/link_message.h"

// Exchanges delegated at once, sent or queued, over all subagents.
constexpr int LINK_INFLIGHT_MAX = 128;
// Questions that may wait behind one subagent's unanswered exchange; one
// more is asked in line, as before delegation (snmpd waits for it).
constexpr int LINK_QUEUE_PER_PORT = 32;
// Exchanges of several slots (a batch, or a run of a walk or GETBULK)
// delegated at once: each holds up to LINK_BATCH_MAX slots each way, so
// they are few; one more is asked in line.
constexpr int LINK_INFLIGHT_BATCHES = 4;

// The datagrams of an exchange of several slots.
struct InflightSlots {
    uint32_t count;     // slots of the question
    uint32_t capacity;  // slots its answer may bring
    uint32_t received;  // slots of the answer taken (state DONE)
    LinkMessage request[LINK_BATCH_MAX];
    LinkMessage answers[LINK_BATCH_MAX];
};

enum InflightState {
    INFLIGHT_FREE = 0,
    INFLIGHT_QUEUED,  // waits for its port's exchange to end; not sent yet
    INFLIGHT_SENT,    // sent; its answer or its deadline ends it
    INFLIGHT_DONE,    // ended: `result` and `answer` hold the outcome
};

// The outcome of an exchange, as the link's LinkResult numbers it.
struct InflightExchange {
    int state;
    uint32_t id;  // never 0, unique for the load
    int32_t port;
    LinkMessage request;  // one 404-byte REQUEST
    LinkMessage answer;   // the RESPONSE taken (state DONE)
    int result;           // a LinkResult (state DONE)
    int64_t deadlineUs;   // monotonic: SENT or QUEUED ends no answer by then
    int64_t allowanceMs;  // the wait it was given when sent
    uint32_t goneBefore;  // GoneSubagentRemovals() when sent
    int waiters;          // delegated requests that will take its outcome
    int hasKey;           // 1: asked for the request `key`, whose budget it is charged to
    LinkPduKey key;
    int64_t sentUs;       // monotonic, when sent
    int cleanUp;          // a SET's COMMIT, UNDO or FREE sent without a wait: sent even
                          // when held off, and its silence holds nobody off
    InflightSlots *slots;  // several slots: the question and answer are there
                           // (`request` and `answer` hold their first); null for one
    int ahead;             // asked ahead for request `key` (relay/ask_ahead.h): one
                           // waiter is the asking itself, given up at `releaseUs`
    int64_t releaseUs;     // monotonic; an ahead record's hold once it ended:
                           // two waits after it was asked
};

// The record of `id`, or null when it was released.
InflightExchange *FindInflight(uint32_t id);
// A record for the same question of one slot to the same port (byte for
// byte), in any state but FREE, for request `key` (null: none); null when
// none. An answer asked ahead serves only its own request once it came.
InflightExchange *FindInflightQuestion(const LinkMessage *request, const LinkPduKey *key);
// The same for a question of `count` slots whose answer may bring `capacity`.
InflightExchange *FindInflightSlots(const LinkMessage *requests, uint32_t count, uint32_t capacity);
// The exchange sent on `port` and not ended, or null.
InflightExchange *SentOnPort(int32_t port);
// The oldest question queued for `port`, or null.
InflightExchange *FirstQueuedOnPort(int32_t port);
// A new record in `state` for `request`, with one waiter; null when the
// table or the port's queue is full.
InflightExchange *NewInflight(int state, const LinkMessage *request);
// The same for a question of `count` slots (to requests[0].port) whose
// answer may bring `capacity`; null also when no room for slots is left.
InflightExchange *NewInflightSlots(int state, const LinkMessage *requests, uint32_t count, uint32_t capacity);
// The datagram a record sends, and its length.
const void *InflightQuestion(const InflightExchange *record, size_t *length);
// Ends `record` with `result` (and `answer` when one came); the time a sent
// one waited is charged to its request's budget, as a waited exchange's is.
// The relays' completion is asked for (InflightEndedWaiting).
void EndInflight(InflightExchange *record, int result, const LinkMessage *answer);
// One waiter took the outcome of `id` (or gave up on it): the record is
// released once it ended and nobody waits on it.
void ReleaseInflightWaiter(uint32_t id);
// Gives up the hold of every ended record asked ahead whose release time
// has come.
void ReleaseAheadRecords(int64_t nowUs);
// The earliest deadline of a record sent or queued, or release of one asked
// ahead; 0 with none.
int64_t EarliestInflightDeadlineUs();
// 1 while any record is sent or queued.
int InflightPending();
// Set when a record ended since the last call, so the relays complete
// their delegated requests; reading clears it.
int TakeInflightEnded();
// 1 while records ended and the relays have not been asked yet.
int InflightEndedWaiting();
// Slot `i` of the table, 0 <= i < LINK_INFLIGHT_MAX, FREE ones included.
InflightExchange *InflightAt(int i);
// Empties the table (load and unload).
void ResetInflight();
