// The link socket's datagram I/O, shared by the waited exchange and the
// select-loop callback.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "link/link_state.h"

// Receives one datagram into `buffer` without blocking; the sender lands in
// `from`. Returns the byte count or -1 with errno set.
ssize_t ReceiveLinkDatagram(int fd, uint8_t *buffer, size_t size, sockaddr_in *from);
// Reads the datagrams the link socket's full receive queue dropped so far;
// returns how many since the last read (0 when it cannot tell).
uint32_t NewLinkSocketDrops();
// Takes the link socket's queued errors (IP_RECVERR). A datagram that came
// back as "connection refused" (ICMP port unreachable: on loopback at once)
// went to a port where nothing receives: the entries there are looked at.
// Returns 1 when one of them was sent to `awaitedPort`: that exchange will
// get no answer.
int TakeLinkErrors(int awaitedPort);
// Sends `length` bytes to `to` on the link socket, up to 5 attempts, each
// failure logged. Returns 1 when sent, else 0.
int SendLinkDatagram(const void *bytes, size_t length, const sockaddr_in *to);
