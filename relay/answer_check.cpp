// CheckAnswer and AcceptAnswer: what the relays accept of a subagent.
#include "link/protocol/link_names.h"
#include "link/protocol/value_types.h"
#include "relay/answer_check.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdio>
#include <cstring>

#include "common/oid_forms.h"
#include "trace/peer_log.h"
#include "relay/answer_value.h"
#include "link/protocol/link_oid.h"
#include "relay/submib.h"

namespace {

bool IsRead(const LinkMessage *question) {
    return question->operation == OP_GET || question->operation == OP_GETNEXT;
}

// Equal OIDs; a count beyond the field is never equal to anything.
bool SameOid32(const LinkMessage *a, const LinkMessage *b) {
    if (a->oid_len != b->oid_len || a->oid_len > static_cast<uint32_t>(LINK_OID_MAX)) return false;
    return memcmp(a->oid, b->oid, a->oid_len * sizeof a->oid[0]) == 0;
}

static_assert(LINK_DATA_MAX / LINK_OID_VALUE_COMPONENT_SIZE <= MAX_OID_LEN,
              "every OID value the data field holds fits a Net-SNMP OID");

// Only what the host agent will be handed, by the link's value rules. The
// caller has checked data_len against the data field.
AnswerVerdict CheckValue(const LinkMessage *answer) {
    switch (CheckLinkValue(answer)) {
        case LINK_VALUE_OK: return ANSWER_ACCEPTED;
        case LINK_VALUE_DATA_TOO_LONG: return ANSWER_DATA_TOO_LONG;
        case LINK_VALUE_INTEGER_LENGTH: return ANSWER_INTEGER_LENGTH;
        case LINK_VALUE_INTEGER_RANGE: return ANSWER_INTEGER_RANGE;
        case LINK_VALUE_IPADDRESS_LENGTH: return ANSWER_IPADDRESS_LENGTH;
        case LINK_VALUE_OID_LENGTH: return ANSWER_OID_VALUE_LENGTH;
        case LINK_VALUE_OID_TOO_SHORT: return ANSWER_OID_VALUE_TOO_SHORT;
        case LINK_VALUE_OID_START: return ANSWER_OID_VALUE_START;
        case LINK_VALUE_OID_COMPONENT: return ANSWER_OID_VALUE_COMPONENT;
    }
    return ANSWER_ACCEPTED;
}

// Fills `out` with the reason a refusal line gives in its parentheses.
void FormatReason(char *out, size_t size, AnswerVerdict verdict, const LinkMessage *answer) {
    if (verdict == ANSWER_NOT_THE_OID_ASKED) {
        snprintf(out, size, "not the OID asked");
        return;
    }
    // A value refusal: the value rules name it.
    const LinkValueVerdict value = CheckLinkValue(answer);
    if (value != LINK_VALUE_OK) {
        FormatLinkValueProblem(out, size, value, answer);
        return;
    }
    snprintf(out, size, "refusal %d", static_cast<int>(verdict));
}

// A count beyond the field shows the whole field, not nothing.
int32_t ShownCount(uint32_t oid_len) {
    return static_cast<int32_t>(oid_len < static_cast<uint32_t>(LINK_OID_MAX) ? oid_len : LINK_OID_MAX);
}

}  // namespace

AnswerVerdict CheckAnswer(const LinkMessage *question, const LinkMessage *answer) {
    const bool read = IsRead(question);
    // Unsigned, so a negative count from a faulty peer is caught as well.
    if (read && answer->oid_len > ANSWER_OID_MAX) return ANSWER_OID_TOO_LONG;
    // Empty: no object there (read), the phase's own status (write).
    if (answer->oid[0] == 0) return ANSWER_ACCEPTED;
    if (!read) return SameOid32(answer, question) ? ANSWER_ACCEPTED : ANSWER_NOT_THE_OID_ASKED;

    if (!ValueInIntField(answer->value_type) && answer->data_len > static_cast<uint32_t>(LINK_DATA_MAX))
        return ANSWER_DATA_TOO_LONG;
    if (question->operation == OP_GETNEXT) {
        // RFC 3416 4.2.2: the next object must follow the one asked for. An
        // answer at or before it would make the manager's walk go round forever.
        if (CompareLinkOid(answer->oid, static_cast<int32_t>(answer->oid_len), question->oid,
                         static_cast<int32_t>(question->oid_len)) <= 0)
            return ANSWER_NOT_AFTER;
    } else if (!SameOid32(answer, question)) {
        // RFC 3416 4.2.1: a GET is answered for the very OID asked.
        return ANSWER_NOT_THE_OID_ASKED;
    }
    return CheckValue(answer);
}

int AcceptAnswer(const LinkMessage *question, const LinkMessage *answer, const char *subagent) {
    const AnswerVerdict verdict = CheckAnswer(question, answer);
    if (verdict == ANSWER_ACCEPTED) return 1;

    char name[ESCAPED_NAME_SIZE], asked[LINK_OID_TEXT_SIZE], answered[LINK_OID_TEXT_SIZE];
    EscapePeerText(name, sizeof name, subagent ? subagent : "", LINK_NAME_SIZE);
    FormatLinkOid(asked, question->oid, ShownCount(question->oid_len));
    FormatLinkOid(answered, answer->oid, ShownCount(answer->oid_len));
    switch (verdict) {
        case ANSWER_OID_TOO_LONG:
            PeerLog(PEER_LOG_BAD_ANSWER, LOG_ERR, "zubX: Bad OID length returned by subagent\n");
            break;
        case ANSWER_DATA_TOO_LONG:
            PeerLog(PEER_LOG_BAD_ANSWER, LOG_ERR, "zubX: Bad data length %u returned by subagent\n",
                    answer->data_len);
            break;
        case ANSWER_NOT_AFTER:
            PeerLog(PEER_LOG_BAD_ANSWER, LOG_ERR,
                    "zubX: subagent %s answered GETNEXT %s with %s, not after it; ignored\n", name, asked,
                    answered);
            break;
        default: {
            char reason[96], operation[24];
            FormatReason(reason, sizeof reason, verdict, answer);
            const char *known = LinkOperationName(question->operation);
            if (known) snprintf(operation, sizeof operation, "%s", known);
            else snprintf(operation, sizeof operation, "operation %d", question->operation);
            PeerLog(PEER_LOG_BAD_ANSWER, LOG_ERR, "zubX: subagent %s answered %s %s with %s; refused (%s)\n", name,
                    operation, asked, answered, reason);
        }
    }
    return 0;
}

void ClampSubMIB(const LinkMessage *question, LinkMessage *answer) {
    if (question->oid_len > SUBMIB_INDEX && answer->oid_len > SUBMIB_INDEX &&
        question->oid[SUBMIB_INDEX] < SUBMIB_CLAMP && answer->oid[SUBMIB_INDEX] > SUBMIB_CLAMP) {
        answer->oid[SUBMIB_INDEX] = SUBMIB_CLAMP;
        answer->oid_len = SUBMIB_INDEX + 1;
    }
}

bool AnswerUnderVariable(const LinkMessage *answer, const HostOid *var, int var_len) {
    if (answer->oid_len < static_cast<uint32_t>(var_len)) return false;
    for (int i = 0; i < var_len; i++)
        if (static_cast<HostOid>(answer->oid[i]) != var[i]) return false;
    return true;
}
