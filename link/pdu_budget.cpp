// The per-request wait budgets, one per subagent port, keyed by the opaque
// request key the relays hand down.
#include "link/pdu_budget.h"

#include <cstring>


namespace {

bool SameKey(const LinkPduKey &a, const LinkPduKey &b) {
    return a.record == b.record && a.transid == b.transid && a.reqid == b.reqid;
}

// The slot of `port` in the named request; null when it has spent nothing.
LinkPortSpend *FindSpend(int32_t port) {
    for (int i = 0; i < g_load.pduBudget.portsUsed; i++)
        if (g_load.pduBudget.spent[i].port == port) return &g_load.pduBudget.spent[i];
    return nullptr;
}

}  // namespace

void NamePduForExchange(const LinkPduKey *key) {
    if (!key) {
        g_load.pduBudget.named = 0;
        return;
    }
    if (!g_load.pduBudget.hasKey || !SameKey(g_load.pduBudget.key, *key)) {
        g_load.pduBudget.hasKey = 1;
        g_load.pduBudget.key = *key;
        g_load.pduBudget.portsUsed = 0;
    }
    g_load.pduBudget.named = 1;
}

int64_t PduBudgetLeftMs(int32_t port) {
    if (!g_load.pduBudget.named) return LINK_PDU_BUDGET_MS;
    const LinkPortSpend *spend = FindSpend(port);
    if (!spend) {
        // Every registered port fits; a port beyond them (entries replaced
        // during the request) is not waited on.
        return g_load.pduBudget.portsUsed < PDU_BUDGET_PORTS ? LINK_PDU_BUDGET_MS : 0;
    }
    int64_t left = LINK_PDU_BUDGET_MS - spend->spentMs;
    return left > 0 ? left : 0;
}

void ChargePduExchange(int32_t port, int64_t ms) {
    if (g_load.pduBudget.named && ms > 0) {
        LinkPortSpend *spend = FindSpend(port);
        if (!spend && g_load.pduBudget.portsUsed < PDU_BUDGET_PORTS) {
            spend = &g_load.pduBudget.spent[g_load.pduBudget.portsUsed++];
            spend->port = port;
            spend->spentMs = 0;
        }
        if (spend) spend->spentMs += ms;
    }
    g_load.pduBudget.named = 0;
}

void ResetPduBudget() { memset(&g_load.pduBudget, 0, sizeof g_load.pduBudget); }
