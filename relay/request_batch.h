// The request's own batch, for a subagent that takes batches: the questions
// of one GET or GETNEXT request for that subagent asked in one exchange, and
// each answer kept for that request alone (relay_state.h: PduAnswers).
#pragma once

#include <cstdint>

#include "link/subagent_table.h"  // SubagentRef
#include "protocol/link_message.h"

// A GET `req` of a GET request to batch-capable `entry`: 1 with `answer`
// from the request's batch (asked now, in one exchange, where it was not
// yet); 0 when the question goes out on its own; -1 for no object (the
// batch got no answer, or is pending: delegated).
int BatchedGetAnswer(const SubagentRef *entry, const LinkMessage *req, const char *subagent, LinkMessage *answer);
// The request's batch already holds the answer to `req` for `subMIB`.
bool RequestBatchAnswer(const LinkMessage *req, int32_t subMIB, LinkMessage *answer);
// A GETNEXT `req` of a GETNEXT request with several varbinds for `entry`:
// asks them in one batch if not yet asked. 1 with `answer`; 0 when the
// batch has none for it (or is not for this request); -1 for no object.
int BatchedGetNextAnswer(const SubagentRef *entry, const LinkMessage *req, const char *subagent, LinkMessage *answer);
