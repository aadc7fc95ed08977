// The per-entry counters the subagent status table shows: one small named
// call per event, at the place the event happens. An event for a port or
// subMIB without an entry counts nowhere.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "link/link_state.h"

// A REQUEST of `length` bytes went to `port`: counted on the entry of the
// subMIB it asks about on that port (the port's oldest entry when the
// datagram names none), which then awaits the exchange's end.
void CountRequestSent(int port, const void *request, size_t length);
// A waited exchange to `port` ended after `askedUs` with an answer naming an
// object (`answered`), an empty one (`empty`), or neither: a timeout when a
// REQUEST was sent and nothing came.
void CountExchangeEnd(int port, int answered, int empty, int64_t askedUs);
// The answer check refused an answer to `question`; `oidVerdict` is 1 when
// it was for the OID answered, 0 for the value.
void CountAnswerRefused(int port, const void *question, int oidVerdict);
// An answer of the subagent of `subMIB` on `port` named an OID outside it.
void CountAnswerOutside(int32_t subMIB, int port);
// A hold-off started on `port`: counted on its oldest entry.
void CountHoldoff(int port);
void CountNotification(SubagentEntry *entry, int sent);
// The subagent of `subMIB` on `port` refused a SET phase with `status`.
void CountSetRefused(int32_t subMIB, int port, int status);

// The latency summary over the kept exchanges, in microseconds (0 when none).
uint32_t LatencyMedianUs(const SubagentCounters *counters);
uint32_t LatencyMaxUs(const SubagentCounters *counters);
