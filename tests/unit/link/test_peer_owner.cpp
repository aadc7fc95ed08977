// The link's view of the exact socket lookup: which socket sent a datagram
// (and would receive the answer to it), and which receives at a subagent
// port; the test's own sockets and, as root, another user's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "module/load_record.h"
#include "link/peer_owner.h"
#include "tests/support/udp_peer.h"
#include "tests/unit/link/foreign_socket.h"

namespace {

// A UDP socket of the test's own user.
class OwnSocket {
public:
    // IPv4 at `address` (host order).
    OwnSocket(uint32_t address, uint16_t port, bool reuse = false) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = Loopback(port, address);
        Bind(reinterpret_cast<sockaddr *>(&sa), sizeof sa, reuse);
    }
    // IPv6 at :: (dual-stack unless `v6only`).
    struct V6 {
        bool v6only;
    };
    OwnSocket(V6 kind, uint16_t port) {
        fd_ = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int flag = kind.v6only ? 1 : 0;
        if (fd_ >= 0 && setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &flag, sizeof flag) != 0) Close();
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(port);
        sa.sin6_addr = in6addr_any;
        Bind(reinterpret_cast<sockaddr *>(&sa), sizeof sa, false);
    }
    ~OwnSocket() { Close(); }
    OwnSocket(const OwnSocket &) = delete;
    OwnSocket &operator=(const OwnSocket &) = delete;
    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }
    uint64_t inode() const {
        struct stat st;
        return fd_ >= 0 && fstat(fd_, &st) == 0 ? st.st_ino : 0;
    }

private:
    void Bind(sockaddr *sa, socklen_t len, bool reuse) {
        int on = 1;
        if (fd_ < 0 || (reuse && setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
            bind(fd_, sa, len) != 0) {
            Close();
            return;
        }
        sockaddr_storage got{};
        socklen_t got_len = sizeof got;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&got), &got_len);
        port_ = ntohs(got.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&got)->sin6_port
                                                : reinterpret_cast<sockaddr_in *>(&got)->sin_port);
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    uint16_t port_ = 0;
};

bool Ipv6Available() {
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The link socket's settings the lookups start from (it need not exist:
// the lookup asks what would receive a datagram sent from there).
class PeerOwner : public ::testing::Test {
protected:
    void SetUp() override {
        ResetMappingState();
        g_linkMapping.settings.basePort = 25375;
        g_linkMapping.settings.ifAddress = htonl(INADDR_LOOPBACK);
        g_linkMapping.settings.ifKnown = 1;
    }
    void TearDown() override { ResetMappingState(); }
};

struct Expect {
    LinkOwnerResult result;
    uid_t uid;       // when found
    uint64_t inode;  // when found and known (0: not compared)
};

// Looks the sender `from` up, and its port as a subagent port.
void Check(const sockaddr_in &from, const Expect &want) {
    for (int asPort = 0; asPort < 2; asPort++) {
        SCOPED_TRACE(asPort ? "as the port REQUESTs go to" : "as a datagram's sender");
        LinkSocketOwner owner{12345, 777};
        LinkOwnerResult got =
            asPort ? PortSocketOwner(ntohs(from.sin_port), &owner) : PeerSocketOwner(&from, &owner);
        EXPECT_EQ(got, want.result);
        if (want.result == LINK_OWNER_FOUND) {
            EXPECT_EQ(owner.uid, want.uid);
            if (want.inode) {
                EXPECT_EQ(owner.inode, want.inode);
            }
        } else {
            EXPECT_EQ(owner.uid, 12345u);
            EXPECT_EQ(owner.inode, 777u);
        }
        // The port lookup goes to the interface address, whatever the sender's.
        if (from.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || from.sin_family != AF_INET) break;
    }
}

TEST_F(PeerOwner, TheTestsOwnSockets) {
    const uid_t me = geteuid();
    {
        SCOPED_TRACE("bound to the sender's address");
        OwnSocket s(INADDR_LOOPBACK, 0);
        ASSERT_TRUE(s.ok());
        Check(Loopback(s.port()), {LINK_OWNER_FOUND, me, s.inode()});
    }
    {
        SCOPED_TRACE("bound to the wildcard address");
        OwnSocket s(INADDR_ANY, 0);
        ASSERT_TRUE(s.ok());
        Check(Loopback(s.port()), {LINK_OWNER_FOUND, me, s.inode()});
    }
    {
        SCOPED_TRACE("same port on another address only");
        // A port free on 127.0.0.1 too, that no port-0 bind of another test
        // can be given meanwhile (that socket would be found).
        OwnSocket s(0x7f000002, UdpPeer::FreePort());
        ASSERT_TRUE(s.ok());
        Check(Loopback(s.port()), {LINK_OWNER_NONE, 0, 0});
    }
    {
        SCOPED_TRACE("closed before the lookup");
        uint16_t port;
        {
            // Not a port a port-0 bind of another test can be given next.
            OwnSocket s(INADDR_LOOPBACK, UdpPeer::FreePort());
            ASSERT_TRUE(s.ok());
            port = s.port();
        }
        Check(Loopback(port), {LINK_OWNER_NONE, 0, 0});
    }
    {
        SCOPED_TRACE("not an IPv4 sender");
        sockaddr_in odd = Loopback(1);
        odd.sin_family = AF_UNIX;
        Check(odd, {LINK_OWNER_UNREADABLE, 0, 0});
    }
}

TEST_F(PeerOwner, IPv6Sockets) {
    if (!Ipv6Available()) GTEST_SKIP() << "no IPv6";
    {
        SCOPED_TRACE("dual-stack on ::");
        OwnSocket s(OwnSocket::V6{false}, 0);
        ASSERT_TRUE(s.ok());
        Check(Loopback(s.port()), {LINK_OWNER_FOUND, geteuid(), s.inode()});
    }
    {
        // It never receives what the IPv4 link socket sends.
        SCOPED_TRACE("IPv6 only on ::");
        OwnSocket s(OwnSocket::V6{true}, 0);
        ASSERT_TRUE(s.ok());
        Check(Loopback(s.port()), {LINK_OWNER_NONE, 0, 0});
    }
}

TEST_F(PeerOwner, AnotherUsersSocketAndSharedPorts) {
    if (geteuid() != 0) GTEST_SKIP() << "a socket of another user needs root";
    {
        SCOPED_TRACE("another user's socket");
        ForeignSocket foreign;
        ASSERT_NE(foreign.port(), 0);
        Check(Loopback(foreign.port()), {LINK_OWNER_FOUND, ForeignSocket::UID, 0});
    }
    {
        // With SO_REUSEADDR on both, two sockets hold one address: the
        // lookup names the one the kernel delivers to, one socket, not a mix.
        SCOPED_TRACE("shared by one user");
        OwnSocket first(INADDR_LOOPBACK, 0, true);
        ASSERT_TRUE(first.ok());
        OwnSocket second(INADDR_ANY, first.port(), true);
        ASSERT_TRUE(second.ok());
        LinkSocketOwner owner{};
        sockaddr_in from = Loopback(first.port());
        ASSERT_EQ(PeerSocketOwner(&from, &owner), LINK_OWNER_FOUND);
        EXPECT_TRUE(owner.inode == first.inode() || owner.inode == second.inode());
    }
}

}  // namespace
