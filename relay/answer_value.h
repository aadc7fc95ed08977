// A RESPONSE's value in the host agent's form: the host type its value-type
// code stands for, and its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/protocol/link_message.h"

// Bytes an integer answer takes in the host agent's form (a C long).
constexpr int HOST_INTEGER_SIZE = 8;

// ASN.1 tag for a value-type code; unknown codes, 0 included, are INTEGER.
uint8_t HostTypeForValueType(uint32_t value_type);

// Writes the answer's value into `out` (room for LINK_DATA_MAX bytes) and
// returns its byte count: 8 for the codes carried in int_value (signed for
// INTEGER, unsigned otherwise), else the data bytes unchanged. The caller has
// checked that data_len fits in `data`.
size_t AnswerValueBytes(const LinkMessage *answer, uint8_t *out);
