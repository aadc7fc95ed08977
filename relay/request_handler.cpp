// The handler before the old-API helper: the request of each call, noted
// from the call itself.
#include "relay/request_handler.h"

#include "relay/delegation.h"
#include "relay/request_pdu.h"

namespace {

int HandleRelayRequest(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
                       netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests) {
    // The agent session's PDU is the request as snmpd received it; for a
    // GETBULK the mode here is already GETNEXT, the PDU says GETBULK.
    if (reqinfo && reqinfo->asp) NoteRequest(reqinfo->asp->pdu);
    // No request need hold snmpd while its subagent answers.
    if (reqinfo) return ServeDelegating(handler, reginfo, reqinfo, requests);
    return netsnmp_call_next_handler(handler, reginfo, reqinfo, requests);
}

}  // namespace

netsnmp_mib_handler *MakeRelayHandler() {
    return netsnmp_create_handler(RELAY_HANDLER_NAME, HandleRelayRequest);
}
