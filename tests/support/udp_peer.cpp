// Loopback UDP peer for the link tests.
#include "tests/support/udp_peer.h"

#include <unistd.h>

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
    UdpPeer probe;
    return probe.port();
}
