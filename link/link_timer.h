// The link's timer and the delegated exchanges it carries on from snmpd's
// loop: sending what waited its turn, ending what ran out of time, and
// having the relays complete what ended. Read this first: everything here
// runs on snmpd's one thread, from the link socket's callback, from the
// alarm, or from an exchange; the unload withdraws the alarm before the
// object goes.
#pragma once

#include <cstdint>

#include "link/inflight.h"

// Arms the timer for the earliest of: at once (`now`) when ended exchanges
// wait for their requests to be completed, else the earliest deadline or
// wake-up. Nothing from the unload on.
void ArmLinkTimer(int now);
// Sends a queued or new record's question, with the checks a waited
// exchange makes first; ends it at once when it may not go out. Returns 1
// when sent.
int SendInflight(InflightExchange *record);
// A waited exchange to `port` first lets the delegated one there end: two
// unanswered questions to a base-format subagent cannot be told apart.
// Bounded by that exchange's deadline.
void SettleInflight(int32_t port);
// Has snmpd's loop run the relays' completion at `us` (monotonic), even if
// no exchange ended by then.
void WakeRelaysAt(int64_t us);
// 1 from the unload on, when nothing may arm the timer (a record made then
// would never be ended).
int LinkTimerWithdrawn();
// What the relays run, from snmpd's loop, when delegated exchanges ended.
void SetDelegatedCompletion(void (*complete)());
// At unload: the link's timer is withdrawn and every delegated exchange
// ends with no answer (the relays then complete their requests).
void StopDelegatedExchanges();
