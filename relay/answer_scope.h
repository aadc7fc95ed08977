// The subMIB an answer may speak for. Read this first: a subagent is trusted
// with its own subMIB only, so an answer it gives for an OID outside it (in
// another subMIB, or past the enterprise arc) is no answer for that OID; it
// says that the subagent has nothing more, and is taken as its empty answer.
// Every read path (a single answer, the answer cache, a batch item, a run and
// its window) passes its answers through here before using them.
#pragma once

#include <cstdint>

#include "protocol/link_message.h"

// `answer` is empty or names an OID under ...749.`subMIB`.
bool AnswerInSubMIB(const LinkMessage *answer, int32_t subMIB);

// For an answer of the subagent `subagent` (its entry's `subMIB` and `port`):
// when it lies outside that subMIB, logs that once per subagent and load,
// turns `answer` into the empty answer and returns false.
bool KeepAnswerInSubMIB(LinkMessage *answer, int32_t subMIB, int32_t port, const char *subagent);

// Forgets which subagents were told (a new load).
void ResetOutsideNotices();
