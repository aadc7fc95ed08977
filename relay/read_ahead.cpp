// Reading ahead for subagents that take batches: which of the request's
// batch, the walk's window and run, or a question of its own answers.
#include "relay/read_ahead.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>

#include "protocol/link_batch.h"
#include "relay/batch_exchange.h"
#include "relay/request_batch.h"
#include "relay/request_pdu.h"
#include "relay/walk_runs.h"

int ReadAheadAnswer(const SubagentRef *entry, const LinkMessage *req, const char *subagent,
                    LinkMessage *answer) {
    if (entry->batchMax < LINK_BATCH_MIN) return 0;
    if (req->operation == OP_GET) return BatchedGetAnswer(entry, req, subagent, answer);
    if (RequestBatchAnswer(req, entry->subMIB, answer)) return 1;
    if (WindowAnswerFor(entry, req, answer)) return 1;
    const RequestPduState &pdu = g_relay.requestPdu;
    const bool bulk = pdu.known && pdu.command == SNMP_MSG_GETBULK && !AsksNonRepeater();
    // A GETNEXT request of several varbinds for this subagent: one batch.
    if (!bulk) {
        const int batched = BatchedGetNextAnswer(entry, req, subagent, answer);
        if (batched != 0) return batched;
    }
    return RunAnswer(entry, req, subagent, bulk, answer);
}

void NoteWalkAnswer(int32_t subMIB, const LinkMessage *answer) {
    g_relay.walk.subMIB = subMIB;
    CopyToLinkOid(&g_relay.walk.last, answer->oid, answer->oid_len);
}

void DropReadAhead() {
    memset(&g_relay.window, 0, sizeof g_relay.window);
    memset(&g_relay.pduAnswers, 0, sizeof g_relay.pduAnswers);
    memset(&g_relay.walk, 0, sizeof g_relay.walk);
}
