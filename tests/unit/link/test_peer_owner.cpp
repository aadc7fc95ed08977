// The owner of a sending socket, through the socket diagnostics and through
// /proc, each alone: the test's own sockets and, as root, another user's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "link/peer_owner.h"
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

struct Source {
    const char *name;
    PeerOwnerResult (*lookUp)(const sockaddr_in *, uid_t *);
    bool proc;  // reads /proc (alone: the module reads it only as the fallback)
};

const Source SOURCES[] = {
    {"socket diagnostics", PeerOwnerFromSockDiag, false},
    {"/proc", PeerOwnerFromProc, true},
    {"both, as the module asks", PeerOwnerUid, false},
};

struct Expect {
    PeerOwnerResult result;
    uid_t uid;  // when found
};

// Looks `from` up through each source; /proc may expect otherwise.
void Check(const sockaddr_in &from, const Expect &diag, const Expect &proc) {
    for (const Source &source : SOURCES) {
        SCOPED_TRACE(source.name);
        const Expect &want = source.proc ? proc : diag;
        uid_t uid = 12345;
        EXPECT_EQ(source.lookUp(&from, &uid), want.result);
        EXPECT_EQ(uid, want.result == PEER_OWNER_FOUND ? want.uid : 12345u);
    }
}

TEST(PeerOwner, TheTestsOwnSockets) {
    const uid_t me = geteuid();
    const Expect found{PEER_OWNER_FOUND, me}, none{PEER_OWNER_NONE, 0};
    {
        SCOPED_TRACE("bound to the sender's address");
        OwnSocket s(INADDR_LOOPBACK, 0);
        ASSERT_TRUE(s.ok());
        Check(Loopback(s.port()), found, found);
    }
    {
        SCOPED_TRACE("bound to the wildcard address");
        OwnSocket s(INADDR_ANY, 0);
        ASSERT_TRUE(s.ok());
        Check(Loopback(s.port()), found, found);
    }
    {
        SCOPED_TRACE("same port on another address only");
        OwnSocket s(0x7f000002, 0);
        ASSERT_TRUE(s.ok());
        Check(Loopback(s.port()), none, none);
    }
    {
        SCOPED_TRACE("closed before the lookup");
        uint16_t port;
        {
            OwnSocket s(INADDR_LOOPBACK, 0);
            ASSERT_TRUE(s.ok());
            port = s.port();
        }
        Check(Loopback(port), none, none);
    }
    {
        SCOPED_TRACE("not an IPv4 sender");
        sockaddr_in odd = Loopback(1);
        odd.sin_family = AF_UNIX;
        Expect unreadable{PEER_OWNER_UNREADABLE, 0};
        Check(odd, unreadable, unreadable);
    }
}

TEST(PeerOwner, IPv6Sockets) {
    if (!Ipv6Available()) GTEST_SKIP() << "no IPv6";
    const Expect found{PEER_OWNER_FOUND, geteuid()}, none{PEER_OWNER_NONE, 0};
    {
        SCOPED_TRACE("dual-stack on ::");
        OwnSocket s(OwnSocket::V6{false}, 0);
        ASSERT_TRUE(s.ok());
        Check(Loopback(s.port()), found, found);
    }
    {
        // /proc does not tell IPV6_V6ONLY, so it counts the socket: careful, not wrong.
        SCOPED_TRACE("IPv6 only on ::");
        OwnSocket s(OwnSocket::V6{true}, 0);
        ASSERT_TRUE(s.ok());
        Check(Loopback(s.port()), none, found);
    }
}

TEST(PeerOwner, AnotherUsersSocketAndSharedPorts) {
    if (geteuid() != 0) GTEST_SKIP() << "a socket of another user needs root";
    {
        SCOPED_TRACE("another user's socket");
        ForeignSocket foreign;
        ASSERT_NE(foreign.port(), 0);
        Expect theirs{PEER_OWNER_FOUND, ForeignSocket::UID};
        Check(Loopback(foreign.port()), theirs, theirs);
    }
    {
        // With SO_REUSEADDR on both, two users' sockets hold one address:
        // either could have sent the datagram.
        SCOPED_TRACE("shared with another user");
        ForeignSocket foreign(0, true);
        ASSERT_NE(foreign.port(), 0);
        OwnSocket mine(INADDR_LOOPBACK, foreign.port(), true);
        ASSERT_TRUE(mine.ok());
        Expect shared{PEER_OWNER_SHARED, 0};
        Check(Loopback(foreign.port()), shared, shared);
    }
    {
        SCOPED_TRACE("shared by one user");
        OwnSocket first(INADDR_LOOPBACK, 0, true);
        ASSERT_TRUE(first.ok());
        OwnSocket second(INADDR_ANY, first.port(), true);
        ASSERT_TRUE(second.ok());
        Expect found{PEER_OWNER_FOUND, 0};
        Check(Loopback(first.port()), found, found);
    }
}

}  // namespace
