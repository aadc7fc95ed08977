// Hold-offs: a subagent that let a waited exchange run to its bound, or to the
// end of the request's wait budget, is not waited on again for
// LINK_HOLDOFF_MS, so a silent or slow subagent costs the bound once per walk
// rather than once per object. Only its time or a REGISTER ends a hold-off:
// a held-off port is sent nothing, so no exchange waits on it, and a late
// answer is no sign that the next one will come in time.
#pragma once

#include "link/link_state.h"

#include <cstdint>

// After a waited exchange to a port got no answer (within the bound or the
// request's budget), further waited exchanges to that port fail at once for
// this long.
constexpr int LINK_HOLDOFF_MS = 500;

// 1 while waited exchanges to `port` are held off.
int HoldoffActive(int port);
// Starts a hold-off for `port`, on which `listener` (null: none registered)
// listens, and logs it once; `budgetRanOut` is 1 when the
// wait ended because the request's budget did, before the wait's bound.
void StartHoldoff(int port, const SubagentEntry *listener, int budgetRanOut);
// A REGISTER named `port` and `subMIB`.
void EndHoldoffForRegister(int port, int32_t subMIB);
