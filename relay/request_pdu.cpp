// Noting the request snmpd processes, as the link's wait-budget key.
#include "relay/request_pdu.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include <cstring>

#include "common/oid_forms.h"


namespace {

bool UnderArc(const netsnmp_variable_list *var) {
    if (var->name_length <= static_cast<size_t>(LINK_ENTERPRISE_LEN)) return false;
    for (int i = 0; i < LINK_ENTERPRISE_LEN; i++)
        if (var->name[i] != LINK_ENTERPRISE[i]) return false;
    return true;
}

// Copies the request's varbinds under the arc (their OIDs as the link carries
// them): the questions a relay may batch for one subagent. The PDU itself
// is not read again later, as snmpd rewrites its list while it works.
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

// An access-control callback that takes no part in the decision: it leaves
// `errorcode` as it is, so the other callbacks (VACM) decide alone.
int NoteRequestStart(int, int, void *serverarg, void *) {
    const auto *view = static_cast<const struct view_parameters *>(serverarg);
    if (!view || !view->pdu) return SNMPERR_SUCCESS;
    // transid is snmpd's running number of received PDUs, so a PDU record
    // reused at the same address is still a new request.
    g_relay.requestPdu.key.record = reinterpret_cast<uintptr_t>(view->pdu);
    g_relay.requestPdu.key.transid = view->pdu->transid;
    g_relay.requestPdu.key.reqid = view->pdu->reqid;
    g_relay.requestPdu.known = 1;
    NoteQuestions(view->pdu);
    return SNMPERR_SUCCESS;
}

}  // namespace

int WatchRequestStarts() {
    memset(&g_relay.requestPdu, 0, sizeof g_relay.requestPdu);
    if (snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_ACM_CHECK_INITIAL, NoteRequestStart,
                               nullptr) != SNMPERR_SUCCESS) {
        snmp_log(LOG_ERR,
                 "zubX: cannot watch for new SNMP requests; each exchange gets a wait budget of its own\n");
        return 0;
    }
    g_relay.requestPdu.watching = 1;
    return 1;
}

void UnwatchRequestStarts() {
    if (g_relay.requestPdu.watching)
        snmp_unregister_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_ACM_CHECK_INITIAL,
                                 NoteRequestStart, nullptr, 1);
    memset(&g_relay.requestPdu, 0, sizeof g_relay.requestPdu);
}

const LinkPduKey *RequestBudgetKey() { return g_relay.requestPdu.known ? &g_relay.requestPdu.key : nullptr; }
