// Reading ahead for subagents that take batches: the questions of one
// request for one subagent in one exchange, and runs of GETNEXT answers for
// walks and GETBULK kept in a window. Read this first: a subagent of the base
// format never comes here (its batch limit is 0), so it sees exactly the
// datagrams it always saw; and no answer read ahead outlives its checks: a
// GET answer serves only its own request, an item or a window only its own
// subagent's subMIB, the window only while fresh and until a write phase, a
// REGISTER or a DISCONNECT.
#pragma once

#include "link/subagent_table.h"  // SubagentRef
#include "relay/relay_state.h"

// For a GET or GETNEXT `req` to batch-capable `entry` (a copy, as the
// exchanges here may free the table's entry): 1 with `answer` (a
// checked RESPONSE, possibly empty) from the request's batch or the walk's
// window, asking ahead in one exchange where that pays; 0 when the question
// goes out on its own (the caller relays it); -1 for no object (the batch
// exchange got no answer, or its answer was refused).
int ReadAheadAnswer(const SubagentRef *entry, const LinkMessage *req, const char *subagent, LinkMessage *answer);

// A GETNEXT answer that `subMIB`'s variable returned to snmpd: a GETNEXT that
// asks for exactly this OID next continues the walk.
void NoteWalkAnswer(int32_t subMIB, const LinkMessage *answer);

// A write phase is relayed: nothing read ahead may answer after it.
void DropReadAhead();
