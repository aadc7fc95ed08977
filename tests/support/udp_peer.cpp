// Loopback UDP peer for the link tests.
#include "tests/support/udp_peer.h"

#include <unistd.h>

#include <cstdio>

#include "protocol/link_codec.h"

namespace {
// Room for an oversized datagram, so that a test sees what was sent.
constexpr size_t RECEIVE_BUFFER_SIZE = 2048;
}  // namespace

UdpPeer::UdpPeer(uint16_t port, uint32_t address) : fd_(-1), port_(0) {
    fd_ = LinkUdpOpen(address, port, &port_);
}

UdpPeer::~UdpPeer() {
    if (fd_ >= 0) close(fd_);
}

bool UdpPeer::SendTo(uint16_t port, const void *bytes, size_t length) {
    return LinkUdpSend(fd_, LinkLoopback(), port, bytes, length) == 1;
}

std::optional<std::vector<uint8_t>> UdpPeer::Receive(int timeout_ms) {
    std::vector<uint8_t> bytes(RECEIVE_BUFFER_SIZE);
    ssize_t n = LinkUdpReceive(fd_, bytes.data(), bytes.size(), timeout_ms, nullptr);
    if (n < 0) return std::nullopt;
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}

std::optional<LinkMessage> UdpPeer::ReceiveMessage(int timeout_ms) {
    auto bytes = Receive(timeout_ms);
    if (!bytes) return std::nullopt;
    // Zero-padded or cut to 404 bytes; the tests judge the fields themselves.
    LinkMessage msg;
    DecodeLinkMessage(bytes->data(), bytes->size(), &msg);
    return msg;
}

uint16_t UdpPeer::FreePort() {
    // Tests mostly bind the port they get later themselves (or have the
    // module or a subagent bind it). The kernel hands ports of
    // ip_local_port_range to sockets bound at port 0, so another test's
    // socket could take such a port meanwhile; below the range only a socket
    // that names the port takes it. Each process starts elsewhere in the
    // span and never hands out the same port twice.
    static unsigned next = 0;
    unsigned low = 32768;
    if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(f, "%u", &low) != 1) low = 32768;
        fclose(f);
    }
    const unsigned first = 10000, span = low > first + 1000 ? low - first : 0;
    if (next == 0) next = static_cast<unsigned>(getpid()) * 131u;
    for (unsigned i = 0; i < span; i++, next++) {
        const unsigned port = first + next % span;
        // Away from the module's and its subagents' default ports.
        if (port >= 25375 && port <= 25375 + 2 * 18) continue;
        UdpPeer probe(static_cast<uint16_t>(port));
        if (!probe.ok()) continue;
        next++;
        return static_cast<uint16_t>(port);
    }
    UdpPeer probe;
    return probe.port();
}
