// A RESPONSE's value in the host agent's form: its bytes (the host type its
// value-type code stands for is HostTypeOfValueType's).
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/protocol/answer_rules.h"
#include "link/protocol/link_message.h"

// IntegerFromData, WidenDataInteger and DATA_INTEGER_MAX are the answer
// rules' (link/protocol/answer_rules.h).

// Writes the answer's value into `out` (room for LINK_DATA_MAX bytes) and
// returns its byte count: 8 for the codes carried in int_value (signed for
// INTEGER, unsigned otherwise) and for an INTEGER taken from data (widened
// with its sign), else the data bytes unchanged. The caller has checked the
// answer (CheckAnswer): data_len fits in `data`, and an INTEGER from data
// has 1 to 8 bytes.
size_t AnswerValueBytes(const LinkMessage *answer, uint8_t *out);
