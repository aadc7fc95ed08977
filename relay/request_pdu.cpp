// Noting the request a relay serves, as the link's wait-budget key and the
// questions of its batches.
#include "relay/request_pdu.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>

#include "common/oid_forms.h"


namespace {

bool UnderArc(const netsnmp_variable_list *var) {
    return var->name_length > static_cast<size_t>(LINK_ENTERPRISE_LEN) &&
           OidHasPrefix(var->name, var->name_length, LINK_ENTERPRISE, LINK_ENTERPRISE_LEN);
}

// Copies the request's varbinds under the arc (their OIDs as the link carries
// them): the questions a relay may batch for one subagent. Copied when the
// request is first seen: snmpd rewrites the list as it works (a GETNEXT's
// names move on), and the questions are those the manager asked.
void NoteQuestions(const netsnmp_pdu *pdu) {
    RequestPduState &r = g_relay.requestPdu;
    r.command = pdu->command;
    const bool bulk = pdu->command == SNMP_MSG_GETBULK;
    r.maxRepetitions = bulk ? static_cast<int>(pdu->errindex) : 0;
    // A GETBULK carries its non-repeaters in the error-status field.
    const long nonRepeaters = bulk ? pdu->errstat : 0;
    r.count = 0;
    r.nonRepeaterCount = 0;
    long position = 0;
    for (const netsnmp_variable_list *var = pdu->variables; var && r.count < LINK_BATCH_MAX;
         var = var->next_variable, position++) {
        if (!UnderArc(var) || var->name_length > static_cast<size_t>(LINK_OID_MAX)) continue;
        LinkOid &q = r.varbinds[r.count++];
        OidTo32(q.oid, &q.len, var->name, static_cast<int32_t>(var->name_length));
        if (position < nonRepeaters) r.nonRepeaterCount++;
    }
}

bool SameOid(const LinkOid &q, const uint32_t *oid, uint32_t len) {
    return q.len == len && OidHasPrefix(oid, len, q.oid, q.len);
}

}  // namespace

void NoteRequest(const netsnmp_pdu *pdu) {
    if (!pdu) return;
    RequestPduState &r = g_relay.requestPdu;
    // transid is snmpd's running number of received PDUs, so a PDU record
    // reused at the same address is still a new request.
    LinkPduKey key{reinterpret_cast<uintptr_t>(pdu), pdu->transid, pdu->reqid};
    if (r.known && SamePduKey(r.key, key)) return;
    r.key = key;
    r.known = 1;
    NoteQuestions(pdu);
}

void NoteAskedName(const HostOid *name, size_t length) {
    LinkOid &asked = g_relay.requestPdu.askedName;
    asked.len = 0;
    if (length <= static_cast<size_t>(LINK_OID_MAX))
        OidTo32(asked.oid, &asked.len, name, static_cast<int32_t>(length));
}

bool AsksNonRepeater() {
    const RequestPduState &r = g_relay.requestPdu;
    if (!r.known || r.command != SNMP_MSG_GETBULK || r.askedName.len == 0) return false;
    bool nonRepeater = false;
    for (uint32_t i = 0; i < r.count; i++) {
        if (!SameOid(r.varbinds[i], r.askedName.oid, r.askedName.len)) continue;
        // The same OID among the repeaters too: its repetitions are worth the run.
        if (i >= r.nonRepeaterCount) return false;
        nonRepeater = true;
    }
    return nonRepeater;
}

void ForgetRequest() { memset(&g_relay.requestPdu, 0, sizeof g_relay.requestPdu); }

const LinkPduKey *RequestBudgetKey() { return g_relay.requestPdu.known ? &g_relay.requestPdu.key : nullptr; }
