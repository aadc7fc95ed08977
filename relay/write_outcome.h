// What a relayed SET phase comes to: the status the manager sees, judged
// from the phase's exchange the same way whether snmpd waited for it or the
// phase was delegated and completed later.
#pragma once

#include <cstdint>

#include "link/link_result.h"
#include "link/subagent_table.h"  // SubagentRef
#include "protocol/link_message.h"

// A SET phase sent to a subagent: what its outcome is judged against. The
// entry is the copy taken before the exchange (a DISCONNECT meanwhile may
// free the one in the table).
struct WritePhase {
    int action;             // the host agent's phase (RESERVE1 ... UNDO)
    SubagentRef entry;
    LinkMessage question;   // the REQUEST sent
};

// Operation code of the link for a SET phase of the host agent.
int32_t WriteOperation(int action);
// Error status for a phase whose answer was empty.
int EmptyAnswerStatus(int action);

// The SNMP error status (RFC 3416 numbering) of `phase` whose exchange gave
// `result`, with `answer` when one came; a refusal status is counted
// against the entry.
int WritePhaseStatus(const WritePhase *phase, LinkResult result, const LinkMessage *answer);
