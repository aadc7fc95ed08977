// A batch datagram or a run, and its answer.
#include "relay/batch_exchange.h"

#include <cstring>

#include "link/delegated_exchange.h"
#include "link/exchange.h"
#include "link/inflight.h"
#include "relay/delegation.h"
#include "relay/request_pdu.h"
#include "trace/debug_trace.h"
#include "trace/dumps.h"

void CopyToLinkOid(LinkOid *to, const uint32_t *oid, uint32_t len) {
    to->len = len > static_cast<uint32_t>(LINK_OID_MAX) ? LINK_OID_MAX : len;
    memcpy(to->oid, oid, to->len * sizeof oid[0]);
}

namespace {

void TraceSlots(const char *what, const LinkMessage *slots, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        TracePrintf("%s slot %u/%u: ", what, i + 1, count);
        dump_oid32(static_cast<int32_t>(slots[i].oid_len), slots[i].oid);
    }
}

// The delegated exchange whose answer was traced last: the replays of the
// varbinds that waited on it take the same answer, traced once.
uint32_t s_answerTraced = 0;

}  // namespace

LinkResult ExchangeSlots(const SubagentRef *entry, const LinkMessage *requests, uint32_t count,
                         LinkMessage *answers, uint32_t *received, uint32_t *pending) {
    const bool delegable = pending && DelegationAllowed();
    // A question already out (a delegated one's replay) was traced when it went.
    const InflightExchange *asked = delegable ? FindInflightSlots(requests, count, entry->batchMax) : nullptr;
    const uint32_t joined = asked ? asked->id : 0;
    if (DebugOn(DBG_REQUESTS) && !asked) {
        TracePrintf("batch request: %u slots to port %d\n", count, entry->port);
        TraceSlots("req", requests, count);
    }
    LinkResult result;
    if (delegable) {
        result = StartSlotsExchange(RequestBudgetKey(), requests, count, answers, entry->batchMax, received, pending);
        if (result == LINK_PENDING) {
            NoteDelegatedExchange(*pending);
            return result;
        }
    } else {
        result = ExchangeDatagram(RequestBudgetKey(), requests, count * sizeof requests[0], entry->port, answers,
                                  entry->batchMax, received);
    }
    if (DebugOn(DBG_PEER) && (result == LINK_ANSWERED || result == LINK_EMPTY) &&
        (joined == 0 || joined != s_answerTraced)) {
        TraceSlots("answer", answers, *received);
        s_answerTraced = joined;
    }
    return result;
}

