// The table of delegated exchanges.
#include "link/inflight.h"

#include <cstring>

#include "common/monotonic_clock.h"
#include "link/link_result.h"
#include "link/pdu_budget.h"
#include "link/subagent_counters.h"
#include "link/wait_setting.h"

namespace {

// File-static: the exchange, the dispatch and snmpd's loop reach it only
// through the functions here. Emptied at every load and unload.
struct InflightTable {
    // The last id given out. It is raised before use, so the first record after a reset gets id 1.
    uint32_t nextId;
    // A latch: EndInflight sets it, TakeInflightEnded reads and clears it, InflightEndedWaiting
    // reads it without clearing.
    int ended;
    int used;  // records not FREE: with none, as mostly, no look-up walks the table
    InflightExchange items[LINK_INFLIGHT_MAX];
};
// Zeroed at load, and INFLIGHT_FREE is 0, so each record starts out free without an initialiser.
InflightTable s_table;

// The room of the exchanges of several slots; `taken` says which are in use.
// Apart from the table, so that emptying the table clears only the marks.
struct SlotsRoom {
    int taken[LINK_INFLIGHT_BATCHES];
    InflightSlots items[LINK_INFLIGHT_BATCHES];
};
SlotsRoom s_slots;

// Expects a record in use: a second call would lower `used` again, and the look-ups trust `used`
// to skip the table at 0. The slots' mark is cleared before the memset, which wipes the pointer
// its index is worked out from.
void Free(InflightExchange *r) {
    if (r->slots) s_slots.taken[r->slots - s_slots.items] = 0;
    memset(r, 0, sizeof *r);
    s_table.used--;
}

// Marks the first unused room and returns it with its old contents; NewInflightSlots sets the
// counts and the question afterwards.
InflightSlots *TakeSlots() {
    for (int i = 0; i < LINK_INFLIGHT_BATCHES; i++) {
        if (s_slots.taken[i]) continue;
        s_slots.taken[i] = 1;
        return &s_slots.items[i];
    }
    return nullptr;
}

int QueuedOnPort(int32_t port) {
    int n = 0;
    for (const InflightExchange &r : s_table.items)
        if (r.state == INFLIGHT_QUEUED && r.port == port) n++;
    return n;
}

}  // namespace

InflightExchange *FindInflight(uint32_t id) {
    if (id == 0 || s_table.used == 0) return nullptr;
    for (InflightExchange &r : s_table.items)
        if (r.state != INFLIGHT_FREE && r.id == id) return &r;
    return nullptr;
}

// The whole message is compared, so a difference in any byte makes it another question. Records
// with `slots` are passed over, since their `request` holds just the first of several. A match
// leaves `waiters` unchanged.
InflightExchange *FindInflightQuestion(const LinkMessage *request, const LinkPduKey *key) {
    if (s_table.used == 0) return nullptr;
    for (InflightExchange &r : s_table.items) {
        if (r.state == INFLIGHT_FREE || r.slots || r.port != request->port ||
            memcmp(&r.request, request, sizeof r.request) != 0)
            continue;
        // An ahead record still queued or sent matches whatever the key; once ended it needs a key
        // on both sides, and equal ones.
        if (r.ahead && r.state == INFLIGHT_DONE && !(key && r.hasKey && SamePduKey(r.key, *key))) continue;
        return &r;
    }
    return nullptr;
}

InflightExchange *FindInflightSlots(const LinkMessage *requests, uint32_t count, uint32_t capacity) {
    if (s_table.used == 0) return nullptr;
    for (InflightExchange &r : s_table.items)
        if (r.state != INFLIGHT_FREE && r.slots && r.port == requests[0].port && r.slots->count == count &&
            r.slots->capacity == capacity && memcmp(r.slots->request, requests, count * sizeof requests[0]) == 0)
            return &r;
    return nullptr;
}

InflightExchange *SentOnPort(int32_t port) {
    if (s_table.used == 0) return nullptr;
    for (InflightExchange &r : s_table.items)
        if (r.state == INFLIGHT_SENT && r.port == port) return &r;
    return nullptr;
}

// Ids rise as records are made, so the lowest id is the oldest question. Position in the table
// says nothing about age, because freed places are reused.
InflightExchange *FirstQueuedOnPort(int32_t port) {
    InflightExchange *first = nullptr;
    if (s_table.used == 0) return nullptr;
    for (InflightExchange &r : s_table.items)
        if (r.state == INFLIGHT_QUEUED && r.port == port && (first == nullptr || r.id < first->id)) first = &r;
    return first;
}

InflightExchange *NewInflight(int state, const LinkMessage *request) {
    // The bound applies to queued records alone: with 32 already queued for the port a 33rd is
    // refused, while one created as SENT is not counted against it.
    if (state == INFLIGHT_QUEUED && QueuedOnPort(request->port) >= LINK_QUEUE_PER_PORT) return nullptr;
    for (InflightExchange &r : s_table.items) {
        if (r.state != INFLIGHT_FREE) continue;
        memset(&r, 0, sizeof r);
        s_table.used++;
        r.state = state;
        r.id = ++s_table.nextId;
        // After id 4294967295 the counter wraps to 0, and the second increment gives 1.
        if (r.id == 0) r.id = ++s_table.nextId;  // 0 names no record
        r.port = request->port;
        r.request = *request;
        r.waiters = 1;
        return &r;
    }
    return nullptr;
}

