// The per-request wait budgets, one per subagent port, keyed by the opaque
// request key the relays hand down.
#include "link/pdu_budget.h"

namespace {

// The slot of `port` in the named request; null when it has spent nothing.
LinkPortSpend *FindSpend(int32_t port) {
    for (int i = 0; i < g_link.pduBudget.portsUsed; i++)
        if (g_link.pduBudget.spent[i].port == port) return &g_link.pduBudget.spent[i];
    return nullptr;
}

}  // namespace

int64_t PduBudgetLeftMs(const LinkPduKey *key, int32_t port) {
    const LinkPduBudget &budget = g_link.pduBudget;
    if (!key || !budget.hasKey || !SamePduKey(budget.key, *key)) return LinkWaitMs();
    const LinkPortSpend *spend = FindSpend(port);
    if (!spend) {
        // Every registered port fits; a port beyond them (entries replaced
        // during the request) is not waited on.
        return budget.portsUsed < PDU_BUDGET_PORTS ? LinkWaitMs() : 0;
    }
    int64_t left = LinkWaitMs() - spend->spentMs;
    return left > 0 ? left : 0;
}

void ChargePduExchange(const LinkPduKey *key, int32_t port, int64_t ms) {
    if (!key) return;
    LinkPduBudget &budget = g_link.pduBudget;
    if (!budget.hasKey || !SamePduKey(budget.key, *key)) {
        budget.hasKey = 1;
        budget.key = *key;
        budget.portsUsed = 0;
    }
    if (ms <= 0) return;
    LinkPortSpend *spend = FindSpend(port);
    if (!spend && budget.portsUsed < PDU_BUDGET_PORTS) {
        spend = &budget.spent[budget.portsUsed++];
        spend->port = port;
        spend->spentMs = 0;
    }
    if (spend) spend->spentMs += ms;
}
