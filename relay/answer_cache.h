// The one-entry answer cache: the last relayed question, its answer OID and
// the answer's value, which serves a GETNEXT walk across many registered
// objects without asking the subagent again.
#pragma once

#include "common/module_state.h"

#include <cstddef>
#include <cstdint>

#include "common/oid_forms.h"

// A fill serves hits while now - filled_at is at most this many seconds.
constexpr int64_t CACHE_MAX_AGE_S = 1;

// Stores the value part (at most CACHE_VALUE_SIZE bytes; a longer *var_len
// is cut to that) and stamps the fill time.
void StoreAnswer(int32_t host_type, const uint8_t *bytes, size_t *var_len);

// Sets every field to zero.
void ClearAnswerCache();

// Where `oid` lies against the cached range: -1 below the cached question,
// 1 at or beyond the cached answer, 0 inside [question, answer).
int CacheRangeDecision(const uint32_t *oid, int32_t len);

// A fill of `filled_at` may still serve a hit at `now`.
inline bool CacheFresh(int64_t now) { return now - g_load.answerCache.filled_at <= CACHE_MAX_AGE_S; }
