// Loopback UDP peer for the link tests.
#include "tests/support/udp_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

UdpPeer::UdpPeer(uint16_t port, uint32_t address) : fd_(-1), port_(0) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    socklen_t len = sizeof sa;
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        close(fd);
        return;
    }
    fd_ = fd;
    port_ = ntohs(sa.sin_port);
}

UdpPeer::~UdpPeer() {
    if (fd_ >= 0) close(fd_);
}

bool UdpPeer::SendTo(uint16_t port, const void *bytes, size_t length) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sendto(fd_, bytes, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
           static_cast<ssize_t>(length);
}

std::optional<std::vector<uint8_t>> UdpPeer::Receive(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    std::vector<uint8_t> bytes(2048);
    ssize_t n = recv(fd_, bytes.data(), bytes.size(), 0);
    if (n < 0) return std::nullopt;
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}

std::optional<LinkMessage> UdpPeer::ReceiveMessage(int timeout_ms) {
    auto bytes = Receive(timeout_ms);
    if (!bytes) return std::nullopt;
    LinkMessage msg;
    memset(&msg, 0, sizeof msg);
    memcpy(&msg, bytes->data(), bytes->size() < sizeof msg ? bytes->size() : sizeof msg);
    return msg;
}

uint16_t UdpPeer::FreePort() {
    UdpPeer probe;
    return probe.port();
}
