// Peer check: the link socket takes datagrams only from local subagents, that
// is from the interface address itself (from 127.0.0.0/8 when the interface
// address is 0.0.0.0). Anything else could register itself or forge answers.
#pragma once

#include <netinet/in.h>

#include <cstdint>

constexpr int PEER_DROP_LOG_INTERVAL_MS = 10000;  // at most one drop line per 10 s

// Forgets when the last drop line was written (tests).
void ResetPeerCheck();

// 1 when a datagram from `from` may be taken, for `ifAddress` (network order).
int PeerAllowed(uint32_t ifAddress, const sockaddr_in *from);
// PeerAllowed against the interface address; logs a refused sender,
// rate-limited. Returns 1 when the datagram may be taken.
int CheckPeer(const sockaddr_in *from);
