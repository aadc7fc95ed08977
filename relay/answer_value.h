// A RESPONSE's value in the host agent's form: its bytes (the host type its
// value-type code stands for is HostTypeOfValueType's).
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/protocol/link_message.h"

// Bytes an integer answer takes in the host agent's form (a C long).
constexpr int HOST_INTEGER_SIZE = 8;
// Most bytes an INTEGER taken from `data` may have: those of the host's long.
constexpr uint32_t DATA_INTEGER_MAX = HOST_INTEGER_SIZE;

// The codes whose value is an INTEGER taken from `data`: 4, 0 and every code
// outside 1 to 9.
bool IntegerFromData(uint32_t value_type);

// The first `len` bytes at `bytes` (native order, least significant first),
// sign-extended to 64 bits. At most DATA_INTEGER_MAX bytes are read; 0 gives 0.
int64_t WidenDataInteger(const uint8_t *bytes, uint32_t len);

// Writes the answer's value into `out` (room for LINK_DATA_MAX bytes) and
// returns its byte count: 8 for the codes carried in int_value (signed for
// INTEGER, unsigned otherwise) and for an INTEGER taken from data (widened
// with its sign), else the data bytes unchanged. The caller has checked the
// answer (CheckAnswer): data_len fits in `data`, and an INTEGER from data
// has 1 to 8 bytes.
size_t AnswerValueBytes(const LinkMessage *answer, uint8_t *out);
