// Value-type codes of a RESPONSE to host types and host-form value bytes.
#include "link/protocol/value_types.h"
#include "relay/answer_value.h"

#include <bit>
#include <cstring>

#include "link/protocol/asn1_tags.h"

static_assert(HOST_INTEGER_SIZE == sizeof(long), "Net-SNMP reads integer values as a long");
// The link carries integers in native order; WidenDataInteger reads them
// least significant byte first.
static_assert(std::endian::native == std::endian::little, "a little-endian host expected");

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
