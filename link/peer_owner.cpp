// The owner lookups of the link, as exact socket-diagnostics requests from
// the link socket's address and port. The lookup itself reads /proc where
// the kernel has no UDP diagnostics; nothing here dumps the socket table.
#include "link/peer_owner.h"

#include <arpa/inet.h>

#include "link/settings.h"

namespace {

// Datagrams to and from 0.0.0.0 travel on the loopback address.
uint32_t Routed(uint32_t address) { return address == htonl(INADDR_ANY) ? htonl(INADDR_LOOPBACK) : address; }

}  // namespace

LinkOwnerResult PeerSocketOwner(const sockaddr_in *from, LinkSocketOwner *owner) {
    if (from == nullptr || from->sin_family != AF_INET) return LINK_OWNER_UNREADABLE;
    return LinkSocketOwnerOf(from->sin_addr.s_addr, ntohs(from->sin_port), Routed(GetSocketIfAddress()),
                             GetSocketBase(), owner);
}

LinkOwnerResult PortSocketOwner(int32_t port, LinkSocketOwner *owner) {
    uint32_t address = Routed(GetSocketIfAddress());
    return LinkSocketOwnerOf(address, static_cast<uint16_t>(port), address, GetSocketBase(), owner);
}
