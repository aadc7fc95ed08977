// The table of delegated exchanges.
#include "link/inflight.h"

#include <cstring>

#include "common/monotonic_clock.h"
#include "link/link_result.h"
#include "link/pdu_budget.h"
#include "link/subagent_counters.h"

namespace {

// File-static: the exchange, the dispatch and snmpd's loop reach it only
// through the functions here. Emptied at every load and unload.
struct InflightTable {
    uint32_t nextId;
    int ended;
    int used;  // records not FREE: with none, as mostly, no look-up walks the table
    InflightExchange items[LINK_INFLIGHT_MAX];
};
InflightTable s_table;

void Free(InflightExchange *r) {
    memset(r, 0, sizeof *r);
    s_table.used--;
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

InflightExchange *FindInflightQuestion(const LinkMessage *request) {
    if (s_table.used == 0) return nullptr;
    for (InflightExchange &r : s_table.items)
        if (r.state != INFLIGHT_FREE && r.port == request->port && memcmp(&r.request, request, sizeof r.request) == 0)
            return &r;
    return nullptr;
}

InflightExchange *SentOnPort(int32_t port) {
    if (s_table.used == 0) return nullptr;
    for (InflightExchange &r : s_table.items)
        if (r.state == INFLIGHT_SENT && r.port == port) return &r;
    return nullptr;
}

InflightExchange *FirstQueuedOnPort(int32_t port) {
    InflightExchange *first = nullptr;
    if (s_table.used == 0) return nullptr;
    for (InflightExchange &r : s_table.items)
        if (r.state == INFLIGHT_QUEUED && r.port == port && (first == nullptr || r.id < first->id)) first = &r;
    return first;
}

InflightExchange *NewInflight(int state, const LinkMessage *request) {
    if (state == INFLIGHT_QUEUED && QueuedOnPort(request->port) >= LINK_QUEUE_PER_PORT) return nullptr;
    for (InflightExchange &r : s_table.items) {
        if (r.state != INFLIGHT_FREE) continue;
        memset(&r, 0, sizeof r);
        s_table.used++;
        r.state = state;
        r.id = ++s_table.nextId;
        if (r.id == 0) r.id = ++s_table.nextId;  // 0 names no record
        r.port = request->port;
        r.request = *request;
        r.waiters = 1;
        return &r;
    }
    return nullptr;
}

void EndInflight(InflightExchange *record, int result, const LinkMessage *answer) {
    if (record->state == INFLIGHT_SENT) {
        const int64_t askedUs = MonotonicUs() - record->sentUs;
        if (record->hasKey) ChargePduExchange(&record->key, record->port, askedUs / 1000);
        CountExchangeEnd(record->port, result == LINK_ANSWERED, result == LINK_EMPTY, askedUs);
    }
    record->state = INFLIGHT_DONE;
    record->result = result;
    if (answer) record->answer = *answer;
    // snmpd's loop has work only where requests wait on it (the relays
    // complete them) or questions wait behind it (the next goes out).
    if (record->waiters > 0 || (s_table.used > 1 && QueuedOnPort(record->port) > 0)) s_table.ended = 1;
    if (record->waiters <= 0) Free(record);
}

void ReleaseInflightWaiter(uint32_t id) {
    InflightExchange *r = FindInflight(id);
    if (!r) return;
    r->waiters--;
    if (r->waiters <= 0 && r->state == INFLIGHT_DONE) Free(r);
}

int64_t EarliestInflightDeadlineUs() {
    int64_t earliest = 0;
    if (s_table.used == 0) return 0;
    for (const InflightExchange &r : s_table.items)
        if ((r.state == INFLIGHT_SENT || r.state == INFLIGHT_QUEUED) && (earliest == 0 || r.deadlineUs < earliest))
            earliest = r.deadlineUs;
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

void ResetInflight() { memset(&s_table, 0, sizeof s_table); }
