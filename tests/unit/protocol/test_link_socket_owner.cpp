// The exact socket lookup: it must name the socket that would receive, by
// inode, and nothing once that socket is closed (a crashed peer's port).
#include "protocol/link_socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// Kept in network byte order, as both sin_addr and the lookup take it; ports, in contrast, are
// passed to the lookup in host order.
const uint32_t LOOPBACK = htonl(INADDR_LOOPBACK);

// A UDP socket of `family` bound to `bind_v4` (or :: for AF_INET6) on a free
// port; returns the descriptor and the port.
int BoundSocket(int family, uint16_t *port) {
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = LOOPBACK;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
        socklen_t n = sizeof a;
        // The bind was made with port 0, so the port picked by the kernel has to be read back from
        // the socket.
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        *port = ntohs(a.sin_port);
    } else {
        // With IPV6_V6ONLY off, a socket on :: also receives IPv4 datagrams sent to 127.0.0.1. It
        // is set explicitly because the system default can be changed, and before bind because
        // Linux refuses it afterwards.
        int off = 0;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        *port = ntohs(a.sin6_port);
    }
    return fd;
}

uint64_t InodeOf(int fd) {
    struct stat st;
    // For a socket descriptor st_ino is the socket's inode, the number the lookup reports. 0 means
    // that fstat failed.
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

TEST(LinkSocketOwner, NamesTheReceivingSocketByInodeAndNothingOnceClosed) {
    // Both rounds ask about the same IPv4 address, so the second proves that an IPv6 socket is
    // found when it is the one that would receive.
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4 socket on 127.0.0.1" : "dual-stack socket on ::");
        uint16_t port = 0;
        int fd = BoundSocket(family, &port);
        ASSERT_GE(fd, 0);
        LinkSocketOwner owner{};
        ASSERT_EQ(LinkSocketOwnerOf(LOOPBACK, port, LOOPBACK, 0, &owner), LINK_OWNER_FOUND);
        EXPECT_EQ(owner.uid, geteuid());
        EXPECT_EQ(owner.inode, InodeOf(fd));
        close(fd);
        // The port is the one found a moment ago, so the close alone accounts for the changed
        // answer.
        EXPECT_EQ(LinkSocketOwnerOf(LOOPBACK, port, LOOPBACK, 0, &owner), LINK_OWNER_NONE);
    }
}

TEST(LinkSocketOwner, AConnectedSocketReceivesOnlyFromItsPeer) {
    uint16_t port = 0, peer_port = 0, other_port = 0;
    int fd = BoundSocket(AF_INET, &port);
    int peer = BoundSocket(AF_INET, &peer_port);
    int other = BoundSocket(AF_INET, &other_port);
    ASSERT_GE(fd, 0);
    ASSERT_GE(peer, 0);
    ASSERT_GE(other, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = LOOPBACK;
    to.sin_port = htons(peer_port);
    // Connecting a UDP socket sends nothing; it records the one peer whose datagrams the kernel
    // will deliver.
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    LinkSocketOwner owner{};
    EXPECT_EQ(LinkSocketOwnerOf(LOOPBACK, port, LOOPBACK, peer_port, &owner), LINK_OWNER_FOUND);
    EXPECT_EQ(owner.inode, InodeOf(fd));
    // Same receiving port, other sender: the socket still exists but would not get this datagram,
    // so the lookup must not name it.
    EXPECT_EQ(LinkSocketOwnerOf(LOOPBACK, port, LOOPBACK, other_port, &owner), LINK_OWNER_NONE);
    close(fd);
    close(peer);
    close(other);
}

TEST(LinkSocketOwner, WorksAgainAfterTheLookupSocketIsClosed) {
    uint16_t port = 0;
    int fd = BoundSocket(AF_INET, &port);
    ASSERT_GE(fd, 0);
    // Drops the socket the lookup works through, so the next query has to manage without one left
    // over from an earlier call.
    CloseLinkSocketOwnerLookup();
    LinkSocketOwner owner{};
    EXPECT_EQ(LinkSocketOwnerOf(LOOPBACK, port, LOOPBACK, 0, &owner), LINK_OWNER_FOUND);
    EXPECT_EQ(owner.inode, InodeOf(fd));
    close(fd);
}

// A socket bound with SO_REUSEADDR to 127.0.0.1:`port` (0: a free one),
// and to the device `device` unless null; -1 when the kernel refuses.
int ReusingSocket(uint16_t *port, const char *device) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (device && setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, strlen(device)) != 0)) {
        if (fd >= 0) close(fd);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = LOOPBACK;
    a.sin_port = htons(*port);
    socklen_t n = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// The fault guarded: with SO_REUSEADDR on both, a second socket bound to
// "lo" received every datagram to the port while the lookup, asked with no
// interface, named the first. Whichever is bound first, the lookup must
// name the socket that a datagram sent there reaches.
TEST(LinkSocketOwner, NamesTheSocketADatagramOnLoopbackReaches) {
    for (bool deviceFirst : {false, true}) {
        SCOPED_TRACE(deviceFirst ? "bound to lo first" : "bound to lo second");
        uint16_t port = 0;
        int first = ReusingSocket(&port, deviceFirst ? "lo" : nullptr);
        if (first < 0) GTEST_SKIP() << "SO_BINDTODEVICE refused here";
        int second = ReusingSocket(&port, deviceFirst ? nullptr : "lo");
        ASSERT_GE(second, 0);
        uint16_t sender_port = 0;
        int sender = BoundSocket(AF_INET, &sender_port);
        ASSERT_GE(sender, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = LOOPBACK;
        to.sin_port = htons(port);
        ASSERT_EQ(sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 1);
        pollfd both[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
        ASSERT_EQ(poll(both, 2, 2000), 1);
        int reached = (both[0].revents & POLLIN) ? first : second;
        LinkSocketOwner owner{};
        ASSERT_EQ(LinkSocketOwnerOf(LOOPBACK, port, LOOPBACK, sender_port, &owner), LINK_OWNER_FOUND);
        EXPECT_EQ(owner.inode, InodeOf(reached));
        EXPECT_EQ(reached, deviceFirst ? first : second);
        close(first);
        close(second);
        close(sender);
    }
}

}  // namespace
