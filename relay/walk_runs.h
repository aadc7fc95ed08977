// The walk's runs and the read-ahead window, for a subagent that takes
// batches: the GETNEXTs of a walk or a GETBULK asked as one OP_GETNEXT_RUN
// of answers, each the next after the one before, kept in a window that
// answers while fresh, until a write phase, a REGISTER or a DISCONNECT
// (relay_state.h: ReadAheadWindow, WalkState).
#pragma once

#include "link/subagent_table.h"  // SubagentRef
#include "protocol/link_message.h"

// The window answers GETNEXT `req` for `entry`.
bool WindowAnswerFor(const SubagentRef *entry, const LinkMessage *req, LinkMessage *answer);
// A GETNEXT `req` to `entry` that continues its walk, or any of a GETBULK's
// repeaters (`bulk`): asks a run and answers from it. 1 with `answer`; 0
// when the question goes out on its own (a lone GETNEXT, which a walk may
// start from); -1 for no object (the run got no answer, or is pending).
int RunAnswer(const SubagentRef *entry, const LinkMessage *req, const char *subagent, bool bulk, LinkMessage *answer);
