// The token buckets behind TakeLookup, TakePortLookup and TakeRefusalAck:
// a fixed table of senders, the least recently seen one replaced when a new
// sender finds it full, one bucket per subagent port, and one for refusals.
#include "link/lookup_limit.h"

#include <cstring>

namespace {

constexpr int64_t MILLI = 1000;

void Fill(LookupBucket *bucket, int burst, int64_t nowMs) {
    bucket->started = 1;
    bucket->milliTokens = burst * MILLI;
    bucket->lastMs = nowMs;
}

// Refills for the time since the last refill (rate per second is rate
// thousandths per millisecond), then takes one token if there is one. A
// bucket never used starts full.
bool Take(LookupBucket *bucket, int burst, int perSecond, int64_t nowMs) {
    if (!bucket->started) Fill(bucket, burst, nowMs);
    int64_t elapsed = nowMs - bucket->lastMs;
    if (elapsed > 0) {
        int64_t cap = burst * MILLI;
        // Capped before multiplying: a long quiet time cannot overflow.
        if (elapsed > cap) elapsed = cap;
        bucket->milliTokens += elapsed * perSecond;
        if (bucket->milliTokens > cap) bucket->milliTokens = cap;
        bucket->lastMs = nowMs;
    }
    if (bucket->milliTokens < MILLI) return false;
    bucket->milliTokens -= MILLI;
    return true;
}

LookupSource *SourceSlot(LookupLimiter *limiter, uint32_t address, uint16_t port, int64_t nowMs) {
    LookupSource *oldest = &limiter->sources[0];
    for (LookupSource &slot : limiter->sources) {
        if (slot.inUse && slot.address == address && slot.port == port) return &slot;
        if (!slot.inUse) {
            if (oldest->inUse) oldest = &slot;
        } else if (oldest->inUse && slot.lastUsedMs < oldest->lastUsedMs) {
            oldest = &slot;
        }
    }
    memset(oldest, 0, sizeof *oldest);
    oldest->inUse = 1;
    oldest->address = address;
    oldest->port = port;
    Fill(&oldest->bucket, LOOKUP_SENDER_BURST, nowMs);
    return oldest;
}

}  // namespace

LookupGrant TakeLookup(const sockaddr_in *from, int64_t nowMs) {
    LookupLimiter *limiter = &g_link.lookupLimit;
    LookupSource *source = SourceSlot(limiter, from->sin_addr.s_addr, ntohs(from->sin_port), nowMs);
    source->lastUsedMs = nowMs;
    if (!Take(&source->bucket, LOOKUP_SENDER_BURST, LOOKUP_SENDER_PER_SECOND, nowMs))
        return LOOKUP_SENDER_SPENT;
    if (!Take(&limiter->all, LOOKUP_ALL_BURST, LOOKUP_ALL_PER_SECOND, nowMs)) return LOOKUP_ALL_SPENT;
    return LOOKUP_GRANTED;
}

LookupGrant TakePortLookup(int slot, int64_t nowMs) {
    if (slot < 0 || slot >= LINK_SUBAGENT_PORTS) return LOOKUP_SENDER_SPENT;
    return Take(&g_link.lookupLimit.ports[slot], LOOKUP_PORT_BURST, LOOKUP_PORT_PER_SECOND, nowMs)
               ? LOOKUP_GRANTED
               : LOOKUP_SENDER_SPENT;
}

int TakeRefusalAck(int64_t nowMs) {
    return Take(&g_link.lookupLimit.refusalAcks, REFUSAL_ACK_BURST, REFUSAL_ACK_PER_SECOND, nowMs) ? 1 : 0;
}
