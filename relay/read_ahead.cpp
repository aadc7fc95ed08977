// Batches, runs and the read-ahead window of the batch extension.
#include "relay/read_ahead.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>

#include "link/delegated_exchange.h"
#include "link/exchange.h"
#include "link/inflight.h"
#include "protocol/link_batch.h"
#include "protocol/link_codec.h"
#include "protocol/link_oid.h"
#include "relay/answer_cache.h"
#include "relay/answer_check.h"
#include "relay/answer_scope.h"
#include "relay/delegation.h"
#include "relay/request_pdu.h"
#include "trace/debug_trace.h"
#include "trace/dumps.h"

namespace {

// Slots of the first run of a walk of single GETNEXTs; each run after it
// doubles while the walk goes on, up to the subagent's limit.
constexpr uint32_t FIRST_RUN = 2;

int Compare(const uint32_t *a, uint32_t a_len, const uint32_t *b, uint32_t b_len) {
    return CompareLinkOid(a, static_cast<int32_t>(a_len), b, static_cast<int32_t>(b_len));
}

void CopyOid(LinkOid *to, const uint32_t *oid, uint32_t len) {
    to->len = len > static_cast<uint32_t>(LINK_OID_MAX) ? LINK_OID_MAX : len;
    memcpy(to->oid, oid, to->len * sizeof oid[0]);
}

void TraceSlots(const char *what, const LinkMessage *slots, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        TracePrintf("%s slot %u/%u: ", what, i + 1, count);
        dump_oid32(static_cast<int32_t>(slots[i].oid_len), slots[i].oid);
    }
}

// The delegated exchange whose answer was traced last: the replays of the
// varbinds that waited on it take the same answer, traced once.
uint32_t s_answerTraced = 0;

