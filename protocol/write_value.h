// How a write REQUEST carries its value. The link has no type field for a
// write: INTEGER, Counter32, Gauge32 and TimeTicks travel as the low 32 bits
// in `int_value` with `data_len` 4; an OBJECT IDENTIFIER as one 32-bit
// component per 4 bytes of `data`; any other type as its bytes in `data`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/link_message.h"

// Components of an OID value that `data` holds.
constexpr size_t LINK_OID_VALUE_MAX = LINK_DATA_MAX / sizeof(uint32_t);

// The host type travels in `int_value`.
bool WriteTypeInIntField(uint8_t host_type);

// Puts a value of `host_type` into `msg`. Integers: `bytes` holds a native
// integer of `length` bytes (1 to 8; the low 32 bits are kept). OBJECT
// IDENTIFIER: `oid` holds `count` host components (64-bit), each cut to its
// low 32 bits. Anything else: `length` bytes. Returns 1, or 0 when the value
// does not fit the link (more than 64 components or 256 bytes).
int EncodeWriteInteger(LinkMessage *msg, const void *bytes, size_t length);
int EncodeWriteOid(LinkMessage *msg, const uint64_t *oid, size_t count);
int EncodeWriteBytes(LinkMessage *msg, const void *bytes, size_t length);
