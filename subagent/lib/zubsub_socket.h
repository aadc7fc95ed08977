// The subagent's UDP endpoint on the link, on protocol/link_udp.h: bind,
// a receive bounded by its wait and by a stop flag that a signal handler may
// set, send.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "subagent/lib/zubsub_codec.h"

namespace zubsub {

// Binds an IPv4 UDP socket to `address`:`port` (port 0 picks a free one).
// Returns the descriptor, or -1 with the reason in `why`.
int OpenSubagentSocket(const std::string &address, uint16_t port, std::string *why);
// The port a socket is bound to, 0 when unknown.
uint16_t BoundPort(int fd);
// IPv4 address and port as a socket address; false for an unusable address.
bool MakeAddress(const std::string &address, uint16_t port, sockaddr_in *out);
// Connects the socket to `to`: the kernel then gives it datagrams from there
// only, and drops everyone else's before they cost the subagent anything.
// A datagram sent there while nothing listens makes a later receive report
// REFUSED. False with the reason in `why`.
bool ConnectSocket(int fd, const sockaddr_in &to, std::string *why);

// Sends the 404 bytes of `msg`; false with the reason in `why`.
bool SendMessage(int fd, const sockaddr_in &to, const LinkMessage &msg, std::string *why);
// Sends `length` bytes as one datagram (a batch answer); false with the reason in `why`.
// On a connected socket a refusal still pending from an earlier datagram
// fails the send without sending: it is sent once more.
bool SendDatagram(int fd, const sockaddr_in &to, const void *bytes, size_t length, std::string *why);

enum class Received {
    MESSAGE,  // `out` holds a checked datagram, `from` its sender
    TIMEOUT,  // nothing within the wait
    STOPPED,  // the stop flag was raised while waiting
    IGNORED,  // a datagram arrived but failed DecodeMessage; `why` says how
    FAILED,   // the system call failed; `why` says how
    REFUSED,  // connected socket: an earlier datagram found nothing listening (ECONNREFUSED)
};
// Waits at most `timeout_ms` for one datagram, waking early when the stop
// flag is raised.
Received ReceiveMessage(int fd, int timeout_ms, LinkMessage *out, sockaddr_in *from, std::string *why);
// The same for a datagram of any length, unchecked: its first `size` bytes
// land in `buffer` and `*length` is its length as sent, above `size` when it
// did not fit. Never IGNORED.
Received ReceiveDatagram(int fd, int timeout_ms, uint8_t *buffer, size_t size, size_t *length, sockaddr_in *from,
                         std::string *why);

// The stop flag: RequestStop is async-signal-safe.
void RequestStop();
bool StopRequested();
void ClearStop();
// SIGTERM and SIGINT raise the stop flag (without SA_RESTART, so a blocked
// poll returns at once).
bool InstallStopSignals();

}  // namespace zubsub
