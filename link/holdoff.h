// Hold-offs: a subagent that let a waited exchange run to its bound, or to the
// end of the request's wait budget, is not waited on again for
// LINK_HOLDOFF_MS, so a silent or slow subagent costs the bound once per walk
// rather than once per object. Only its time, a REGISTER, or an answer that
// arrives while an exchange waits for it ends a hold-off: a late answer is
// no sign that the next one will come in time.
#pragma once

#include "common/module_state.h"

#include <cstdint>

// Milliseconds of the monotonic clock.
int64_t LinkClockMs();

// 1 while waited exchanges to `port` are held off.
int HoldoffActive(int port);
// Starts a hold-off for `port`, on which `listener` (null: none registered)
// listens, and logs it once; `budgetRanOut` is 1 when the
// wait ended because the request's budget did, before LINK_WAIT_MS.
void StartHoldoff(int port, const SubagentEntry *listener, int budgetRanOut);
// An exchange waiting on `port` took its answer in time.
void EndHoldoffForPeer(int port);
// A REGISTER named `port` and `subMIB`.
void EndHoldoffForRegister(int port, int32_t subMIB);
void ClearHoldoffs();
