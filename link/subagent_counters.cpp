// Per-entry counters of the subagent status table.
#include "link/subagent_counters.h"

#include <algorithm>
#include <cstring>

#include "link/subagent_table.h"

namespace {

// The entry of `subMIB` on `port`, else the oldest on `port`.
SubagentEntry *EntryOf(int port, int hasSubMIB, int32_t subMIB) {
    if (hasSubMIB)
        for (SubagentEntry *e = g_link.subagents.first; e != nullptr; e = e->next)
            if (e->port == port && e->subMIB == subMIB) return e;
    return FindSubagentOnPort(port);
}

// The subMIB a single-slot REQUEST asks about; 0 when it names none.
int SubMIBAsked(const void *request, size_t length, int32_t *subMIB) {
    // A datagram of another size is taken as naming no subMIB, so AskedEntry falls back to the
    // port's oldest entry.
    if (request == nullptr || length != sizeof(LinkMessage)) return 0;
    LinkMessage msg;
    memcpy(&msg, request, sizeof msg);
    // An index is inside the OID only when oid_len is greater than it; at equality the last valid
    // element is the one before.
    if (msg.oid_len <= static_cast<uint32_t>(LINK_SUBMIB_INDEX)) return 0;
    *subMIB = static_cast<int32_t>(msg.oid[LINK_SUBMIB_INDEX]);
    return 1;
}

SubagentEntry *AskedEntry(int port, const void *request, size_t length) {
    int32_t subMIB = 0;
    int has = SubMIBAsked(request, length, &subMIB);
    return EntryOf(port, has, subMIB);
}

}  // namespace

void CountRequestSent(int port, const void *request, size_t length) {
    SubagentEntry *e = AskedEntry(port, request, length);
    if (e == nullptr) return;
    e->counters.requestsSent++;
    e->counters.awaiting = 1;
}

// No subMIB is passed in, so the entry is found by the `awaiting` mark that CountRequestSent left.
// With two entries marked on one port, the earlier in the list takes this end and the other stays
// marked.
void CountExchangeEnd(int port, int answered, int empty, int64_t askedUs) {
    SubagentEntry *e = nullptr;
    for (SubagentEntry *c = g_link.subagents.first; c != nullptr && e == nullptr; c = c->next)
        if (c->port == port && c->counters.awaiting) e = c;
    // Nothing was sent (held off, budget spent), or the entry went meanwhile.
    if (e == nullptr) return;
    SubagentCounters &c = e->counters;
    // Cleared on every outcome, so a timed-out REQUEST cannot claim the end of a later exchange.
    c.awaiting = 0;
    if (answered || empty) {
        c.answers++;
        if (empty) c.emptyAnswers++;
        // Clamped before the cast, which would wrap: 4294967296 µs would be stored as 0.
        uint32_t us = askedUs < 0 ? 0 : askedUs > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(askedUs);
        c.latencyLastUs = us;
        // Once the ring is full, the remainder points at the oldest sample, which is overwritten.
        c.latencyUs[c.latencyTaken % SUBAGENT_LATENCY_SAMPLES] = us;
        c.latencyTaken++;
        // Past 2^32 exchanges the ring's position starts again: keep it full.
        if (c.latencyTaken == 0) c.latencyTaken = SUBAGENT_LATENCY_SAMPLES;
    } else {
        // No latency is stored here, so median and maximum cover answered exchanges only.
        c.timeouts++;
    }
}

void CountAnswerRefused(int port, const void *question, int oidVerdict) {
    // `question` must point to a whole LinkMessage, since its full size is claimed here.
    SubagentEntry *e = AskedEntry(port, question, sizeof(LinkMessage));
    if (e == nullptr) return;
    if (oidVerdict)
        e->counters.refusedOid++;
    else
        e->counters.refusedValue++;
}

void CountAnswerOutside(int32_t subMIB, int port) {
    if (SubagentEntry *e = EntryOf(port, 1, subMIB)) e->counters.outsideSubMIB++;
}

void CountHoldoff(int port) {
    if (SubagentEntry *e = FindSubagentOnPort(port)) e->counters.holdoffs++;
}

void CountNotification(SubagentEntry *entry, int sent) {
    if (entry == nullptr) return;
    if (sent)
        entry->counters.notificationsSent++;
    else
        entry->counters.notificationsDropped++;
}

void CountSetRefused(int32_t subMIB, int port, int status) {
    SubagentEntry *e = EntryOf(port, 1, subMIB);
    if (e == nullptr) return;
    e->counters.setsRefused++;
    e->counters.lastSetStatus = status;
}

namespace {

// `out` needs room for SUBAGENT_LATENCY_SAMPLES values. Until the ring has filled, only its first
// latencyTaken slots hold samples.
uint32_t KeptSamples(const SubagentCounters *c, uint32_t *out) {
    uint32_t n = c->latencyTaken < SUBAGENT_LATENCY_SAMPLES ? c->latencyTaken : SUBAGENT_LATENCY_SAMPLES;
    memcpy(out, c->latencyUs, n * sizeof out[0]);
    return n;
}

}  // namespace

uint32_t LatencyMedianUs(const SubagentCounters *c) {
    uint32_t samples[SUBAGENT_LATENCY_SAMPLES];
    uint32_t n = KeptSamples(c, samples);
    if (n == 0) return 0;
    // Reorders the copy, never the ring, whose order decides what is overwritten next. An even
    // count gives the upper middle: 10, 20, 30, 40 yields samples[2], 30.
    std::nth_element(samples, samples + n / 2, samples + n);
    return samples[n / 2];
}

uint32_t LatencyMaxUs(const SubagentCounters *c) {
    uint32_t samples[SUBAGENT_LATENCY_SAMPLES];
    uint32_t n = KeptSamples(c, samples);
    // With no samples max_element would return the end pointer, which must not be read.
    return n == 0 ? 0 : *std::max_element(samples, samples + n);
}
