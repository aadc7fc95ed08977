// How many socket lookups datagrams that nobody asked for (REGISTER,
// DISCONNECT) may cost snmpd, and how many refusals it answers without one:
// token buckets consulted before anything is looked up.
// Read this first: any local process can send such datagrams as fast as the
// socket takes them, from one socket or from thousands, and who owns the
// sender is what the lookup tells, so no limit can be by owner. What is
// known before it is the sender's address and port and what the datagram
// names. A subagent sends its REGISTER (naming its own port) and its
// DISCONNECT from the socket bound to its subagent port, at the address
// REQUESTs go to: there are 18 such senders at most, one per port, and each
// has a bucket of its own that no other sender can spend. Any other sender
// is counted by a bucket of its own (the first flood) and one shared by all
// such senders (the second: a sender evicted from the small table comes back
// with a full bucket of its own, but not of the shared one). A flood can so
// spend the shared bucket, or the bucket of a subagent port it holds itself,
// but never the bucket of a port held by root's or snmpd's user's subagent:
// their REGISTERs and DISCONNECTs are always looked up, whatever floods.
// (A process can send from a held port only by sharing it, SO_REUSEADDR on
// both sockets; a subagent that allows that can be disturbed by its users
// anyway.)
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
// One subagent port's own sender: as much as any one sender may have. The
// 18 of them flooding at once cost no more than the shared bucket's rate.
constexpr int LOOKUP_PORT_BURST = LOOKUP_SENDER_BURST;
constexpr int LOOKUP_PORT_PER_SECOND = LOOKUP_SENDER_PER_SECOND;
// Acknowledgements of REGISTERs refused for their port, all senders
// together: 16 at once, then 4 per second. A misconfigured subagent asks a
// few times and is told why; a flood gets almost nothing back.
constexpr int REFUSAL_ACK_BURST = 16;
constexpr int REFUSAL_ACK_PER_SECOND = 4;

enum LookupGrant : int {
    LOOKUP_GRANTED = 1,
    LOOKUP_SENDER_SPENT = 0,  // this sender has had its lookups for now
    LOOKUP_ALL_SPENT = -1,    // all senders together have
};

// Takes one lookup for a datagram from `from` at `nowMs` (monotonic clock),
// a sender that is not on a subagent port of its own.
LookupGrant TakeLookup(const sockaddr_in *from, int64_t nowMs);
// Takes one lookup for a datagram from the subagent port base port + 1 +
// `slot` (0 to LINK_SUBAGENT_PORTS - 1) at the subagents' address: only
// that port's own bucket counts (LOOKUP_SENDER_SPENT when it is spent).
LookupGrant TakePortLookup(int slot, int64_t nowMs);
// Takes one acknowledgement of a REGISTER refused without a lookup; 1 when
// it may be sent.
int TakeRefusalAck(int64_t nowMs);
