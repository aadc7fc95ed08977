// Value-type codes of a RESPONSE to host types and host-form value bytes.
#include "link/protocol/value_types.h"
#include "relay/answer_value.h"

#include <cstring>

#include "link/protocol/asn1_tags.h"

static_assert(HOST_INTEGER_SIZE == sizeof(long), "Net-SNMP reads integer values as a long");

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