InflightExchange *NewInflightSlots(int state, const LinkMessage *requests, uint32_t count, uint32_t capacity) {
    // The upper bound on `count` keeps the memcpy below inside `request`; the lower one guarantees
    // that requests[0] exists.
    if (count < 1 || count > LINK_BATCH_MAX || capacity < 1 || capacity > LINK_BATCH_MAX) return nullptr;
    InflightSlots *slots = TakeSlots();
    if (!slots) return nullptr;
    InflightExchange *r = NewInflight(state, &requests[0]);
    if (!r) {
        // No record points at the room yet, so Free cannot give it back; without this the room
        // would stay taken until a reset.
        s_slots.taken[slots - s_slots.items] = 0;
        return nullptr;
    }
    slots->count = count;
    slots->capacity = capacity;
    slots->received = 0;
    memcpy(slots->request, requests, count * sizeof requests[0]);
    r->slots = slots;
    return r;
}

// The pointer leads into the record or its room, so it holds only until the record is released.
// Three slots of 404 bytes give a length of 1212.
const void *InflightQuestion(const InflightExchange *record, size_t *length) {
    if (record->slots) {
        *length = record->slots->count * sizeof record->slots->request[0];
        return record->slots->request;
    }
    *length = sizeof record->request;
    return &record->request;
}

// The record may be freed before this returns, so a caller must not touch it afterwards unless it
// knows a waiter remains.
void EndInflight(InflightExchange *record, int result, const LinkMessage *answer) {
    // A record ended while still queued was not sent, so it has no waiting time to charge or
    // count.
    if (record->state == INFLIGHT_SENT) {
        const int64_t askedUs = MonotonicUs() - record->sentUs;
        if (record->hasKey) ChargePduExchange(&record->key, record->port, askedUs / 1000);
        CountExchangeEnd(record->port, result == LINK_ANSWERED, result == LINK_EMPTY, askedUs);
    }
    // Set before the queue is counted below, so a record ended while queued does not count itself
    // as one waiting behind.
    record->state = INFLIGHT_DONE;
    record->result = result;
    if (answer) record->answer = *answer;
    // Kept for its request's GETNEXT to reach it: the subagents asked ahead
    // with it have all ended a wait after they were asked, and the GETNEXT
    // passes them at once then; a second wait is the margin.
    if (record->ahead) {
        // `sentUs` is 0 for a record that was not sent, and its hold then runs from now. With a
        // wait of 100 ms the release comes 200000 microseconds after that start.
        const int64_t askedUs = record->sentUs != 0 ? record->sentUs : MonotonicUs();
        record->releaseUs = askedUs + 2 * static_cast<int64_t>(LinkWaitMs()) * 1000;
    }
    // snmpd's loop has work only where requests wait on it (the relays
    // complete them) or questions wait behind it (the next goes out).
    if (record->waiters > 0 || (s_table.used > 1 && QueuedOnPort(record->port) > 0)) s_table.ended = 1;
    if (record->waiters <= 0) Free(record);
}

// An unknown or already released id is ignored. When the last waiter leaves before the end, the
// record stays, still holding its port's turn, and EndInflight frees it.
void ReleaseInflightWaiter(uint32_t id) {
    InflightExchange *r = FindInflight(id);
    if (!r) return;
    r->waiters--;
    if (r->waiters <= 0 && r->state == INFLIGHT_DONE) Free(r);
}

void ReleaseAheadRecords(int64_t nowUs) {
    if (s_table.used == 0) return;
    for (InflightExchange &r : s_table.items) {
        if (r.state != INFLIGHT_DONE || !r.ahead || r.releaseUs > nowUs) continue;
        // Cleared with the waiter it stands for, so the hold is given up once even if other
        // waiters keep the record.
        r.ahead = 0;
        r.waiters--;
        if (r.waiters <= 0) Free(&r);
    }
}

// Ended records not asked ahead have no due time here; they go when their waiters release them. A
// due time of 0 counts as none.
int64_t EarliestInflightDeadlineUs() {
    int64_t earliest = 0;
    if (s_table.used == 0) return 0;
    for (const InflightExchange &r : s_table.items) {
        int64_t due = 0;
        if (r.state == INFLIGHT_SENT || r.state == INFLIGHT_QUEUED) due = r.deadlineUs;
        if (r.state == INFLIGHT_DONE && r.ahead) due = r.releaseUs;
        if (due != 0 && (earliest == 0 || due < earliest)) earliest = due;
    }
    return earliest;
}

int InflightPending() {
    if (s_table.used == 0) return 0;
    for (const InflightExchange &r : s_table.items)
        if (r.state == INFLIGHT_SENT || r.state == INFLIGHT_QUEUED) return 1;
    return 0;
}

int TakeInflightEnded() {
    int ended = s_table.ended;
    s_table.ended = 0;
    return ended;
}

int InflightEndedWaiting() { return s_table.ended; }

InflightExchange *InflightAt(int i) { return &s_table.items[i]; }

// Pointers and ids obtained earlier must be dropped: numbering restarts at 1, so an old id could
// name a new record.
void ResetInflight() {
    memset(&s_table, 0, sizeof s_table);
    memset(s_slots.taken, 0, sizeof s_slots.taken);
}
