// The link socket's datagram I/O: sending with immediate retries, taking one
// datagram without blocking, the queue of refusals and the count of drops.
#include "link/link_io.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "link/subagent_socket.h"

namespace {
constexpr int SEND_ATTEMPTS = 5;
// Queued errors taken in one go; each is one refused datagram, and the
// socket's receive buffer bounds how many can wait.
constexpr int LINK_ERRORS_MAX = 64;

}  // namespace

// Receives one datagram into `buffer` without blocking; the sender lands in
// `from`. Returns the byte count or -1 with errno set.
ssize_t ReceiveLinkDatagram(int fd, uint8_t *buffer, size_t size, sockaddr_in *from) {
    socklen_t from_len = sizeof *from;
    memset(from, 0, sizeof *from);
    return recvfrom(fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(from), &from_len);
}

// The drop count of the link socket's receive queue when last read.
// File-static: only this file reads it. A new load's socket starts at 0.
namespace {
struct LinkDrops {
    int known;
    int fd;  // the socket it was read from
    uint32_t count;
};
LinkDrops s_drops = {0, -1, 0};
}  // namespace

// Reads the datagrams the link socket's full receive queue dropped so far;
// returns how many since the last read (0 when it cannot tell).
uint32_t NewLinkSocketDrops() {
    uint32_t info[SK_MEMINFO_VARS];
    socklen_t length = sizeof info;
    if (getsockopt(g_link.linkSocket.fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 ||
        length <= SK_MEMINFO_DROPS * sizeof info[0])
        return 0;
    uint32_t count = info[SK_MEMINFO_DROPS];
    bool same = s_drops.known && s_drops.fd == g_link.linkSocket.fd;
    // First read of this socket: everything since it was made.
    uint32_t since = same ? count - s_drops.count : count;
    s_drops = LinkDrops{1, g_link.linkSocket.fd, count};
    return since;
}

// Takes the link socket's queued errors (IP_RECVERR). A datagram that came
// back as "connection refused" (ICMP port unreachable: on loopback at once)
// went to a port where nothing receives: the entries there are looked at.
// Returns 1 when one of them was sent to `awaitedPort`: that exchange will
// get no answer.
int TakeLinkErrors(int awaitedPort) {
    int awaitedRefused = 0;
    for (int i = 0; i < LINK_ERRORS_MAX; i++) {
        uint8_t bytes[1];
        sockaddr_in to;
        memset(&to, 0, sizeof to);
        alignas(cmsghdr) char control[256];
        iovec io{bytes, sizeof bytes};
        msghdr message;
        memset(&message, 0, sizeof message);
        message.msg_name = &to;  // where the refused datagram went
        message.msg_namelen = sizeof to;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(g_link.linkSocket.fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
            sock_extended_err error;
            memcpy(&error, CMSG_DATA(c), sizeof error);
            if (error.ee_origin != SO_EE_ORIGIN_ICMP || error.ee_errno != ECONNREFUSED) continue;
            int port = ntohs(to.sin_port);
            if (port == awaitedPort) awaitedRefused = 1;
            SubagentPortRefused(port);
        }
    }
    return awaitedRefused;
}

int SendLinkDatagram(const void *bytes, size_t length, const sockaddr_in *to) {
    for (int attempt = 0; attempt < SEND_ATTEMPTS; attempt++) {
        if (sendto(g_link.linkSocket.fd, bytes, length, 0, reinterpret_cast<const sockaddr *>(to), sizeof *to) ==
            static_cast<ssize_t>(length))
            return 1;
        // An earlier datagram's refusal, reported by this send instead: it
        // is taken in, and this one is sent again.
        if (errno == ECONNREFUSED) {
            TakeLinkErrors(-1);
            continue;
        }
        snmp_log(LOG_ERR, "zubX: SendCommand failed: command=%d, sin_port=%d\n",
                 static_cast<const uint8_t *>(bytes)[0], ntohs(to->sin_port));
    }
    return 0;
}
