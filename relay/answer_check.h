// A subagent's answer matched against its question, in one place: the OID it
// names against the OID asked, and its value against what the host agent can
// encode. Read this first: the relays run every answer through here before
// anything of it reaches the answer cache or snmpd; a refused answer is
// logged once and then counts as no answer at all.
#pragma once

#include <cstdint>

#include "common/oid_forms.h"
#include "protocol/answer_rules.h"
#include "protocol/link_message.h"

// The verdicts and CheckAnswer itself are the link protocol's
// (protocol/answer_rules.h), so that zubx-probe judges as the relays do.

// CheckAnswer; a refusal is logged as one rate-limited line naming
// `subagent` (escaped) and the reason. Returns 1 when the answer is accepted.
int AcceptAnswer(const LinkMessage *question, const LinkMessage *answer, const char *subagent);

// The subMIB clamp, applied to an accepted GETNEXT answer: an answer that
// jumps from a subMIB below LINK_SUBAGENT_PORTS to one beyond it becomes
// ...749.LINK_SUBAGENT_PORTS (8 components), so the cached range it opens ends there.
// Returns whether it changed the answer: an answer of 8 components keeps
// its count when clamped.
bool ClampSubMIB(const LinkMessage *question, LinkMessage *answer);

// The final check of a read: the answer names an object under the variable
// `var` (its `var_len` host components), so it is that variable's to return.
bool AnswerUnderVariable(const LinkMessage *answer, const HostOid *var, int var_len);
