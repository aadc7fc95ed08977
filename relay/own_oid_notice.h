// The notice for a subagent that answers GETNEXT with registered objects'
// own OIDs rather than instances under them (OID.0). Each such answer lies
// outside the variable asked, so snmpd asks the next registered variable,
// whose own OID the relay sends, and a GETNEXT costs one exchange per
// registered object while finding none of them. Which objects are served
// does not change; whoever runs the subagent is told once what to change.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "link/protocol/link_message.h"

constexpr int OWN_OID_NOTICE_SLOTS = 32;  // subagents noticed per load; then no more notices

struct OwnOidNoticed {
    int32_t subMIB;
    int32_t port;
};

// Module-wide because the pattern shows across callback calls and the notice
// is written once per subagent for the life of a load.
struct OwnOidNoticeTable {
    OwnOidNoticed slots[OWN_OID_NOTICE_SLOTS];
    int used;
};
extern OwnOidNoticeTable g_ownOidNotices;

// Before GETNEXT `req` for `vp` goes to the subagent named `subagent`: when
// the OID asked is vp's own and equals the answer just cached (the previous
// answer named this registered variable exactly), writes the notice, once
// per subagent (subMIB and port).
void NoticeOwnOidAnswers(const struct variable *vp, const LinkMessage *req, const char *subagent);
// Forgets which subagents were told (a new load).
void ResetOwnOidNotices();