// One batch datagram to `entry` and its answer slots; the request is named
// for the wait budget. Where snmpd need not wait (`pending` given and the
// varbind may be delegated) an exchange not answered at once is left
// pending: LINK_PENDING, noted for the handler, with `*pending` naming it.
// Returns the exchange's result.
LinkResult ExchangeSlots(const SubagentRef *entry, const LinkMessage *requests, uint32_t count,
                         LinkMessage *answers, uint32_t *received, uint32_t *pending = nullptr) {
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

// ---- the request's own batch -------------------------------------------

PduAnswers &Batch() { return g_relay.pduAnswers; }

// The batch of the request being processed; another request's is dropped.
bool BatchForRequest() {
    const RequestPduState &pdu = g_relay.requestPdu;
    if (!pdu.known) return false;
    if (!Batch().valid || !SamePduKey(Batch().key, pdu.key)) {
        memset(&Batch(), 0, sizeof Batch());
        Batch().valid = 1;
        Batch().key = pdu.key;
    }
    return true;
}

bool BatchAsked(int32_t subMIB) {
    for (uint32_t i = 0; i < Batch().askedCount; i++)
        if (Batch().asked[i] == subMIB) return true;
    return false;
}

// Notes that `subMIB` is batched for the request; false when the list is
// full (then its questions go out on their own rather than twice in a batch).
bool NoteBatched(int32_t subMIB) {
    PduAnswers &batch = Batch();
    if (batch.askedCount >= sizeof batch.asked / sizeof batch.asked[0]) return false;
    batch.asked[batch.askedCount++] = subMIB;
    return true;
}

// A batch of `subMIB`'s went pending: not batched yet, so that the varbinds
// served next (and the replays) ask the rest and join what is out.
void UnnoteBatched(int32_t subMIB) {
    PduAnswers &batch = Batch();
    for (uint32_t i = 0; i < batch.askedCount; i++) {
        if (batch.asked[i] != subMIB) continue;
        batch.asked[i] = batch.asked[--batch.askedCount];
        return;
    }
}

// Whether `q` has its item already (answered, or missing or refused).
bool HasItem(int32_t operation, const LinkOid &q) {
    for (uint32_t i = 0; i < Batch().count; i++) {
        const PduAnswer &item = Batch().items[i];
        if (item.operation == operation &&
            Compare(q.oid, q.len, item.question.oid, item.question.len) == 0)
            return true;
    }
    return false;
}

// A GET answers only its own question; a GETNEXT every OID from its
// question up to (not including) its answer, and an empty one every OID
// from its question on that `subMIB`'s subagent serves: it says that the
// subagent has nothing more, not that the subagents after it have none.
bool BatchAnswer(const LinkMessage *req, int32_t subMIB, LinkMessage *answer) {
    for (uint32_t i = 0; i < Batch().count; i++) {
        const PduAnswer &item = Batch().items[i];
        if (item.operation != req->operation || item.unanswered) continue;
        // Only the asking subagent's own items: each was asked of and
        // answered by the subagent of its question's subMIB.
        if (item.question.len <= static_cast<uint32_t>(LINK_SUBMIB_INDEX) ||
            static_cast<int32_t>(item.question.oid[LINK_SUBMIB_INDEX]) != subMIB)
            continue;
        int from = Compare(req->oid, req->oid_len, item.question.oid, item.question.len);
        if (req->operation == OP_GET) {
            if (from != 0) continue;
        } else if (IsEmptyAnswer(item.answer)) {
            if (from < 0) continue;
        } else {
            if (from < 0) continue;
            if (Compare(req->oid, req->oid_len, item.answer.oid, item.answer.oid_len) >= 0) continue;
        }
        *answer = item.answer;
        if (DebugOn(DBG_CACHE)) {
            TraceWrite("batch answer for ");
            dump_oid32(static_cast<int32_t>(req->oid_len), req->oid);
        }
        return true;
    }
    return false;
}

// What AskRequestBatch came to.
enum BatchOutcome {
    BATCH_SILENT,   // a batch got no answer at all (the hold-off has started)
    BATCH_ASKED,    // every question asked has its item
    BATCH_PENDING,  // a batch went pending (delegated); the rest waits for its replay
};

// Asks every question of the request for `entry`'s subMIB that has no item
// yet, in batches of at most its limit, and keeps each answer its checks
// accept. A question whose slot is missing or refused keeps an item that
// answers nothing: it is asked again on its own, never in a batch again.
BatchOutcome AskRequestBatch(const SubagentRef *entry, int32_t operation, const char *subagent) {
    PduAnswers &batch = Batch();
    const RequestPduState &pdu = g_relay.requestPdu;
    static LinkMessage requests[LINK_BATCH_MAX], answers[LINK_BATCH_MAX];
    const uint32_t changes = g_link.subagents.changes;
    uint32_t next = 0;
    // A REGISTER or DISCONNECT taken in during a wait may have changed who
    // serves the subMIB: the rest is asked, if at all, as the table says then.
    while (next < pdu.count && g_link.subagents.changes == changes) {
        uint32_t n = 0;
        for (; next < pdu.count && n < entry->batchMax && batch.count + n < LINK_BATCH_MAX; next++) {
            const LinkOid &q = pdu.varbinds[next];
            if (q.len <= static_cast<uint32_t>(LINK_SUBMIB_INDEX) || static_cast<int32_t>(q.oid[LINK_SUBMIB_INDEX]) != entry->subMIB)
                continue;
            if (HasItem(operation, q)) continue;
            requests[n++] = MakeRequest(entry->port, operation, q.oid, q.len);
        }
        if (n == 0) break;
        uint32_t received = 0;
        uint32_t pending = 0;
        LinkResult result;
        if (n == 1 && DelegationAllowed()) {
            // One question: a plain exchange, as it would go on its own.
            result = StartExchange(RequestBudgetKey(), &requests[0], &answers[0], &pending);
            if (result == LINK_PENDING) NoteDelegatedExchange(pending);
            received = result == LINK_ANSWERED || result == LINK_EMPTY ? 1 : 0;
        } else {
            result = ExchangeSlots(entry, requests, n, answers, &received, &pending);
        }
        if (result == LINK_PENDING) return BATCH_PENDING;
        if (result != LINK_ANSWERED && result != LINK_EMPTY) return BATCH_SILENT;
        for (uint32_t i = 0; i < n && batch.count < LINK_BATCH_MAX; i++) {
            PduAnswer &item = batch.items[batch.count++];
            item.operation = operation;
            CopyOid(&item.question, requests[i].oid, requests[i].oid_len);
            LinkMessage *a = &answers[i];
            item.unanswered = i >= received || a->command != RESPONSE || !AcceptAnswer(&requests[i], a, subagent);
            if (item.unanswered) continue;
            // Outside its subMIB: stored as the end of it.
            KeepAnswerInSubMIB(a, entry->subMIB, entry->port, subagent);
            if (operation == OP_GETNEXT && !IsEmptyAnswer(*a)) ClampSubMIB(&requests[i], a);
            item.answer = *a;
        }
    }
    return BATCH_ASKED;
}

// AskRequestBatch for a subMIB just noted as batched. Pending, the subMIB
// is noted no more: the varbinds served next join the batch that is out,
// and the replays find it answered. Returns 0 for no object (no answer
// yet, or none at all), 1 when the items are there.
int AskBatchOf(const SubagentRef *entry, int32_t operation, const char *subagent) {
    const BatchOutcome outcome = AskRequestBatch(entry, operation, subagent);
    if (outcome == BATCH_PENDING) UnnoteBatched(entry->subMIB);
    return outcome == BATCH_ASKED;
}

// Several questions of this request for this subagent: worth one batch.
bool RequestHasSeveral(int32_t subMIB) {
    const RequestPduState &pdu = g_relay.requestPdu;
    uint32_t n = 0;
    for (uint32_t i = 0; i < pdu.count; i++)
        if (pdu.varbinds[i].len > static_cast<uint32_t>(LINK_SUBMIB_INDEX) &&
            static_cast<int32_t>(pdu.varbinds[i].oid[LINK_SUBMIB_INDEX]) == subMIB && ++n > 1)
            return true;
    return false;
}

// ---- the window -----------------------------------------------------------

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
    if (Compare(req->oid, req->oid_len, w.question.oid, w.question.len) < 0) return false;
    for (uint32_t i = 0; i < w.count; i++) {
        if (Compare(w.chain[i].oid, w.chain[i].oid_len, req->oid, req->oid_len) > 0) {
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
    CopyOid(&w.question, req->oid, req->oid_len);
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
           Compare(req->oid, req->oid_len, walk.last.oid, walk.last.len) == 0;
}

uint32_t Limit(uint32_t run, uint32_t limit) { return run > limit ? limit : run; }

}  // namespace

int ReadAheadAnswer(const SubagentRef *entry, const LinkMessage *req, const char *subagent,
                    LinkMessage *answer) {
    if (entry->batchMax < LINK_BATCH_MIN) return 0;
    const RequestPduState &pdu = g_relay.requestPdu;
    if (req->operation == OP_GET) {
        // Only a GET request's own questions: a SET's look-up stays a GET of its own.
        if (pdu.command != SNMP_MSG_GET || !BatchForRequest()) return 0;
        if (BatchAnswer(req, entry->subMIB, answer)) return 1;
        if (BatchAsked(entry->subMIB) || !NoteBatched(entry->subMIB)) return 0;
        if (!AskBatchOf(entry, OP_GET, subagent)) return -1;
        return BatchAnswer(req, entry->subMIB, answer) ? 1 : 0;
    }

    if (pdu.known && Batch().valid && SamePduKey(Batch().key, pdu.key) &&
        BatchAnswer(req, entry->subMIB, answer))
        return 1;
    if (WindowAnswer(entry, req, answer)) return 1;
    bool bulk = pdu.known && pdu.command == SNMP_MSG_GETBULK && !AsksNonRepeater();
    // A GETNEXT request of several varbinds for this subagent: one batch.
    if (pdu.known && !bulk && pdu.command == SNMP_MSG_GETNEXT && RequestHasSeveral(entry->subMIB) &&
        BatchForRequest() && !BatchAsked(entry->subMIB) && NoteBatched(entry->subMIB)) {
        if (!AskBatchOf(entry, OP_GETNEXT, subagent)) return -1;
        if (BatchAnswer(req, entry->subMIB, answer)) return 1;
    }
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

void NoteWalkAnswer(int32_t subMIB, const LinkMessage *answer) {
    g_relay.walk.subMIB = subMIB;
    CopyOid(&g_relay.walk.last, answer->oid, answer->oid_len);
}

void DropReadAhead() {
    memset(&g_relay.window, 0, sizeof g_relay.window);
    memset(&g_relay.pduAnswers, 0, sizeof g_relay.pduAnswers);
    memset(&g_relay.walk, 0, sizeof g_relay.walk);
}
