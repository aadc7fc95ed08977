// One batch datagram to a subagent that takes batches, or one run, and its
// answer slots: waited for, or delegated where snmpd need not wait. Shared
// by the request's own batches (relay/request_batch.h) and the walk's runs
// (relay/walk_runs.h).
#pragma once

#include <cstdint>

#include "link/link_result.h"
#include "link/subagent_table.h"  // SubagentRef
#include "protocol/link_oid.h"
#include "relay/relay_state.h"  // LinkOid

// Link OIDs compared as the link orders them.
inline int CompareOid32(const uint32_t *a, uint32_t a_len, const uint32_t *b, uint32_t b_len) {
    return CompareLinkOid(a, static_cast<int32_t>(a_len), b, static_cast<int32_t>(b_len));
}
// `oid` into `to`, cut at the link's 30 components.
void CopyToLinkOid(LinkOid *to, const uint32_t *oid, uint32_t len);

// One datagram of `count` slots to `entry`, whose answer may bring up to its
// batch limit; the request is named for the wait budget. Where snmpd need
// not wait (`pending` given and the varbind may be delegated) an exchange
// not answered at once is left pending: LINK_PENDING, noted for the
// handler, with `*pending` naming it. Returns the exchange's result.
LinkResult ExchangeSlots(const SubagentRef *entry, const LinkMessage *requests, uint32_t count,
                         LinkMessage *answers, uint32_t *received, uint32_t *pending = nullptr);
