// The value-type codes of a RESPONSE: the host type (ASN.1 tag) each becomes
// and the field that carries its value. Only 1, 6, 8 and 9 use `int_value`;
// every other code, unknown ones included, carries its value in `data`.
#pragma once

#include <cstdint>

#include "protocol/asn1_tags.h"

// Host type of a value-type code; INTEGER for any code outside 1..9.
uint8_t HostTypeOfValueType(uint32_t value_type);
// The code carries its value in `int_value` (1, 6, 8, 9).
bool ValueInIntField(uint32_t value_type);
// `int_value` is read signed (code 1 only).
inline bool ValueIntSigned(uint32_t value_type) { return value_type == 1; }
// "INTEGER", "OCTET STRING", ... for codes 1..9; null otherwise.
const char *ValueTypeName(uint32_t value_type);
