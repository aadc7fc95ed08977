// Hold-offs: a subagent that let a waited exchange run to its bound, or to the
// end of the request's wait budget, is not waited on again for
// LINK_HOLDOFF_MS, so a silent or slow subagent costs the bound once per walk
// rather than once per object. Only its time, a REGISTER, or an answer that
// arrives while an exchange waits for it ends a hold-off: a late answer is
// no sign that the next one will come in time.
#pragma once

#include <cstdint>

constexpr int LINK_HOLDOFF_SLOTS = 32;  // ports held off at the same time

struct LinkHoldoff {
    int inUse;
    int port;           // destination port of the exchange that got no answer
    int hasSubMIB;      // 1 when a registered subagent listened on that port
    int32_t subMIB;     // its subMIB: a new REGISTER for it ends the hold-off
    int64_t untilMs;    // monotonic clock
};

// Module-wide because the dispatch (select-loop callback or a waiting
// exchange) ends hold-offs that the relays' exchanges started.
struct LinkHoldoffTable {
    LinkHoldoff slots[LINK_HOLDOFF_SLOTS];
    int inUseCount;  // slots in use: every exchange asks, and mostly none is
};
extern LinkHoldoffTable g_linkHoldoffs;

// Milliseconds of the monotonic clock.
int64_t LinkClockMs();

// 1 while waited exchanges to `port` are held off.
int HoldoffActive(int port);
// Starts a hold-off for `port` and logs it once; `budgetRanOut` is 1 when the
// wait ended because the request's budget did, before LINK_WAIT_MS.
void StartHoldoff(int port, int budgetRanOut);
// An exchange waiting on `port` took its answer in time.
void EndHoldoffForPeer(int port);
// A REGISTER named `port` and `subMIB`.
void EndHoldoffForRegister(int port, int32_t subMIB);
void ClearHoldoffs();
