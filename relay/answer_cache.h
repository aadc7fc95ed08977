// The one-entry answer cache: the last relayed question, its answer OID and
// the answer's value, which serves a GETNEXT walk across many registered
// objects without asking the subagent again.
#pragma once

#include "relay/relay_state.h"

#include <cstddef>
#include <cstdint>

#include "common/oid_forms.h"

// A fill serves hits while its age is at most this long: a duration of the
// monotonic clock, so a stepped wall clock neither keeps a fill fresh nor
// ends it early. The read-ahead window keeps the same age.
constexpr int64_t CACHE_MAX_AGE_MS = 1000;

// Stores the value part (at most CACHE_VALUE_SIZE bytes; a longer *var_len
// is cut to that) and stamps the fill time (CacheClockMs).
void StoreAnswer(int32_t host_type, const uint8_t *bytes, size_t *var_len);

// Sets every field to zero.
void ClearAnswerCache();

// Where `oid` lies against the cached range: -1 below the cached question,
// 1 at or beyond the cached answer, 0 inside [question, answer).
int CacheRangeDecision(const uint32_t *oid, int32_t len);

// Milliseconds of the monotonic clock, which every freshness rule counts in.
int64_t CacheClockMs();

// A fill stamped at `filledAtMs` may still serve at `nowMs`.
inline bool FreshAt(int64_t filledAtMs, int64_t nowMs) { return nowMs - filledAtMs <= CACHE_MAX_AGE_MS; }
// The cache's fill may still serve a hit now.
inline bool CacheFresh() { return FreshAt(g_relay.answerCache.filled_at_ms, CacheClockMs()); }
