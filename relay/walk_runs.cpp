// The walk's runs and the read-ahead window.
#include "relay/walk_runs.h"

#include <cstring>

#include "link/delegated_exchange.h"
#include "protocol/link_batch.h"
#include "protocol/link_codec.h"
#include "relay/answer_cache.h"
#include "relay/answer_check.h"
#include "relay/answer_scope.h"
#include "relay/batch_exchange.h"
#include "relay/relay_state.h"
#include "trace/debug_trace.h"
#include "trace/dumps.h"

namespace {

// Slots of the first run of a walk of single GETNEXTs; each run after it
// doubles while the walk goes on, up to the subagent's limit.
constexpr uint32_t FIRST_RUN = 2;

ReadAheadWindow &Window() { return g_relay.window; }

bool WindowServes(const SubagentRef *entry) {
    const ReadAheadWindow &w = Window();
    return w.active && w.subMIB == entry->subMIB && w.port == entry->port &&
           w.tableChanges == g_link.subagents.changes && FreshAt(w.filledAtMs, CacheClockMs());
}

// The first answer of the chain after X, for question <= X < last answer;
// past the last, the empty answer when the run ended the subMIB.
bool WindowAnswer(const SubagentRef *entry, const LinkMessage *req, LinkMessage *answer, bool justAsked = false) {
    // The run just brought answers the question it was asked for, as a
    // single answer would, even if the table changed during its wait; only
    // later questions need the window to be still valid.
    if (!justAsked && !WindowServes(entry)) return false;
    const ReadAheadWindow &w = Window();
    if (CompareOid32(req->oid, req->oid_len, w.question.oid, w.question.len) < 0) return false;
    for (uint32_t i = 0; i < w.count; i++) {
        if (CompareOid32(w.chain[i].oid, w.chain[i].oid_len, req->oid, req->oid_len) > 0) {
            *answer = w.chain[i];
            if (DebugOn(DBG_CACHE)) {
                TracePrintf("window hit %u/%u for ", i + 1, w.count);
                dump_oid32(static_cast<int32_t>(req->oid_len), req->oid);
            }
            return true;
        }
    }
    if (!w.endsEmpty) return false;
    *answer = MakeEmptyResponse();
    if (DebugOn(DBG_CACHE)) {
        TraceWrite("window hit: end of the subMIB for ");
        dump_oid32(static_cast<int32_t>(req->oid_len), req->oid);
    }
    return true;
}

// AskRun's answer when the run went pending (delegated).
constexpr int RUN_PENDING = 2;

// One OP_GETNEXT_RUN of `run` objects after `req`; its answers, checked and
// cut at the first that does not follow the one before, fill the window.
// Returns 1 when they did, 0 when the run got no usable answer, RUN_PENDING.
int AskRun(const SubagentRef *entry, const LinkMessage *req, uint32_t run, const char *subagent) {
    static LinkMessage answers[LINK_BATCH_MAX];
    LinkMessage request = MakeRunRequest(entry->port, req->oid, req->oid_len, static_cast<int32_t>(run));
    uint32_t received = 0;
    // Stamped before the wait: a REGISTER or DISCONNECT taken in during it
    // voids what the run brings.
    const uint32_t changes = g_link.subagents.changes;
    uint32_t pending = 0;
    LinkResult result = ExchangeSlots(entry, &request, 1, answers, &received, &pending);
    if (result == LINK_PENDING) return RUN_PENDING;
    if (result != LINK_ANSWERED && result != LINK_EMPTY) return 0;

    ReadAheadWindow &w = Window();
    memset(&w, 0, sizeof w);
    w.subMIB = entry->subMIB;
    w.port = entry->port;
    w.tableChanges = changes;
    w.filledAtMs = CacheClockMs();
    CopyToLinkOid(&w.question, req->oid, req->oid_len);
    // Each answer is the GETNEXT answer to the one before it.
    LinkMessage asked = MakeRequest(req->port, OP_GETNEXT, req->oid, req->oid_len);
    for (uint32_t i = 0; i < received && i < run; i++) {
        LinkMessage *a = &answers[i];
        if (a->command != RESPONSE) break;
        if (IsEmptyAnswer(*a)) {
            w.endsEmpty = 1;
            break;
        }
        if (!AcceptAnswer(&asked, a, subagent)) break;  // logged once, naming the subagent
        if (!KeepAnswerInSubMIB(a, entry->subMIB, entry->port, subagent)) {
            w.endsEmpty = 1;  // it left the subMIB: the run ends it
            break;
        }
        bool clamped = ClampSubMIB(req, a);
        w.chain[w.count++] = *a;
        if (clamped) break;  // cut back to ...749.18: nothing of ours follows
        asked = MakeRequest(req->port, OP_GETNEXT, a->oid, a->oid_len);
    }
    w.active = w.count > 0 || w.endsEmpty;
    return w.active;
}

bool Sequential(const SubagentRef *entry, const LinkMessage *req) {
    const WalkState &walk = g_relay.walk;
    return walk.subMIB == entry->subMIB && walk.last.len > 0 &&
           CompareOid32(req->oid, req->oid_len, walk.last.oid, walk.last.len) == 0;
}

uint32_t Limit(uint32_t run, uint32_t limit) { return run > limit ? limit : run; }

}  // namespace

bool WindowAnswerFor(const SubagentRef *entry, const LinkMessage *req, LinkMessage *answer) {
    return WindowAnswer(entry, req, answer);
}

int RunAnswer(const SubagentRef *entry, const LinkMessage *req, const char *subagent, bool bulk, LinkMessage *answer) {
    const RequestPduState &pdu = g_relay.requestPdu;
    WalkState &walk = g_relay.walk;
    bool sequential = Sequential(entry, req);
    if (!sequential && !bulk) {
        // A lone GETNEXT goes out as a plain one; a walk may start from it.
        walk.nextRun = FIRST_RUN;
        return 0;
    }
    uint32_t run = bulk ? static_cast<uint32_t>(pdu.maxRepetitions > 0 ? pdu.maxRepetitions : 1)
                        : (walk.nextRun < FIRST_RUN ? FIRST_RUN : walk.nextRun);
    run = Limit(run, entry->batchMax);
    if (run < LINK_BATCH_MIN) return 0;
    const uint32_t asked = walk.nextRun;
    if (!bulk) walk.nextRun = Limit(run * 2, entry->batchMax);
    const int ran = AskRun(entry, req, run, subagent);
    // Pending: its replay asks the same run again, and joins it.
    if (ran == RUN_PENDING) walk.nextRun = asked;
    if (ran != 1) return -1;
    return WindowAnswer(entry, req, answer, true) ? 1 : -1;
}
