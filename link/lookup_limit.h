// How many socket lookups datagrams that nobody asked for (REGISTER,
// DISCONNECT) may cost snmpd: a token bucket per sender and one for all
// senders, consulted before anything is looked up.
// Read this first: any local process can send such datagrams as fast as the
// socket takes them, from one socket or from thousands; the per-sender bucket
// bounds the first, the shared bucket the second (a sender evicted from the
// small table comes back with a full bucket of its own, but not of the shared
// one).
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "link/link_state.h"

// One sender (address and port): a burst of 32 lookups, then 8 per second.
// A subagent registers at start, after a COLD_START and after a reload, once
// per subMIB it serves; a dropped REGISTER stays lost until the next one, so
// the burst leaves room for a process that serves many.
constexpr int LOOKUP_SENDER_BURST = 32;
constexpr int LOOKUP_SENDER_PER_SECOND = 8;
// All senders together: a burst of 128, then 256 per second. Every subagent
// port answering the cold starts at once fits the burst; 256 exact lookups
// cost snmpd about a millisecond per second.
constexpr int LOOKUP_ALL_BURST = 128;
constexpr int LOOKUP_ALL_PER_SECOND = 256;

enum LookupGrant : int {
    LOOKUP_GRANTED = 1,
    LOOKUP_SENDER_SPENT = 0,  // this sender has had its lookups for now
    LOOKUP_ALL_SPENT = -1,    // all senders together have
};

// Takes one lookup for a datagram from `from` at `nowMs` (monotonic clock).
LookupGrant TakeLookup(const sockaddr_in *from, int64_t nowMs);
