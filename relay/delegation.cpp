// Delegated requests and their completion.
#include "relay/delegation.h"

#include <cstring>

#include "link/link_timer.h"
#include "link/inflight.h"
#include "common/monotonic_clock.h"
#include "relay/ask_ahead.h"
#include "relay/request_pdu.h"
#include "trace/debug_trace.h"

namespace {

// What a call of the old-API helper left pending.
struct Pending {
    uint32_t exchange;  // 0: answered, one way or another
    int write;          // 1: the write callback's own phase, judged by `phase`
    WritePhase phase;
};

struct DelegatedRequest {
    int used;
    netsnmp_delegated_cache *cache;
    Pending on;        // the exchange it waits on
    int replays;
    int64_t sinceMs;   // monotonic clock, when delegated
    int64_t aheadUs;   // monotonic: a GETNEXT still waiting then asks ahead; 0: not (again)
};

// File-static, for the reason of module/load_record.h: snmpd's calls carry
// no context of ours. `call` lives for one call of the old-API helper.
struct DelegationState {
    int running;
    int stopping;  // the unload completes what was delegated
    struct {
        int allowed;
        Pending pending;
    } call;
    DelegatedRequest requests[DELEGATED_MAX];
};
DelegationState s_delegation;

bool SetMode(int mode) { return mode >= MODE_SET_RESERVE1 && mode <= MODE_SET_UNDO; }

// The modes whose relays may go pending: reads (a GETBULK comes as
// GETNEXT) and the SET phases.
bool DelegableMode(int mode) { return mode == MODE_GET || mode == MODE_GETNEXT || SetMode(mode); }

DelegatedRequest *FreeRecord() {
    for (DelegatedRequest &r : s_delegation.requests)
        if (!r.used) return &r;
    return nullptr;
}

// Serves one varbind; returns the handlers' status, with what went pending
// in `*pending`. A SET phase may go pending only where a record is free to
// complete it: a write is never answered as it stands.
int ServeOne(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
             netsnmp_agent_request_info *reqinfo, netsnmp_request_info *request, Pending *pending) {
    s_delegation.call.allowed = !SetMode(reqinfo->mode) || FreeRecord() != nullptr;
    s_delegation.call.pending.exchange = 0;
    s_delegation.call.pending.write = 0;
    int status = netsnmp_call_next_handler_one_request(handler, reginfo, reqinfo, request);
    *pending = s_delegation.call.pending;
    s_delegation.call.allowed = 0;
    s_delegation.call.pending.exchange = 0;
    s_delegation.call.pending.write = 0;
    return status;
}

// A SET's look-up that went pending found no object for now, so the
// old-API helper refused the varbind (notWritable) and kept a record of it
// that its replay would add a second time: neither is the outcome yet.
void DelegateLookUp(netsnmp_request_info *request) {
    request->status = SNMP_ERR_NOERROR;
    request->processed = 0;
    netsnmp_request_remove_list_data(request, OLD_API_NAME);
}

// What the old-API helper gives a SET varbind whose look-up found no object.
constexpr int LOOK_UP_REFUSAL = SNMP_ERR_NOTWRITABLE;

void Release(DelegatedRequest *record) {
    if (record->cache) netsnmp_free_delegated_cache(record->cache);
    memset(record, 0, sizeof *record);
}

// A SET phase's exchange ended (`x`, or null once released): the status
// its varbind gets.
void FinishWrite(const DelegatedRequest &record, const InflightExchange *x, netsnmp_delegated_cache *cache) {
    const LinkMessage none{};
    const LinkResult result = x ? static_cast<LinkResult>(x->result) : LINK_NO_ANSWER;
    const int status = WritePhaseStatus(&record.on.phase, result, x ? &x->answer : &none);
    netsnmp_request_info *request = cache->requests;
    if (status != SNMP_ERR_NOERROR) netsnmp_set_request_error(cache->reqinfo, request, status);
}

void TraceCompleted(const DelegatedRequest &record) {
    if (DebugOn(DBG_REQUESTS))
        TracePrintf("completed after %lld ms\n", static_cast<long long>(MonotonicMs() - record.sinceMs));
}

// A GETNEXT that has waited ASK_AHEAD_AFTER_MS asks the subagents after it
// ahead (relay/ask_ahead.h).
void AskAheadOfWaiting(DelegatedRequest &record, const InflightExchange *x, int64_t nowUs) {
    if (record.aheadUs == 0) return;
    // The timer wakes the relays for the earliest of these alone.
    if (record.aheadUs > nowUs) {
        WakeRelaysAt(record.aheadUs);
        return;
    }
    record.aheadUs = 0;
    netsnmp_delegated_cache *cache = netsnmp_handler_check_cache(record.cache);
    if (!cache || !cache->reqinfo->asp) return;
    NoteRequest(cache->reqinfo->asp->pdu);
    int asked = AskAhead(cache->requests, x->port, RequestBudgetKey(), cache->reqinfo->asp->pdu->command == SNMP_MSG_GETBULK);
    if (asked > 0 && DebugOn(DBG_REQUESTS)) TracePrintf("asked %d subagents ahead\n", asked);
}

// Completes the delegated requests whose exchange ended: a read is
// replayed (and delegated anew if the replay needs another exchange), a SET
// phase's exchange judged; with the session gone (snmpd gave up on it),
// dropped.
void CompleteEnded() {
    const int64_t nowUs = MonotonicUs();
    for (DelegatedRequest &record : s_delegation.requests) {
        if (!record.used) continue;
        const InflightExchange *x = FindInflight(record.on.exchange);
        if (x && x->state != INFLIGHT_DONE) {
            AskAheadOfWaiting(record, x, nowUs);
            continue;
        }
        netsnmp_delegated_cache *cache = netsnmp_handler_check_cache(record.cache);
        if (!cache) {
            ReleaseInflightWaiter(record.on.exchange);
            record.cache = nullptr;  // snmpd freed what it pointed into
            Release(&record);
            continue;
        }
        netsnmp_request_info *request = cache->requests;
        request->delegated = REQUEST_IS_NOT_DELEGATED;
        if (record.on.write) {
            FinishWrite(record, x, cache);
            ReleaseInflightWaiter(record.on.exchange);
            TraceCompleted(record);
            Release(&record);
            continue;
        }
        // The replay's budget and batches are its own request's, whichever
        // request was served last.
        if (cache->reqinfo->asp) NoteRequest(cache->reqinfo->asp->pdu);
        Pending pending{};
        // A GETBULK's varbind: its helper has put the mode back by now; the
        // old-API helper is asked in GETNEXT mode, as that helper asks it,
        // and the repetitions are fixed up after, as it would have.
        const bool bulk = cache->reqinfo->mode == MODE_GETBULK;
        if (bulk) cache->reqinfo->mode = MODE_GETNEXT;
        ServeOne(cache->handler, cache->reginfo, cache->reqinfo, request, &pending);
        if (bulk) {
            cache->reqinfo->mode = MODE_GETBULK;
            if (pending.exchange == 0) netsnmp_bulk_to_next_fix_requests(request);
        }
        ReleaseInflightWaiter(record.on.exchange);
        // A SET's look-up replayed: its write went pending in turn.
        if (pending.exchange != 0 && (pending.write || record.replays < DELEGATED_REPLAYS_MAX)) {
            if (!pending.write && SetMode(cache->reqinfo->mode)) DelegateLookUp(request);
            request->delegated = REQUEST_IS_DELEGATED;
            record.on = pending;
            record.replays++;
            continue;
        }
        // Replayed too often: the varbind keeps what this pass gave it.
        if (pending.exchange != 0) ReleaseInflightWaiter(pending.exchange);
        TraceCompleted(record);
        Release(&record);
    }
}

}  // namespace

