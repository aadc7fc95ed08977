// The per-request wait budgets, one per subagent port, keyed by the opaque
// request key the relays hand down.
#include "link/pdu_budget.h"

namespace {

LinkPduBudget *FindBudget(const LinkPduKey &key) {
    for (LinkPduBudget &b : g_link.pduBudget.requests)
        if (b.hasKey && SamePduKey(b.key, key)) return &b;
    return nullptr;
}

// The slot of `port` in `budget`; null when it has spent nothing.
LinkPortSpend *FindSpend(LinkPduBudget *budget, int32_t port) {
    for (int i = 0; i < budget->portsUsed; i++)
        if (budget->spent[i].port == port) return &budget->spent[i];
    return nullptr;
}

}  // namespace

int64_t PduBudgetLeftMs(const LinkPduKey *key, int32_t port) {
    LinkPduBudget *budget = key ? FindBudget(*key) : nullptr;
    if (!budget) return LinkWaitMs();
    const LinkPortSpend *spend = FindSpend(budget, port);
    if (!spend) {
        // Every registered port fits; a port beyond them (entries replaced
        // during the request) is not waited on.
        return budget->portsUsed < PDU_BUDGET_PORTS ? LinkWaitMs() : 0;
    }
    int64_t left = LinkWaitMs() - spend->spentMs;
    return left > 0 ? left : 0;
}

void ChargePduExchange(const LinkPduKey *key, int32_t port, int64_t ms) {
    if (!key) return;
    LinkPduBudgets &all = g_link.pduBudget;
    LinkPduBudget *budget = FindBudget(*key);
    if (!budget) {
        budget = &all.requests[0];
        for (LinkPduBudget &b : all.requests)
            if (!b.hasKey || b.lastUse < budget->lastUse) budget = &b;
        budget->hasKey = 1;
        budget->key = *key;
        budget->portsUsed = 0;
    }
    budget->lastUse = ++all.uses;
    if (ms <= 0) return;
    LinkPortSpend *spend = FindSpend(budget, port);
    if (!spend && budget->portsUsed < PDU_BUDGET_PORTS) {
        spend = &budget->spent[budget->portsUsed++];
        spend->port = port;
        spend->spentMs = 0;
    }
    if (spend) spend->spentMs += ms;
}
