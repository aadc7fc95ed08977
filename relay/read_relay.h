// The read callback (GET, GETNEXT) with its one-entry answer cache.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>
#include <ctime>

#include "common/oid_forms.h"

constexpr int CACHE_VALUE_SIZE = 2560;

// Module-wide because the host agent calls the read callback once per
// variable it walks past, with no context, and the cache must span calls.
struct AnswerCache {
    int32_t host_type;
    int32_t value_len;
    int32_t last_req_len;   // below 1: no cached question
    int32_t last_resp_len;  // below 1: no cached answer
    int64_t filled_at;      // seconds of the system clock
    uint32_t last_req_oid[LINK_OID_MAX];
    uint32_t last_resp_oid[LINK_OID_MAX];
    uint8_t value[CACHE_VALUE_SIZE];
};
extern AnswerCache g_answerCache;

u_char *RelayFindVar(struct variable *vp, oid *name, size_t *length, int exact, size_t *var_len,
                     WriteMethod **write_method);
void StoreAnswer(int32_t host_type, const uint8_t *bytes, size_t *var_len);
int CompareOid32(const uint32_t *a, int32_t a_len, const uint32_t *b, int32_t b_len);
