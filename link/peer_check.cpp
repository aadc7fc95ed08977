// Peer check of every datagram received on the link socket.
#include "link/peer_check.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>

#include "common/monotonic_clock.h"
#include "link/settings.h"

namespace {

// Only this file rate-limits its drop line; across loads, as the flood does.
struct PeerCheckState {
    int logged;         // 1 once a drop line was written
    int64_t lastLogMs;  // monotonic clock of that line
};
PeerCheckState s_peerCheck = {0, 0};

}  // namespace

void ResetPeerCheck() { s_peerCheck = PeerCheckState{0, 0}; }

int PeerAllowed(uint32_t ifAddress, const sockaddr_in *from) {
    if (from->sin_family != AF_INET) return 0;
    if (ifAddress == htonl(INADDR_ANY)) return (ntohl(from->sin_addr.s_addr) >> 24) == 127;
    return from->sin_addr.s_addr == ifAddress;
}

int CheckPeer(const sockaddr_in *from) {
    if (PeerAllowed(GetSocketIfAddress(), from)) return 1;
    int64_t now = MonotonicMs();
    if (!s_peerCheck.logged || now - s_peerCheck.lastLogMs >= PEER_DROP_LOG_INTERVAL_MS) {
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &from->sin_addr, text, sizeof text);
        snmp_log(LOG_ERR, "zubX: dropped datagram from %s:%d (not the link address)\n", text,
                 ntohs(from->sin_port));
        s_peerCheck.logged = 1;
        s_peerCheck.lastLogMs = now;
    }
    return 0;
}
