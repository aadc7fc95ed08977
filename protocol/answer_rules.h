// The rules a subagent's answer must keep, with a named verdict for each
// way of breaking them: the OID it names against the OID asked (per
// operation), and its value against what the host agent can encode. Pure
// rules on two datagrams, no logging and no state, so the module's relays
// and zubx-probe judge every answer alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/link_message.h"

// Largest OID sub-identifier a manager decodes (RFC 2578 7.1.3: at most 2^32-1).
constexpr uint64_t ANSWER_SUBID_MAX = 0xFFFFFFFFu;
// Bytes an integer answer takes in the host agent's form (a C long).
constexpr int HOST_INTEGER_SIZE = 8;
// Most bytes an INTEGER taken from `data` may have: those of the host's long.
constexpr uint32_t DATA_INTEGER_MAX = HOST_INTEGER_SIZE;
// An OBJECT IDENTIFIER value travels as the host agent's 8-byte components.
constexpr uint32_t ANSWER_OID_COMPONENT_SIZE = 8;

enum AnswerVerdict : int {
    ANSWER_ACCEPTED,                 // empty answers included
    ANSWER_OID_TOO_LONG,             // a read's answer of more than LINK_ANSWER_OID_MAX components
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

// Judges `answer` (a RESPONSE) against `question` (the REQUEST that was
// sent; its operation says what to check). Reads nothing beyond a field of
// either, whatever their counts say.
AnswerVerdict CheckAnswer(const LinkMessage *question, const LinkMessage *answer);

// The rules that need no question: a read answer's OID length and its value
// (zubx-probe's decode and listen, which see an answer without its question).
AnswerVerdict CheckAnswerValue(const LinkMessage *answer);

// The reason for a refusal, as the module's refusal lines give it in their
// parentheses ("INTEGER of 9 bytes, not 1 to 8"), into `out`. Returns `out`.
const char *AnswerVerdictReason(char *out, size_t size, AnswerVerdict verdict, const LinkMessage *answer);

// The codes whose value is an INTEGER taken from `data`: 4, 0 and every code
// outside 1 to 9.
bool IntegerFromData(uint32_t value_type);

// The first `len` bytes at `bytes` (native order, least significant first),
// sign-extended to 64 bits. At most DATA_INTEGER_MAX bytes are read; 0 gives 0.
int64_t WidenDataInteger(const uint8_t *bytes, uint32_t len);

// Writes the answer's value into `out` (room for LINK_DATA_MAX bytes) and
// returns its byte count: 8 for the codes carried in int_value (signed for
// INTEGER, unsigned otherwise) and for an INTEGER taken from data (widened
// with its sign), else the data bytes unchanged: the value in the host
// agent's form. The caller has checked the answer (CheckAnswer or
// CheckAnswerValue): data_len fits in `data`, and an INTEGER from data has
// 1 to 8 bytes.
size_t AnswerValueBytes(const LinkMessage *answer, uint8_t *out);
