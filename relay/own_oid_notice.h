// The notice for a subagent that answers GETNEXT with registered objects'
// own OIDs rather than instances under them (OID.0). Each such answer lies
// outside the variable asked, so snmpd asks the next registered variable,
// whose own OID the relay sends, and a GETNEXT costs one exchange per
// registered object while finding none of them. Which objects are served
// does not change; whoever runs the subagent is told once what to change.
#pragma once

#include "relay/relay_state.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "protocol/link_message.h"

// Before GETNEXT `req` for `vp` goes to the subagent named `subagent`: when
// the OID asked is vp's own and equals the answer just cached (the previous
// answer named this registered variable exactly), writes the notice, once
// per subagent (subMIB and port).
void NoticeOwnOidAnswers(const struct variable *vp, const LinkMessage *req, const char *subagent);
