// The per-request wait budget, keyed by the opaque request key the relays
// hand down.
#include "link/pdu_budget.h"

#include <cstring>

LinkPduBudget g_pduBudget;

namespace {

bool SameKey(const LinkPduKey &a, const LinkPduKey &b) {
    return a.record == b.record && a.transid == b.transid && a.reqid == b.reqid;
}

}  // namespace

void NamePduForExchange(const LinkPduKey *key) {
    if (!key) {
        g_pduBudget.named = 0;
        return;
    }
    if (!g_pduBudget.hasKey || !SameKey(g_pduBudget.key, *key)) {
        g_pduBudget.hasKey = 1;
        g_pduBudget.key = *key;
        g_pduBudget.spentMs = 0;
    }
    g_pduBudget.named = 1;
}

int64_t PduBudgetLeftMs() {
    if (!g_pduBudget.named) return LINK_PDU_BUDGET_MS;
    int64_t left = LINK_PDU_BUDGET_MS - g_pduBudget.spentMs;
    return left > 0 ? left : 0;
}

void ChargePduExchange(int64_t ms) {
    if (g_pduBudget.named && ms > 0) g_pduBudget.spentMs += ms;
    g_pduBudget.named = 0;
}

void ResetPduBudget() { memset(&g_pduBudget, 0, sizeof g_pduBudget); }
