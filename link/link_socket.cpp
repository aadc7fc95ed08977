// The link socket's life: created and bound at load, handed to snmpd's select
// loop, withdrawn and closed at unload.
#include "link/link_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/fd_event_manager.h>
// clang-format on

#include <cerrno>
#include <cstring>

#include "link/exchange.h"
#include "link/settings.h"


int OpenLinkSocket() {
    // Close-on-exec: snmpd forks helpers (pass, extend) that must not inherit
    // the module's socket and keep its port bound.
    g_link.linkSocket.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (g_link.linkSocket.fd < 0) {
        int err = errno;
        snmp_log(LOG_ERR, "zubX: socket() failed: %s (errno=%d)\n", strerror(err), err);
        return 0;
    }

    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(GetSocketBase());
    address.sin_addr.s_addr = GetSocketIfAddress();
    if (bind(g_link.linkSocket.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        int err = errno;
        snmp_log(LOG_ERR, "zubX: bind() failed: %s (errno=%d)\n", strerror(err), err);
        // Closed here: the unload of a load that never watched the socket
        // stops before any close, so every failed load left one descriptor.
        close(g_link.linkSocket.fd);
        g_link.linkSocket.fd = -1;
        return 0;
    }
    // Room for a burst: a flood at the link port that fills the queue makes
    // the kernel drop the subagents' answers with it. Forced past the
    // system's cap where snmpd may (root at the first load); elsewhere the
    // cap, silently, as the default was.
    int bytes = LINK_RECEIVE_BUFFER_BYTES;
    if (setsockopt(g_link.linkSocket.fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(g_link.linkSocket.fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    // Refusals (ICMP port unreachable, at once on loopback) are queued on the
    // socket: a datagram to a port where nothing receives tells that its
    // subagent is gone, without waiting out the bound.
    int on = 1;
    if (setsockopt(g_link.linkSocket.fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
        int err = errno;
        snmp_log(LOG_ERR, "zubX: setsockopt(IP_RECVERR) failed: %s (errno=%d)\n", strerror(err), err);
    }
    return 1;
}

int WatchLinkSocket() {
    if (register_readfd(g_link.linkSocket.fd, ReceiveUDPRequests, nullptr) != 0) {
        snmp_log(LOG_ERR, "zubX: error registering ReceiveUDPRequests socket\n");
        close(g_link.linkSocket.fd);
        // The number may soon belong to another part of snmpd; the unload
        // must neither withdraw nor close it.
        g_link.linkSocket.fd = -1;
        return 0;
    }
    return 1;
}

int CloseLinkSocket() {
    // A load that stopped at the socket, the bind or the hand-over left no
    // descriptor (it closed its own): snmpd watches none of ours, which is
    // what a failed unregister_readfd says, and operators' filters know that
    // line. No descriptor of that number is touched: it may be another's now.
    if (g_link.linkSocket.fd < 0) {
        snmp_log(LOG_ERR, "zubX: unregister_readf failed\n");
        return 0;
    }
    if (unregister_readfd(g_link.linkSocket.fd) == -1) {
        snmp_log(LOG_ERR, "zubX: unregister_readf failed\n");
        // snmpd does not watch it, so nothing of snmpd's can be using the
        // number: closed, so that the port does not stay bound to a socket
        // that nobody reads.
        close(g_link.linkSocket.fd);
        g_link.linkSocket.fd = -1;
        return 0;
    }
    int fd = g_link.linkSocket.fd;
    // Gone after close whatever close reports (Linux releases the number even
    // on EINTR), so the module no longer claims it.
    g_link.linkSocket.fd = -1;
    if (close(fd) != 0) {
        int err = errno;
        snmp_log(LOG_ERR, "zubX: socket() close failed: %s (errno=%d)\n", strerror(err), err);
        return 0;
    }
    return 1;
}
