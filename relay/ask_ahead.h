// Asking ahead. Read this first: a GETNEXT that its subagent gives nothing
// goes on to the next registrations, one subagent after another, each asked
// only once the one before gave up; so a row of subagents that have just
// fallen silent would cost the manager a whole wait each. While a GETNEXT
// waits on its subagent longer than a local one takes, the first question
// each later subagent of the arc would be asked goes out at once instead:
// a silent one then costs the same single wait, and is held off by the time
// the GETNEXT reaches it; a live one's answer is kept for the request's own
// question to take (link/delegated_exchange.h: StartAheadExchange).
#pragma once

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <cstdint>

#include "link/link_state.h"  // LinkPduKey

// How long a delegated GETNEXT waits on its subagent before the subagents
// after it are asked ahead: a local subagent answers within a millisecond,
// and even a loaded machine's mostly within this, so the later subagents
// are seldom asked a question for nothing (which their counters would
// show), while a row of silent ones costs this much more than one wait.
constexpr int ASK_AHEAD_AFTER_MS = 100;
// Registrations looked through for the later subagents: a bound on the walk.
constexpr int ASK_AHEAD_SUBTREES_MAX = 4096;

// For the GETNEXT `request` of request `key` (`bulk`: a GETBULK's), waiting
// on `port`: asks each other subagent of a later registration under the arc
// the GETNEXT of its first object, as the read callback would ask it there.
// Subagents that take batches are left out of a GETBULK, which asks them a
// run. Returns how many were asked.
int AskAhead(const netsnmp_request_info *request, int32_t port, const LinkPduKey *key, int bulk);
