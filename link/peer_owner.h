// Which socket a link datagram came from, and which socket receives what the
// module sends to a subagent port: thin uses of the exact socket lookup
// (protocol/link_socket_owner.h), seen from the link socket.
// Read this first: the answer is the socket at the time of the lookup, so a
// sender that has closed its socket is not found, and a port's holder can
// have changed since the last datagram from it.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "protocol/link_socket_owner.h"

// The socket bound at the sender's address and port that would receive what
// the link socket sends back. Anything but an IPv4 sender is unreadable.
LinkOwnerResult PeerSocketOwner(const sockaddr_in *from, LinkSocketOwner *owner);
// The socket that receives REQUESTs the link socket sends to `port`.
LinkOwnerResult PortSocketOwner(int32_t port, LinkSocketOwner *owner);
