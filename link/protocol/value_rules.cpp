// The value rules and the host-form bytes of a value.
#include "link/protocol/value_rules.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "link/protocol/asn1_tags.h"
#include "link/protocol/value_types.h"

static_assert(HOST_INTEGER_SIZE == sizeof(long), "Net-SNMP reads integer values as a long");
static_assert(LINK_OID_VALUE_COMPONENT_SIZE == sizeof(uint64_t), "Net-SNMP's oid is 64 bits here");
// The link carries integers in native order; WidenDataInteger reads them
// least significant byte first.
static_assert(std::endian::native == std::endian::little, "a little-endian host expected");

namespace {

uint64_t OidValueComponent(const LinkMessage *msg, uint32_t i) {
    uint64_t c;
    memcpy(&c, msg->data + i * LINK_OID_VALUE_COMPONENT_SIZE, sizeof c);
    return c;
}

// Net-SNMP's encoder (measured on 5.9.3) refuses a first component above 2,
// silently turns 1.40 into 2.0 and a single component x into 0.x, encodes
// no components as 0.0.0, and keeps only the low 32 bits of a later
// component. X.690 8.19.4 joins the first two as 40 * first + second, which
// a manager must be able to read as one 32-bit sub-identifier.
LinkValueVerdict CheckOidValue(const LinkMessage *msg) {
    if (msg->data_len % LINK_OID_VALUE_COMPONENT_SIZE != 0) return LINK_VALUE_OID_LENGTH;
    const uint32_t count = msg->data_len / LINK_OID_VALUE_COMPONENT_SIZE;
    if (count < 2) return LINK_VALUE_OID_TOO_SHORT;
    const uint64_t first = OidValueComponent(msg, 0), second = OidValueComponent(msg, 1);
    if (first > 2 || (first < 2 && second >= 40) || (first == 2 && second > LINK_SUBID_MAX - 40 * 2))
        return LINK_VALUE_OID_START;
    for (uint32_t i = 2; i < count; i++)
        if (OidValueComponent(msg, i) > LINK_SUBID_MAX) return LINK_VALUE_OID_COMPONENT;
    return LINK_VALUE_OK;
}

}  // namespace

LinkValueVerdict CheckLinkValue(const LinkMessage *msg) {
    const uint32_t type = msg->value_type;
    if (ValueInIntField(type)) return LINK_VALUE_OK;
    if (msg->data_len > static_cast<uint32_t>(LINK_DATA_MAX)) return LINK_VALUE_DATA_TOO_LONG;
    if (IntegerFromData(type)) {
        if (msg->data_len == 0 || msg->data_len > DATA_INTEGER_MAX) return LINK_VALUE_INTEGER_LENGTH;
        // RFC 2578 7.1.1: an INTEGER lies in -2^31..2^31-1. Beyond it Net-SNMP
        // keeps only the low 32 bits of a value above 2^32-1 (and logs that
        // each time) and encodes one below -2^31 as another number; the
        // values in between it sends, as no INTEGER a manager need read.
        const int64_t value = WidenDataInteger(msg->data, msg->data_len);
        if (value < INT32_MIN || value > INT32_MAX) return LINK_VALUE_INTEGER_RANGE;
        return LINK_VALUE_OK;
    }
    // RFC 2578 7.1.5: OCTET STRING (SIZE (4)). Net-SNMP sends other sizes,
    // which Net-SNMP's own manager cannot parse: it times out.
    if (type == VT_IPADDRESS && msg->data_len != 4) return LINK_VALUE_IPADDRESS_LENGTH;
    if (type == VT_OBJECT_ID) return CheckOidValue(msg);
    return LINK_VALUE_OK;
}

const char *FormatLinkValueProblem(char *out, size_t size, LinkValueVerdict verdict, const LinkMessage *msg) {
    const uint32_t count = msg->data_len / LINK_OID_VALUE_COMPONENT_SIZE;
    switch (verdict) {
        case LINK_VALUE_OK:
            snprintf(out, size, "no problem");
            break;
        case LINK_VALUE_DATA_TOO_LONG:
            snprintf(out, size, "data_len %u above %d", msg->data_len, LINK_DATA_MAX);
            break;
        case LINK_VALUE_INTEGER_LENGTH:
            snprintf(out, size, "INTEGER of %u bytes, not 1 to %u", msg->data_len, DATA_INTEGER_MAX);
            break;
        case LINK_VALUE_INTEGER_RANGE:
            snprintf(out, size, "INTEGER %lld outside Integer32",
                     static_cast<long long>(WidenDataInteger(msg->data, msg->data_len)));
            break;
        case LINK_VALUE_IPADDRESS_LENGTH:
            snprintf(out, size, "IpAddress of %u bytes, not 4", msg->data_len);
            break;
        case LINK_VALUE_OID_LENGTH:
            snprintf(out, size, "OBJECT IDENTIFIER of %u bytes, not whole components", msg->data_len);
            break;
        case LINK_VALUE_OID_TOO_SHORT:
            snprintf(out, size, "OBJECT IDENTIFIER of %u components, fewer than 2", count);
            break;
        case LINK_VALUE_OID_START:
            snprintf(out, size, "OBJECT IDENTIFIER starting %llu.%llu",
                     static_cast<unsigned long long>(OidValueComponent(msg, 0)),
                     static_cast<unsigned long long>(OidValueComponent(msg, 1)));
            break;
        case LINK_VALUE_OID_COMPONENT:
            snprintf(out, size, "OBJECT IDENTIFIER component above 32 bits");
            for (uint32_t i = 2; i < count && i * LINK_OID_VALUE_COMPONENT_SIZE < LINK_DATA_MAX; i++) {
                if (OidValueComponent(msg, i) > LINK_SUBID_MAX) {
                    snprintf(out, size, "OBJECT IDENTIFIER component %llu above 32 bits",
                             static_cast<unsigned long long>(OidValueComponent(msg, i)));
                    break;
                }
            }
            break;
    }
    return out;
}

uint8_t HostTypeForValueType(uint32_t value_type) { return HostTypeOfValueType(value_type); }

bool IntegerFromData(uint32_t value_type) {
    return HostTypeForValueType(value_type) == TAG_INTEGER && !ValueInIntField(value_type);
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
    uint32_t len =
        answer->data_len <= static_cast<uint32_t>(LINK_DATA_MAX) ? answer->data_len : LINK_DATA_MAX;
    memcpy(out, answer->data, len);
    return len;
}
