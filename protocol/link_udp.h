// One UDP helper for everything that plays an end of the link outside snmpd
// (the subagent library, the tools, the tests, the benchmarks, the fuzzers):
// a socket bound to an IPv4 address, sends to a port there, bounded receive.
// The module's own link socket shares only the address form.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Binds an IPv4 UDP socket (close-on-exec) to `address` (network order) and
// `port` (0: any free port). Returns the descriptor with the bound port in
// `*bound_port` (when given), or -1 with errno set.
int LinkUdpOpen(uint32_t address, uint16_t port, uint16_t *bound_port);
// The IPv4 socket address of `address` (network order) and `port`.
sockaddr_in LinkUdpAddress(uint32_t address, uint16_t port);
// 127.0.0.1 in network order.
uint32_t LinkLoopback();
// Parses a dotted-quad address; 1 with `*address` in network order, else 0.
int LinkParseAddress(const char *text, uint32_t *address);

// Connects the socket to `address`:`port`: it then takes datagrams from
// there only, and a datagram to a port where nothing listens fails the next
// send or receive with ECONNREFUSED instead of going unanswered. Returns 1,
// or 0 with errno set.
int LinkUdpConnect(int fd, uint32_t address, uint16_t port);

// Sends `length` bytes to `address`:`port`. Returns 1 when all were sent.
int LinkUdpSend(int fd, uint32_t address, uint16_t port, const void *bytes, size_t length);
// Waits up to `timeout_ms` (-1: without end) for one datagram. Returns the
// bytes stored in `buffer` (0 for an empty datagram), or -1 with errno set:
// ETIMEDOUT when the wait ended without one. `sent_length`, when given, gets
// the datagram's length as sent, above `size` when only its first `size`
// bytes fitted, so that an oversized datagram can be named.
ssize_t LinkUdpReceive(int fd, void *buffer, size_t size, int timeout_ms, sockaddr_in *from,
                       size_t *sent_length = nullptr);
