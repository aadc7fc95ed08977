// Delegated reads and their completion.
#include "relay/delegation.h"

#include <cstring>

#include "link/exchange.h"
#include "link/inflight.h"
#include "common/monotonic_clock.h"
#include "relay/request_pdu.h"
#include "trace/debug_trace.h"

namespace {

struct DelegatedRead {
    int used;
    netsnmp_delegated_cache *cache;
    uint32_t exchange;
    int replays;
    int64_t sinceMs;  // monotonic clock, when delegated
};

// File-static, for the reason of module/load_record.h: snmpd's calls carry
// no context of ours. `call` lives for one call of the old-API helper.
struct DelegationState {
    int running;
    struct {
        int allowed;
        uint32_t pending;
    } call;
    DelegatedRead reads[DELEGATED_MAX];
};
DelegationState s_delegation;

// Serves one varbind; returns the handlers' status, with the exchange it
// went pending on in `*pending` (0: answered, one way or another).
int ServeOne(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
             netsnmp_agent_request_info *reqinfo, netsnmp_request_info *request, uint32_t *pending) {
    s_delegation.call.allowed = 1;
    s_delegation.call.pending = 0;
    int status = netsnmp_call_next_handler_one_request(handler, reginfo, reqinfo, request);
    *pending = s_delegation.call.pending;
    s_delegation.call.allowed = 0;
    s_delegation.call.pending = 0;
    return status;
}

DelegatedRead *FreeRead() {
    for (DelegatedRead &r : s_delegation.reads)
        if (!r.used) return &r;
    return nullptr;
}

void Release(DelegatedRead *read) {
    if (read->cache) netsnmp_free_delegated_cache(read->cache);
    memset(read, 0, sizeof *read);
}

// Completes the delegated reads whose exchange ended: each is replayed (and
// delegated anew if the replay needs another exchange), or, with the
// session gone (snmpd gave up on it), dropped.
void CompleteEnded() {
    for (DelegatedRead &read : s_delegation.reads) {
        if (!read.used) continue;
        const InflightExchange *x = FindInflight(read.exchange);
        if (x && x->state != INFLIGHT_DONE) continue;
        netsnmp_delegated_cache *cache = netsnmp_handler_check_cache(read.cache);
        if (!cache) {
            ReleaseInflightWaiter(read.exchange);
            read.cache = nullptr;  // snmpd freed what it pointed into
            Release(&read);
            continue;
        }
        netsnmp_request_info *request = cache->requests;
        request->delegated = REQUEST_IS_NOT_DELEGATED;
        // The replay's budget and batches are its own request's, whichever
        // request was served last.
        if (cache->reqinfo->asp) NoteRequest(cache->reqinfo->asp->pdu);
        uint32_t pending = 0;
        // A GETBULK's varbind: its helper has put the mode back by now; the
        // old-API helper is asked in GETNEXT mode, as that helper asks it,
        // and the repetitions are fixed up after, as it would have.
        const bool bulk = cache->reqinfo->mode == MODE_GETBULK;
        if (bulk) cache->reqinfo->mode = MODE_GETNEXT;
        ServeOne(cache->handler, cache->reginfo, cache->reqinfo, request, &pending);
        if (bulk) {
            cache->reqinfo->mode = MODE_GETBULK;
            if (pending == 0) netsnmp_bulk_to_next_fix_requests(request);
        }
        ReleaseInflightWaiter(read.exchange);
        if (pending != 0 && read.replays < DELEGATED_REPLAYS_MAX) {
            request->delegated = REQUEST_IS_DELEGATED;
            read.exchange = pending;
            read.replays++;
            continue;
        }
        if (pending != 0) ReleaseInflightWaiter(pending);
        if (DebugOn(DBG_REQUESTS))
            TracePrintf("completed after %lld ms\n", static_cast<long long>(MonotonicMs() - read.sinceMs));
        Release(&read);
    }
}

}  // namespace

int ServeReadDelegating(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
                       netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests) {
    if (!s_delegation.running) return netsnmp_call_next_handler(handler, reginfo, reqinfo, requests);
    int status = SNMP_ERR_NOERROR;
    for (netsnmp_request_info *request = requests; request; request = request->next) {
        if (request->processed || request->delegated) continue;
        uint32_t pending = 0;
        int one = ServeOne(handler, reginfo, reqinfo, request, &pending);
        if (one != SNMP_ERR_NOERROR) status = one;
        if (pending == 0) continue;
        DelegatedRead *read = FreeRead();
        netsnmp_delegated_cache *cache =
            read ? netsnmp_create_delegated_cache(handler, reginfo, reqinfo, request, nullptr) : nullptr;
        if (!cache) {
            // No room: answered as it stands (no object); the manager retries.
            ReleaseInflightWaiter(pending);
            continue;
        }
        request->delegated = REQUEST_IS_DELEGATED;
        *read = DelegatedRead{1, cache, pending, 0, MonotonicMs()};
        if (DebugOn(DBG_REQUESTS)) TraceWrite("delegated\n");
    }
    return status;
}

int DelegationAllowed() { return s_delegation.running && s_delegation.call.allowed; }

void NoteDelegatedExchange(uint32_t exchange) { s_delegation.call.pending = exchange; }

int DelegatedExchangePending() { return s_delegation.call.pending != 0; }

void StartDelegation() {
    memset(&s_delegation, 0, sizeof s_delegation);
    s_delegation.running = 1;
    SetDelegatedCompletion(CompleteEnded);
}

void StopDelegation() {
    if (!s_delegation.running) return;
    // No more delegating: what is asked from here on is answered in line.
    s_delegation.running = 0;
    StopDelegatedExchanges();
    // Each varbind keeps what the first pass gave it (noSuchInstance).
    for (DelegatedRead &read : s_delegation.reads) {
        if (!read.used) continue;
        netsnmp_delegated_cache *cache = netsnmp_handler_check_cache(read.cache);
        if (cache) cache->requests->delegated = REQUEST_IS_NOT_DELEGATED;
        else read.cache = nullptr;
        Release(&read);
    }
    ResetInflight();
    // snmpd sends what is complete now, before the objects it points into go.
    netsnmp_check_outstanding_agent_requests();
}
