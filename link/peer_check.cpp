// Peer check of every datagram received on the link socket.
#include "link/peer_check.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>

#include "link/holdoff.h"
#include "link/settings.h"

PeerCheckState g_peerCheck = {0, 0};

int PeerAllowed(uint32_t ifAddress, const sockaddr_in *from) {
    if (from->sin_family != AF_INET) return 0;
    if (ifAddress == htonl(INADDR_ANY)) return (ntohl(from->sin_addr.s_addr) >> 24) == 127;
    return from->sin_addr.s_addr == ifAddress;
}

int CheckPeer(const sockaddr_in *from) {
    if (PeerAllowed(GetSocketIfAddress(), from)) return 1;
    int64_t now = LinkClockMs();
    if (!g_peerCheck.logged || now - g_peerCheck.lastLogMs >= PEER_DROP_LOG_INTERVAL_MS) {
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &from->sin_addr, text, sizeof text);
        snmp_log(LOG_ERR, "zubX: dropped datagram from %s:%d (not the link address)\n", text,
                 ntohs(from->sin_port));
        g_peerCheck.logged = 1;
        g_peerCheck.lastLogMs = now;
    }
    return 0;
}
