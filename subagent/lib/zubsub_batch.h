// The batch extension on the subagent's side: the REQUEST slots of one
// datagram to the RESPONSE slots of one answer, through the Handler's own
// Get and GetNext, so a handler serves batches without knowing of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "protocol/link_batch.h"
#include "subagent/lib/zubsub_handler.h"

namespace zubsub {

// One line of the subagent's log, without its line end.
using LogFn = std::function<void(std::string_view)>;

// The slots a subagent configured with `batch_max` takes in one datagram and
// sends in one answer: 0 (no batching, the base format) for 0 or 1, at most
// LINK_BATCH_MAX, the most the module ever sends.
uint32_t BatchLimit(uint32_t batch_max);

// Answers the `count` request slots at `slots` (count x LINK_MESSAGE_SIZE
// bytes) request slot by request slot, in order, into `answers` (room for
// `limit` slots); returns the answer slots written, never more than `limit`
// (an answer that would exceed it is cut there).
//   - OP_GET, OP_GETNEXT: one slot, as AnswerRequest gives it;
//   - OP_GETNEXT_RUN with `int_value` r (below 1 read as 1): up to r slots,
//     each the GETNEXT of the one before; an empty slot ends the run early;
//   - any other operation, a slot that is not a REQUEST and a slot whose
//     counts lie beyond their fields: one empty slot (writes travel alone,
//     one 404-byte datagram each, never in a batch).
// Logs one line per request slot through `log`:
//   "slot 2/3 op=GETNEXT_RUN oid=1.3.6.1.4.1.749.22 run=3"
//   "slot 3/3 op=GET oid=..."  or  "slot 3/3 refused: <reason>"
size_t AnswerBatch(Handler &handler, const uint8_t *slots, size_t count, size_t limit, LinkMessage *answers,
                   const LogFn &log);

}  // namespace zubsub
