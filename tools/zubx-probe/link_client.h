// One UDP socket on the link: sends datagrams to a port of the interface
// address and waits, bounded, for whatever comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/protocol/link_message.h"

class LinkClient {
public:
    LinkClient() = default;
    ~LinkClient();
    LinkClient(const LinkClient &) = delete;
    LinkClient &operator=(const LinkClient &) = delete;

    // Binds to `address` (dotted quad) and `port` (0: any free port).
    bool Open(const std::string &address, uint16_t port, std::string *error);
    bool Send(uint16_t port, const LinkMessage &msg, std::string *error);
    // Waits up to `timeout_ms` (-1: without end) for one datagram. Returns 1 with `msg` (zero-
    // padded) and the byte count received, 0 when the wait ended, -1 on error.
    // `sender`, when given, gets "address:port" of the datagram's sender.
    int Receive(int timeout_ms, LinkMessage *msg, size_t *length, std::string *error,
                std::string *sender = nullptr);

private:
    int fd_ = -1;
    uint32_t address_ = 0;  // network order
};
