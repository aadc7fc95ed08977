// The request's own batch.
#include "relay/request_batch.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>

#include "link/delegated_exchange.h"
#include "protocol/link_codec.h"
#include "relay/answer_check.h"
#include "relay/answer_scope.h"
#include "relay/batch_exchange.h"
#include "relay/delegation.h"
#include "relay/relay_state.h"
#include "relay/request_pdu.h"
#include "trace/debug_trace.h"
#include "trace/dumps.h"

namespace {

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
            CompareOid32(q.oid, q.len, item.question.oid, item.question.len) == 0)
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
        int from = CompareOid32(req->oid, req->oid_len, item.question.oid, item.question.len);
        if (req->operation == OP_GET) {
            if (from != 0) continue;
        } else if (IsEmptyAnswer(item.answer)) {
            if (from < 0) continue;
        } else {
            if (from < 0) continue;
            if (CompareOid32(req->oid, req->oid_len, item.answer.oid, item.answer.oid_len) >= 0) continue;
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
            CopyToLinkOid(&item.question, requests[i].oid, requests[i].oid_len);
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

}  // namespace

int BatchedGetAnswer(const SubagentRef *entry, const LinkMessage *req, const char *subagent, LinkMessage *answer) {
    // Only a GET request's own questions: a SET's look-up stays a GET of its own.
    if (g_relay.requestPdu.command != SNMP_MSG_GET || !BatchForRequest()) return 0;
    if (BatchAnswer(req, entry->subMIB, answer)) return 1;
    if (BatchAsked(entry->subMIB) || !NoteBatched(entry->subMIB)) return 0;
    if (!AskBatchOf(entry, OP_GET, subagent)) return -1;
    return BatchAnswer(req, entry->subMIB, answer) ? 1 : 0;
}

bool RequestBatchAnswer(const LinkMessage *req, int32_t subMIB, LinkMessage *answer) {
    const RequestPduState &pdu = g_relay.requestPdu;
    return pdu.known && Batch().valid && SamePduKey(Batch().key, pdu.key) && BatchAnswer(req, subMIB, answer);
}

int BatchedGetNextAnswer(const SubagentRef *entry, const LinkMessage *req, const char *subagent, LinkMessage *answer) {
    const RequestPduState &pdu = g_relay.requestPdu;
    if (!pdu.known || pdu.command != SNMP_MSG_GETNEXT || !RequestHasSeveral(entry->subMIB) || !BatchForRequest() ||
        BatchAsked(entry->subMIB) || !NoteBatched(entry->subMIB))
        return 0;
    if (!AskBatchOf(entry, OP_GETNEXT, subagent)) return -1;
    return BatchAnswer(req, entry->subMIB, answer) ? 1 : 0;
}
