// The write-value layout of a REQUEST.
#include "protocol/write_value.h"

#include <cstring>

#include "protocol/value_types.h"

bool WriteTypeInIntField(uint8_t host_type) {
    return host_type == TAG_INTEGER || host_type == TAG_COUNTER32 || host_type == TAG_GAUGE32 ||
           host_type == TAG_TIMETICKS;
}

int EncodeWriteInteger(LinkMessage *msg, const void *bytes, size_t length) {
    // A native integer's first four bytes are its low 32 bits on this
    // little-endian host; a shorter value is read no further than its length.
    int32_t value = 0;
    memcpy(&value, bytes, length < sizeof value ? length : sizeof value);
    msg->int_value = value;
    msg->data_len = sizeof value;
    return 1;
}

int EncodeWriteOid(LinkMessage *msg, const uint64_t *oid, size_t count) {
    if (count > LINK_OID_VALUE_MAX) return 0;
    uint32_t link[LINK_OID_VALUE_MAX];
    for (size_t i = 0; i < count; i++) link[i] = static_cast<uint32_t>(oid[i]);
    memcpy(msg->data, link, count * sizeof link[0]);
    msg->data_len = static_cast<uint32_t>(count * sizeof link[0]);
    return 1;
}

int EncodeWriteBytes(LinkMessage *msg, const void *bytes, size_t length) {
    if (length > static_cast<size_t>(LINK_DATA_MAX)) return 0;
    if (length > 0) memcpy(msg->data, bytes, length);
    msg->data_len = static_cast<uint32_t>(length);
    return 1;
}
