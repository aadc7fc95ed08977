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
    r.maxRepetitions = pdu->command == SNMP_MSG_GETBULK ? static_cast<int>(pdu->errindex) : 0;
    r.count = 0;
    for (const netsnmp_variable_list *var = pdu->variables; var && r.count < LINK_BATCH_MAX;
         var = var->next_variable) {
        if (!UnderArc(var) || var->name_length > static_cast<size_t>(LINK_OID_MAX)) continue;
        LinkOid &q = r.varbinds[r.count++];
        OidTo32(q.oid, &q.len, var->name, static_cast<int32_t>(var->name_length));
    }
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

void ForgetRequest() { memset(&g_relay.requestPdu, 0, sizeof g_relay.requestPdu); }

const LinkPduKey *RequestBudgetKey() { return g_relay.requestPdu.known ? &g_relay.requestPdu.key : nullptr; }