int ServeDelegating(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
                    netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests) {
    if (!s_delegation.running || !DelegableMode(reqinfo->mode))
        return netsnmp_call_next_handler(handler, reginfo, reqinfo, requests);
    const bool set = SetMode(reqinfo->mode);
    int status = SNMP_ERR_NOERROR;
    for (netsnmp_request_info *request = requests; request; request = request->next) {
        // A SET phase reaches every varbind, refused ones too (their FREE
        // or UNDO is the helper's to decide), as snmpd hands them on.
        if (request->delegated || (!set && request->processed)) continue;
        Pending pending{};
        int one = ServeOne(handler, reginfo, reqinfo, request, &pending);
        // A delegated varbind's status comes with its completion.
        if (one != SNMP_ERR_NOERROR && pending.exchange == 0) status = one;
        if (pending.exchange == 0) continue;
        DelegatedRequest *record = FreeRecord();
        netsnmp_delegated_cache *cache =
            record ? netsnmp_create_delegated_cache(handler, reginfo, reqinfo, request, nullptr) : nullptr;
        if (!cache) {
            // No room: a read (a SET's look-up among them) is answered as
            // it stands (no object; the manager retries), a SET phase
            // fails as unanswered.
            ReleaseInflightWaiter(pending.exchange);
            if (one != SNMP_ERR_NOERROR) status = one;
            if (pending.write)
                netsnmp_set_request_error(reqinfo, request, WritePhaseStatus(&pending.phase, LINK_NO_ANSWER, nullptr));
            continue;
        }
        if (set && !pending.write) DelegateLookUp(request);
        request->delegated = REQUEST_IS_DELEGATED;
        *record = DelegatedRequest{1, cache, pending, 0, MonotonicMs(), 0};
        if (reqinfo->mode == MODE_GETNEXT) {
            record->aheadUs = MonotonicUs() + ASK_AHEAD_AFTER_MS * 1000;
            WakeRelaysAt(record->aheadUs);
        }
        if (DebugOn(DBG_REQUESTS)) TraceWrite("delegated\n");
    }
    return status;
}

int DelegationAllowed() { return s_delegation.running && s_delegation.call.allowed; }

void NoteDelegatedExchange(uint32_t exchange) { s_delegation.call.pending.exchange = exchange; }

void NoteDelegatedWrite(uint32_t exchange, const WritePhase *phase) {
    s_delegation.call.pending = Pending{exchange, 1, *phase};
}

int DelegationStopping() { return s_delegation.stopping; }

int DelegatedExchangePending() { return s_delegation.call.pending.exchange != 0; }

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
    // A read keeps what the first pass gave it (noSuchInstance); a SET
    // phase fails as unanswered, and snmpd goes on with its clean-up.
    for (DelegatedRequest &record : s_delegation.requests) {
        if (!record.used) continue;
        netsnmp_delegated_cache *cache = netsnmp_handler_check_cache(record.cache);
        if (!cache) {
            record.cache = nullptr;
            Release(&record);
            continue;
        }
        cache->requests->delegated = REQUEST_IS_NOT_DELEGATED;
        if (record.on.write) {
            FinishWrite(record, nullptr, cache);
        } else if (SetMode(cache->reqinfo->mode)) {
            netsnmp_set_request_error(cache->reqinfo, cache->requests, LOOK_UP_REFUSAL);
        }
        Release(&record);
    }
    ResetInflight();
    // snmpd sends what is complete now, before the objects it points into go.
    s_delegation.stopping = 1;
    netsnmp_check_outstanding_agent_requests();
    s_delegation.stopping = 0;
}
