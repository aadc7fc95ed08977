// Sending with immediate retries, the bounded wait for a RESPONSE, and the
// select-loop callback for datagrams that arrive unasked.
#include "link/exchange.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "link/holdoff.h"
#include "link/link_socket.h"
#include "link/settings.h"

LinkMessage g_lastResponse;

namespace {

constexpr int SEND_ATTEMPTS = 5;

// Receives one datagram into `buffer` without blocking; the sender lands in
// `from`. Returns the byte count or -1 with errno set.
ssize_t ReceiveOne(int fd, uint8_t (&buffer)[LINK_MESSAGE_SIZE], sockaddr_in *from) {
    socklen_t from_len = sizeof *from;
    memset(from, 0, sizeof *from);
    return recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(from), &from_len);
}

// Takes in what is already queued (a late RESPONSE to an earlier question,
// a REGISTER) so that the wait after the send sees only newer datagrams.
// Errors end it quietly: the wait reports a socket that cannot receive.
void DrainQueued() {
    for (int i = 0; i < LINK_DRAIN_MAX; i++) {
        uint8_t buffer[LINK_MESSAGE_SIZE];
        sockaddr_in from;
        ssize_t n = ReceiveOne(g_linkSocket.fd, buffer, &from);
        if (n < 0) return;
        DispatchDatagram(buffer, n, &from);
    }
}

// Waits up to LINK_WAIT_MS for a RESPONSE, dispatching everything that
// arrives meanwhile. Returns 1 for a RESPONSE, 0 for the bound reached
// (hold-off started) or a failed receive.
int AwaitResponse(int port) {
    int64_t deadline = LinkClockMs() + LINK_WAIT_MS;
    for (;;) {
        int64_t remaining = deadline - LinkClockMs();
        if (remaining <= 0) break;
        pollfd p{g_linkSocket.fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(remaining));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            int error = errno;
            snmp_log(LOG_ERR, "zubX: poll() failed: %s (errno=%d)\n", strerror(error), error);
            return 0;
        }
        if (ready == 0) break;
        if (p.revents & POLLNVAL) {
            snmp_log(LOG_ERR, "zubX: recvfrom() failed; errno = %d\n", EBADF);
            return 0;
        }

        uint8_t buffer[LINK_MESSAGE_SIZE];
        sockaddr_in from;
        ssize_t n = ReceiveOne(g_linkSocket.fd, buffer, &from);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n < 0) {
            snmp_log(LOG_ERR, "zubX: recvfrom() failed; errno = %d\n", errno);
            return 0;
        }
        // Only a RESPONSE ends the exchange; anything else gets its normal
        // handling and the wait goes on for the rest of the bound.
        if (DispatchDatagram(buffer, n, &from) == RESPONSE) return 1;
    }
    StartHoldoff(port);
    return 0;
}

}  // namespace

int SendCommand(const LinkMessage *msg, int wait) {
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(msg->port));
    to.sin_addr.s_addr = GetSocketIfAddress();
    int port = ntohs(to.sin_port);

    if (wait) {
        DrainQueued();
        g_lastResponse.command = 0;
        // A subagent that just let an exchange run to the bound is not
        // waited on again until it shows signs of life or the hold-off ends.
        if (HoldoffActive(port)) return 0;
    }

    int sent = 0;
    for (int attempt = 0; attempt < SEND_ATTEMPTS && !sent; attempt++) {
        if (sendto(g_linkSocket.fd, msg, sizeof *msg, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
            static_cast<ssize_t>(sizeof *msg))
            sent = 1;
        else
            snmp_log(LOG_ERR, "zubX: SendCommand failed: command=%d, sin_port=%d\n", msg->command, port);
    }
    if (!sent) return 0;
    if (!wait) return 1;
    return AwaitResponse(port);
}

void ReceiveUDPRequests(int fd, void *) {
    g_lastResponse.command = 0;
    uint8_t buffer[LINK_MESSAGE_SIZE];
    sockaddr_in from;
    // Never blocks: a spurious wake-up must not stall snmpd's only thread.
    // Nothing to take is no failure: a waiting exchange may have taken in
    // the datagram that made the socket readable.
    ssize_t n = ReceiveOne(fd, buffer, &from);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) {
        snmp_log(LOG_ERR, "zubX: recvfrom() failed; errno = %d\n", errno);
        return;
    }
    DispatchDatagram(buffer, n, &from);
}

void ResetLinkExchange() { ClearHoldoffs(); }
