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

// An OBJECT IDENTIFIER value travels as host-form components.
constexpr uint32_t OID_VALUE_COMPONENT_SIZE = sizeof(HostOid);
static_assert(LINK_DATA_MAX / OID_VALUE_COMPONENT_SIZE <= MAX_OID_LEN,
              "every OID value the data field holds fits a Net-SNMP OID");

bool IsRead(const LinkMessage *question) {
    return question->operation == OP_GET || question->operation == OP_GETNEXT;
}

// Equal OIDs; a count beyond the field is never equal to anything.
bool SameOid32(const LinkMessage *a, const LinkMessage *b) {
    if (a->oid_len != b->oid_len || a->oid_len > static_cast<uint32_t>(LINK_OID_MAX)) return false;
    return memcmp(a->oid, b->oid, a->oid_len * sizeof a->oid[0]) == 0;
}

HostOid OidValueComponent(const LinkMessage *answer, uint32_t i) {
    HostOid c;
    memcpy(&c, answer->data + i * OID_VALUE_COMPONENT_SIZE, sizeof c);
    return c;
}

// Net-SNMP's encoder (measured on 5.9.3) refuses a first component above 2,
// silently turns 1.40 into 2.0 and a single component x into 0.x, encodes
// no components as 0.0.0, and keeps only the low 32 bits of a later
// component. X.690 8.19.4 joins the first two as 40 * first + second, which
// a manager must be able to read as one 32-bit sub-identifier.
AnswerVerdict CheckOidValue(const LinkMessage *answer) {
    if (answer->data_len % OID_VALUE_COMPONENT_SIZE != 0) return ANSWER_OID_VALUE_LENGTH;
    const uint32_t count = answer->data_len / OID_VALUE_COMPONENT_SIZE;
    if (count < 2) return ANSWER_OID_VALUE_TOO_SHORT;
    const HostOid first = OidValueComponent(answer, 0), second = OidValueComponent(answer, 1);
    if (first > 2 || (first < 2 && second >= 40) || (first == 2 && second > ANSWER_SUBID_MAX - 40 * 2))
        return ANSWER_OID_VALUE_START;
    for (uint32_t i = 2; i < count; i++)
        if (OidValueComponent(answer, i) > ANSWER_SUBID_MAX) return ANSWER_OID_VALUE_COMPONENT;
    return ANSWER_ACCEPTED;
}

// Only what the host agent will be handed. The caller has checked data_len
// against the data field.
AnswerVerdict CheckValue(const LinkMessage *answer) {
    const uint32_t type = answer->value_type;
    if (IntegerFromData(type)) {
        if (answer->data_len == 0 || answer->data_len > DATA_INTEGER_MAX) return ANSWER_INTEGER_LENGTH;
        // RFC 2578 7.1.1: an INTEGER lies in -2^31..2^31-1. Beyond it Net-SNMP
        // keeps only the low 32 bits of a value above 2^32-1 (and logs that
        // each time) and encodes one below -2^31 as another number; the
        // values in between it sends, as no INTEGER a manager need read.
        const int64_t value = WidenDataInteger(answer->data, answer->data_len);
        if (value < INT32_MIN || value > INT32_MAX) return ANSWER_INTEGER_RANGE;
        return ANSWER_ACCEPTED;
    }
    // RFC 2578 7.1.5: OCTET STRING (SIZE (4)). Net-SNMP sends other sizes,
    // which Net-SNMP's own manager cannot parse: it times out.
    if (type == VT_IPADDRESS && answer->data_len != 4) return ANSWER_IPADDRESS_LENGTH;
    if (type == VT_OBJECT_ID) return CheckOidValue(answer);
    return ANSWER_ACCEPTED;
}

// Fills `out` with the reason a refusal line gives in its parentheses.
void FormatReason(char *out, size_t size, AnswerVerdict verdict, const LinkMessage *answer) {
    switch (verdict) {
        case ANSWER_NOT_THE_OID_ASKED:
            snprintf(out, size, "not the OID asked");
            return;
        case ANSWER_INTEGER_LENGTH:
            snprintf(out, size, "INTEGER of %u bytes, not 1 to %u", answer->data_len, DATA_INTEGER_MAX);
            return;
        case ANSWER_INTEGER_RANGE:
            snprintf(out, size, "INTEGER %lld outside Integer32",
                     static_cast<long long>(WidenDataInteger(answer->data, answer->data_len)));
            return;
        case ANSWER_IPADDRESS_LENGTH:
            snprintf(out, size, "IpAddress of %u bytes, not 4", answer->data_len);
            return;
        case ANSWER_OID_VALUE_LENGTH:
            snprintf(out, size, "OBJECT IDENTIFIER of %u bytes, not whole components", answer->data_len);
            return;
        case ANSWER_OID_VALUE_TOO_SHORT:
            snprintf(out, size, "OBJECT IDENTIFIER of %u components, fewer than 2",
                     answer->data_len / OID_VALUE_COMPONENT_SIZE);
            return;
        case ANSWER_OID_VALUE_START:
            snprintf(out, size, "OBJECT IDENTIFIER starting %lu.%lu", OidValueComponent(answer, 0),
                     OidValueComponent(answer, 1));
            return;
        case ANSWER_OID_VALUE_COMPONENT: {
            const uint32_t count = answer->data_len / OID_VALUE_COMPONENT_SIZE;
            for (uint32_t i = 2; i < count; i++) {
                if (OidValueComponent(answer, i) > ANSWER_SUBID_MAX) {
                    snprintf(out, size, "OBJECT IDENTIFIER component %lu above 32 bits",
                             OidValueComponent(answer, i));
                    return;
                }
            }
            break;
        }
        default:
            break;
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

bool ClampSubMIB(const LinkMessage *question, LinkMessage *answer) {
    if (question->oid_len > SUBMIB_INDEX && answer->oid_len > SUBMIB_INDEX &&
        question->oid[SUBMIB_INDEX] < SUBMIB_CLAMP && answer->oid[SUBMIB_INDEX] > SUBMIB_CLAMP) {
        answer->oid[SUBMIB_INDEX] = SUBMIB_CLAMP;
        answer->oid_len = SUBMIB_INDEX + 1;
        return true;
    }
    return false;
}

bool AnswerUnderVariable(const LinkMessage *answer, const HostOid *var, int var_len) {
    if (answer->oid_len < static_cast<uint32_t>(var_len)) return false;
    for (int i = 0; i < var_len; i++)
        if (static_cast<HostOid>(answer->oid[i]) != var[i]) return false;
    return true;
}
