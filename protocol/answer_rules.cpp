// CheckAnswer and the reasons of its verdicts.
#include "protocol/answer_rules.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "protocol/asn1_tags.h"
#include "protocol/link_oid.h"
#include "protocol/value_types.h"

// The link carries integers in native order; WidenDataInteger reads them
// least significant byte first.
static_assert(std::endian::native == std::endian::little, "a little-endian host expected");
static_assert(sizeof(long) == HOST_INTEGER_SIZE && sizeof(unsigned long) == ANSWER_OID_COMPONENT_SIZE,
              "the host agent's integers and OID components are 8 bytes");

namespace {

bool IsRead(const LinkMessage *question) {
    return question->operation == OP_GET || question->operation == OP_GETNEXT;
}

// Equal OIDs; a count beyond the field is never equal to anything.
bool SameOid32(const LinkMessage *a, const LinkMessage *b) {
    if (a->oid_len != b->oid_len || a->oid_len > static_cast<uint32_t>(LINK_OID_MAX)) return false;
    return memcmp(a->oid, b->oid, a->oid_len * sizeof a->oid[0]) == 0;
}

uint64_t OidValueComponent(const LinkMessage *answer, uint32_t i) {
    uint64_t c;
    memcpy(&c, answer->data + i * ANSWER_OID_COMPONENT_SIZE, sizeof c);
    return c;
}

// Net-SNMP's encoder (measured on 5.9.3) refuses a first component above 2,
// silently turns 1.40 into 2.0 and a single component x into 0.x, encodes
// no components as 0.0.0, and keeps only the low 32 bits of a later
// component. X.690 8.19.4 joins the first two as 40 * first + second, which
// a manager must be able to read as one 32-bit sub-identifier.
AnswerVerdict CheckOidValue(const LinkMessage *answer) {
    if (answer->data_len % ANSWER_OID_COMPONENT_SIZE != 0) return ANSWER_OID_VALUE_LENGTH;
    const uint32_t count = answer->data_len / ANSWER_OID_COMPONENT_SIZE;
    if (count < 2) return ANSWER_OID_VALUE_TOO_SHORT;
    const uint64_t first = OidValueComponent(answer, 0), second = OidValueComponent(answer, 1);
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

}  // namespace

bool IntegerFromData(uint32_t value_type) {
    return HostTypeOfValueType(value_type) == TAG_INTEGER && !ValueInIntField(value_type);
}

int64_t WidenDataInteger(const uint8_t *bytes, uint32_t len) {
    if (len > DATA_INTEGER_MAX) len = DATA_INTEGER_MAX;
    if (len == 0) return 0;
    uint64_t value = 0;
    for (uint32_t i = 0; i < len; i++) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    const uint32_t bits = 8 * len;
    if (bits < 64 && (value >> (bits - 1)) & 1) value |= ~uint64_t{0} << bits;
    return static_cast<int64_t>(value);
}

AnswerVerdict CheckAnswer(const LinkMessage *question, const LinkMessage *answer) {
    const bool read = IsRead(question);
    // Unsigned, so a negative count from a faulty peer is caught as well.
    if (read && answer->oid_len > LINK_ANSWER_OID_MAX) return ANSWER_OID_TOO_LONG;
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

AnswerVerdict CheckAnswerValue(const LinkMessage *answer) {
    if (answer->oid_len > LINK_ANSWER_OID_MAX) return ANSWER_OID_TOO_LONG;
    if (answer->oid[0] == 0) return ANSWER_ACCEPTED;
    if (!ValueInIntField(answer->value_type) && answer->data_len > static_cast<uint32_t>(LINK_DATA_MAX))
        return ANSWER_DATA_TOO_LONG;
    return CheckValue(answer);
}

const char *AnswerVerdictReason(char *out, size_t size, AnswerVerdict verdict, const LinkMessage *answer) {
    switch (verdict) {
        case ANSWER_ACCEPTED:
            snprintf(out, size, "accepted");
            break;
        case ANSWER_OID_TOO_LONG:
            snprintf(out, size, "oid_len %u above %u", answer->oid_len, LINK_ANSWER_OID_MAX);
            break;
        case ANSWER_DATA_TOO_LONG:
            snprintf(out, size, "data_len %u above %d", answer->data_len, LINK_DATA_MAX);
            break;
        case ANSWER_NOT_AFTER:
            snprintf(out, size, "not after the OID asked");
            break;
        case ANSWER_NOT_THE_OID_ASKED:
            snprintf(out, size, "not the OID asked");
            break;
        case ANSWER_INTEGER_LENGTH:
            snprintf(out, size, "INTEGER of %u bytes, not 1 to %u", answer->data_len, DATA_INTEGER_MAX);
            break;
        case ANSWER_INTEGER_RANGE:
            snprintf(out, size, "INTEGER %lld outside Integer32",
                     static_cast<long long>(WidenDataInteger(answer->data, answer->data_len)));
            break;
        case ANSWER_IPADDRESS_LENGTH:
            snprintf(out, size, "IpAddress of %u bytes, not 4", answer->data_len);
            break;
        case ANSWER_OID_VALUE_LENGTH:
            snprintf(out, size, "OBJECT IDENTIFIER of %u bytes, not whole components", answer->data_len);
            break;
        case ANSWER_OID_VALUE_TOO_SHORT:
            snprintf(out, size, "OBJECT IDENTIFIER of %u components, fewer than 2",
                     answer->data_len / ANSWER_OID_COMPONENT_SIZE);
            break;
        case ANSWER_OID_VALUE_START:
            snprintf(out, size, "OBJECT IDENTIFIER starting %llu.%llu",
                     static_cast<unsigned long long>(OidValueComponent(answer, 0)),
                     static_cast<unsigned long long>(OidValueComponent(answer, 1)));
            break;
        case ANSWER_OID_VALUE_COMPONENT: {
            snprintf(out, size, "refusal %d", static_cast<int>(verdict));
            const uint32_t count = answer->data_len / ANSWER_OID_COMPONENT_SIZE;
            for (uint32_t i = 2; i < count && i * ANSWER_OID_COMPONENT_SIZE < LINK_DATA_MAX; i++) {
                if (OidValueComponent(answer, i) > ANSWER_SUBID_MAX) {
                    snprintf(out, size, "OBJECT IDENTIFIER component %llu above 32 bits",
                             static_cast<unsigned long long>(OidValueComponent(answer, i)));
                    break;
                }
            }
            break;
        }
        default:
            snprintf(out, size, "refusal %d", static_cast<int>(verdict));
    }
    return out;
}

size_t AnswerValueBytes(const LinkMessage *answer, uint8_t *out) {
    if (answer->value_type == VT_INTEGER) {
        int64_t value = answer->int_value;
        memcpy(out, &value, sizeof value);
        return sizeof value;
    }
    if (ValueInIntField(answer->value_type)) {
        uint64_t value = static_cast<uint32_t>(answer->int_value);
        memcpy(out, &value, sizeof value);
        return sizeof value;
    }
    // Net-SNMP takes an integer of 1, 2, 4 or 8 bytes only, and encodes a
    // NULL value for other sizes above 40 (SIGSEGV). Always 8 bytes, then:
    // a 1-, 2- or 4-byte value keeps the value it had when handed over as is.
    if (IntegerFromData(answer->value_type)) {
        int64_t value = WidenDataInteger(answer->data, answer->data_len);
        memcpy(out, &value, sizeof value);
        return sizeof value;
    }
    // Every other code, OBJECT IDENTIFIER included, passes its bytes as they came.
    uint32_t len = answer->data_len <= static_cast<uint32_t>(LINK_DATA_MAX) ? answer->data_len : LINK_DATA_MAX;
    memcpy(out, answer->data, len);
    return len;
}
