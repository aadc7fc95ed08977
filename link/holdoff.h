// Hold-offs: a subagent that let a waited exchange run to its bound is not
// waited on again for LINK_HOLDOFF_MS, so a silent subagent costs the bound
// once per walk rather than once per object.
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
// Starts a hold-off for `port` and logs it once.
void StartHoldoff(int port);
// A datagram came from the subagent on `port`.
void EndHoldoffForPeer(int port);
// A REGISTER named `port` and `subMIB`.
void EndHoldoffForRegister(int port, int32_t subMIB);
void ClearHoldoffs();
