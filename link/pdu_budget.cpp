// The per-request wait budget, keyed by the opaque request key the relays
// hand down.
#include "link/pdu_budget.h"



namespace {

bool SameKey(const LinkPduKey &a, const LinkPduKey &b) {
    return a.record == b.record && a.transid == b.transid && a.reqid == b.reqid;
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
        g_load.pduBudget.spentMs = 0;
    }
    g_load.pduBudget.named = 1;
}

int64_t PduBudgetLeftMs() {
    if (!g_load.pduBudget.named) return LINK_PDU_BUDGET_MS;
    int64_t left = LINK_PDU_BUDGET_MS - g_load.pduBudget.spentMs;
    return left > 0 ? left : 0;
}

void ChargePduExchange(int64_t ms) {
    if (g_load.pduBudget.named && ms > 0) g_load.pduBudget.spentMs += ms;
    g_load.pduBudget.named = 0;
}
