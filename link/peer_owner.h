// Who sent a datagram: the owner uid of the local UDP socket bound to the
// sender's address and port, found through the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG), or /proc/net/udp and udp6 when those cannot be used.
// Read this first: both sources answer for the caller's network namespace,
// the one the link socket and its peers share; and the answer is the owner
// at the time of the lookup, so a sender that has closed its socket is not
// found.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

// Socket records looked at per lookup and family: a bound on the time one
// REGISTER can cost on a host with very many sockets. A source that holds
// more counts as unreadable.
constexpr int PEER_OWNER_SOCKETS_MAX = 65536;

// What a lookup found. Only PEER_OWNER_FOUND sets the uid.
enum PeerOwnerResult : int {
    PEER_OWNER_FOUND = 1,        // every socket that could be the sender has one owner
    PEER_OWNER_NONE = 0,         // no socket holds the sender's address and port
    PEER_OWNER_SHARED = -1,      // sockets of different users could have sent it
    PEER_OWNER_UNREADABLE = -2,  // the source could not be read to its end
};

// The owner of the UDP socket that sent from `from`: one bound to its port,
// at its address or the wildcard address, IPv4 or dual-stack IPv6. Asks the
// socket diagnostics first and reads /proc when they cannot be used.
PeerOwnerResult PeerOwnerUid(const sockaddr_in *from, uid_t *uid);

// The two sources alone, for tests.
PeerOwnerResult PeerOwnerFromSockDiag(const sockaddr_in *from, uid_t *uid);
PeerOwnerResult PeerOwnerFromProc(const sockaddr_in *from, uid_t *uid);
