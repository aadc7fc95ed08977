// Test seams of the link and relay records: the parts of a new load's reset
// (ResetLoadState) one at a time, and a send that waits for its answer.
// Nothing in the module calls these, so they stay out of its headers.
#pragma once

#include <cstring>

#include "link/link_state.h"
#include "relay/relay_state.h"
#include "link/exchange.h"

inline void ClearHoldoffs() { memset(&g_link.holdoffs, 0, sizeof g_link.holdoffs); }
inline void ResetPduBudget() { memset(&g_link.pduBudget, 0, sizeof g_link.pduBudget); }
// Forgets every hold-off and the request budget.
inline void ResetLinkExchange() {
    ClearHoldoffs();
    ResetPduBudget();
}
// Forgets which subagents were told of the own-OID pattern.
inline void ResetOwnOidNotices() { memset(&g_relay.ownOidNotices, 0, sizeof g_relay.ownOidNotices); }

// Sends `msg` and waits for its answer, as ExchangeRequest does for request
// `budget`; 1 when a RESPONSE arrived (naming an object or not), else 0.
inline int SendAndWait(const LinkMessage *msg, LinkMessage *answer, const LinkPduKey *budget = nullptr) {
    LinkResult result = ExchangeRequest(budget, msg, answer);
    return result == LINK_ANSWERED || result == LINK_EMPTY;
}
