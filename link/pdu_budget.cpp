// The per-request wait budget, keyed by the opaque request key the relays
// hand down.
#include "link/pdu_budget.h"

namespace {

bool SameKey(const LinkPduKey &a, const LinkPduKey &b) {
    return a.record == b.record && a.transid == b.transid && a.reqid == b.reqid;
}

}  // namespace

int64_t PduBudgetLeftMs(const LinkPduKey *key) {
    const LinkPduBudget &budget = g_load.pduBudget;
    if (!key || !budget.hasKey || !SameKey(budget.key, *key)) return LINK_PDU_BUDGET_MS;
    int64_t left = LINK_PDU_BUDGET_MS - budget.spentMs;
    return left > 0 ? left : 0;
}

void ChargePduExchange(const LinkPduKey *key, int64_t ms) {
    if (!key) return;
    LinkPduBudget &budget = g_load.pduBudget;
    if (!budget.hasKey || !SameKey(budget.key, *key)) {
        budget.hasKey = 1;
        budget.key = *key;
        budget.spentMs = 0;
    }
    if (ms > 0) budget.spentMs += ms;
}
