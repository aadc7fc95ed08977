// A real UDP socket on loopback that plays a subagent (or a module) in
// tests, on the link protocol's own UDP helper.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/link_message.h"
#include "protocol/link_udp.h"

class UdpPeer {
public:
    // Binds to `address` (network order) and `port`; port 0 picks a free one.
    explicit UdpPeer(uint16_t port = 0, uint32_t address = LinkLoopback());
    ~UdpPeer();
    UdpPeer(const UdpPeer &) = delete;
    UdpPeer &operator=(const UdpPeer &) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    uint16_t port() const { return port_; }

    // Sends raw bytes, or one whole LinkMessage, to 127.0.0.1:`port`.
    bool SendTo(uint16_t port, const void *bytes, size_t length);
    bool SendTo(uint16_t port, const LinkMessage &msg) { return SendTo(port, &msg, sizeof msg); }
    // Waits up to `timeout_ms` for one datagram; returns its bytes.
    std::optional<std::vector<uint8_t>> Receive(int timeout_ms);
    // Waits for one datagram and returns it as a LinkMessage (zero-padded).
    std::optional<LinkMessage> ReceiveMessage(int timeout_ms);

    // A free UDP port on 127.0.0.1, one that no socket bound at port 0 can
    // be given before the test binds it; another on each call.
    static uint16_t FreePort();

private:
    int fd_;
    uint16_t port_;
};
