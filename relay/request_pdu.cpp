// The host agent's current request as the link's wait-budget key.
#include "relay/request_pdu.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "link/pdu_budget.h"

void NameRequestForExchange() {
    // The old-API helper sets the session of the request whose variable it
    // calls us for; every call of one PDU (each registered object a GETNEXT
    // passes, each GETBULK repetition, each SET phase) sees the same one.
    netsnmp_agent_session *asp = netsnmp_get_current_agent_session();
    if (!asp || !asp->pdu) {
        NamePduForExchange(nullptr);
        return;
    }
    LinkPduKey key;
    key.session = reinterpret_cast<uintptr_t>(asp);
    key.transid = asp->pdu->transid;
    key.reqid = asp->pdu->reqid;
    NamePduForExchange(&key);
}
