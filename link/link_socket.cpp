// The link socket's life: created and bound at load, handed to snmpd's select
// loop, withdrawn and closed at unload.
#include "link/link_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/fd_event_manager.h>
// clang-format on

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/link_callback.h"
#include "link/settings.h"
#include "protocol/link_udp.h"


namespace {

// The socket's inode: names it, whatever descriptor number it has.
bool SocketInode(int fd, uint64_t *inode) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    *inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

// Whether `fd` is an IPv4 datagram socket bound to `address`:`port`.
bool BoundTo(int fd, uint32_t address, uint16_t port) {
    int type = 0;
    socklen_t type_len = sizeof type;
    sockaddr_in bound;
    socklen_t bound_len = sizeof bound;
    memset(&bound, 0, sizeof bound);
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_len) == 0 && type == SOCK_DGRAM &&
           getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &bound_len) == 0 && bound.sin_family == AF_INET &&
           bound.sin_addr.s_addr == address && ntohs(bound.sin_port) == port;
}

// The socket an earlier load of this process kept, when it is still the
// one it kept (same inode) and bound where this load's settings say;
// otherwise -1, and a kept socket bound elsewhere is closed. The note is
// taken either way: it names one descriptor for one load.
int TakeKeptLinkSocket(uint32_t address, uint16_t port) {
    const char *note = getenv(LINK_KEPT_SOCKET_ENV);
    if (note == nullptr) return -1;
    int fd = -1;
    uint64_t inode = 0, actual = 0;
    char rest = 0;
    int parsed = sscanf(note, "%d:%" SCNu64 "%c", &fd, &inode, &rest);
    unsetenv(LINK_KEPT_SOCKET_ENV);
    // Only a descriptor that is still that very socket: anything else under
    // the number belongs to someone else now and is left alone.
    if (parsed != 2 || fd < 0 || !SocketInode(fd, &actual) || actual != inode) return -1;
    if (BoundTo(fd, address, port)) return fd;
    // The settings moved the link elsewhere: the old port is let go.
    close(fd);
    return -1;
}

}  // namespace

int OpenLinkSocket() {
    // A reload keeps the port: between the unload and this load any local
    // user could otherwise bind it, receive the subagents' REGISTERs and
    // send REQUESTs from it. Datagrams that came meanwhile are still queued.
    int kept = TakeKeptLinkSocket(GetSocketIfAddress(), GetSocketBase());
    if (kept >= 0) {
        g_link.linkSocket.fd = kept;
        return 1;
    }
    // Close-on-exec: snmpd forks helpers (pass, extend) that must not inherit
    // the module's socket and keep its port bound.
    g_link.linkSocket.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (g_link.linkSocket.fd < 0) {
        int err = errno;
        snmp_log(LOG_ERR, "zubX: socket() failed: %s (errno=%d)\n", strerror(err), err);
        return 0;
    }

    const sockaddr_in address = LinkUdpAddress(GetSocketIfAddress(), GetSocketBase());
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
    // This load no longer claims it either way.
    g_link.linkSocket.fd = -1;
    // Kept open, and named for the next load of this process (a reload),
    // so that nobody else can take the port in between. The environment is
    // snmpd's own: nothing outside the process can change it, and the next
    // load checks the descriptor is still this socket before it takes it.
    uint64_t inode = 0;
    char note[64];
    if (SocketInode(fd, &inode) && snprintf(note, sizeof note, "%d:%" PRIu64, fd, inode) < static_cast<int>(sizeof note) &&
        setenv(LINK_KEPT_SOCKET_ENV, note, 1) == 0)
        return 1;
    // Gone after close whatever close reports (Linux releases the number even
    // on EINTR).
    if (close(fd) != 0) {
        int err = errno;
        snmp_log(LOG_ERR, "zubX: socket() close failed: %s (errno=%d)\n", strerror(err), err);
        return 0;
    }
    return 1;
}
