// The answer cache record and its range decision.
#include "relay/answer_cache.h"

#include <cstring>

#include "common/monotonic_clock.h"
#include "protocol/link_oid.h"


// Fills, clears and searches the single answer record held in g_relay. StoreAnswer writes the
// value, its type and the fill time, but leaves alone the question and answer OIDs that
// CacheRangeDecision compares against.
void StoreAnswer(int32_t host_type, const uint8_t *bytes, size_t *var_len) {
    if (*var_len > static_cast<size_t>(CACHE_VALUE_SIZE)) *var_len = CACHE_VALUE_SIZE;
    g_relay.answerCache.value_len = static_cast<int32_t>(*var_len);
    memcpy(g_relay.answerCache.value, bytes, *var_len);
    g_relay.answerCache.host_type = host_type;
    g_relay.answerCache.filled_at_ms = CacheClockMs();
}

// The hold-offs' clock: one monotonic clock for every freshness and hold-off rule.
int64_t CacheClockMs() { return MonotonicMs(); }

void ClearAnswerCache() { memset(&g_relay.answerCache, 0, sizeof g_relay.answerCache); }

int CacheRangeDecision(const uint32_t *oid, int32_t len) {
    int below_question =
        CompareLinkOid(oid, len, g_relay.answerCache.last_req_oid, g_relay.answerCache.last_req_len);
    int answer_vs_oid =
        CompareLinkOid(g_relay.answerCache.last_resp_oid, g_relay.answerCache.last_resp_len, oid, len);
    // With question 1.2 and answer 1.5, OID 1.1 gives -1, 1.2 and 1.4 give 0, and 1.5 gives 1.
    if (below_question < 0) return -1;
    if (answer_vs_oid <= 0) return 1;
    return 0;
}
