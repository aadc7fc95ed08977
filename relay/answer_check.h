// A subagent's answer matched against its question, in one place: the OID it
// names against the OID asked, and its value against what the host agent can
// encode. Read this first: the relays run every answer through here before
// anything of it reaches the answer cache or snmpd; a refused answer is
// logged once and then counts as no answer at all.
#pragma once

#include <cstdint>

#include "common/oid_forms.h"
#include "link/protocol/link_message.h"

// Longest answer OID taken from a subagent for a read: one short of what the
// link holds.
constexpr uint32_t ANSWER_OID_MAX = LINK_ANSWER_OID_MAX;
// Largest OID sub-identifier a manager decodes (RFC 2578 7.1.3: at most 2^32-1).
constexpr uint64_t ANSWER_SUBID_MAX = 0xFFFFFFFFu;

enum AnswerVerdict : int {
    ANSWER_ACCEPTED,                 // empty answers included
    ANSWER_OID_TOO_LONG,             // a read's answer of more than ANSWER_OID_MAX components
    ANSWER_DATA_TOO_LONG,            // data_len beyond the data field
    ANSWER_NOT_AFTER,                // GETNEXT: the answer does not follow the OID asked
    ANSWER_NOT_THE_OID_ASKED,        // GET or a write phase: the answer names another OID
    ANSWER_INTEGER_LENGTH,           // INTEGER from data of 0 or more than 8 bytes
    ANSWER_INTEGER_RANGE,            // INTEGER from data outside Integer32
    ANSWER_IPADDRESS_LENGTH,         // IpAddress of other than 4 bytes
    ANSWER_OID_VALUE_LENGTH,         // OBJECT IDENTIFIER not of whole 8-byte components
    ANSWER_OID_VALUE_TOO_SHORT,      // OBJECT IDENTIFIER of fewer than 2 components
    ANSWER_OID_VALUE_START,          // first two components that BER cannot encode
    ANSWER_OID_VALUE_COMPONENT,      // a component above ANSWER_SUBID_MAX
};

// Judges `answer` (a RESPONSE, usually the last-response record) against
// `question` (the REQUEST that was sent; its operation says what to check).
// Reads nothing beyond a field of either, whatever their counts say.
AnswerVerdict CheckAnswer(const LinkMessage *question, const LinkMessage *answer);

// CheckAnswer; a refusal is logged as one rate-limited line naming
// `subagent` (escaped) and the reason. Returns 1 when the answer is accepted.
int AcceptAnswer(const LinkMessage *question, const LinkMessage *answer, const char *subagent);

// The subMIB clamp, applied to an accepted GETNEXT answer: an answer that
// jumps from a subMIB below SUBMIB_CLAMP to one beyond it becomes
// ...749.SUBMIB_CLAMP (8 components), so the cached range it opens ends there.
// Returns whether it changed the answer: an answer of 8 components keeps
// its count when clamped.
bool ClampSubMIB(const LinkMessage *question, LinkMessage *answer);

// The final check of a read: the answer names an object under the variable
// `var` (its `var_len` host components), so it is that variable's to return.
bool AnswerUnderVariable(const LinkMessage *answer, const HostOid *var, int var_len);
