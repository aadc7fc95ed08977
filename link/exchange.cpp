// Sending with immediate retries, the bounded wait for the asked port's
// RESPONSE, and the select-loop callback for datagrams that arrive unasked.
#include "link/dispatch.h"
#include "link/exchange.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/monotonic_clock.h"
#include "link/holdoff.h"
#include "link/protocol/link_codec.h"
#include "link/protocol/link_notify.h"
#include "link/pdu_budget.h"
#include "link/subagent_address.h"
#include "link/subagent_table.h"

namespace {

constexpr int SEND_ATTEMPTS = 5;

// Receives one datagram into `buffer` without blocking; the sender lands in
// `from`. Returns the byte count or -1 with errno set.
ssize_t ReceiveOne(int fd, uint8_t *buffer, size_t size, sockaddr_in *from) {
    socklen_t from_len = sizeof *from;
    memset(from, 0, sizeof *from);
    return recvfrom(fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(from), &from_len);
}

// Takes in what is already queued (a late RESPONSE to an earlier question,
// a REGISTER) so that the wait after the send sees only newer datagrams.
// Nothing waits yet, so a RESPONSE among them is no answer. Errors end it
// quietly: the wait reports a socket that cannot receive.
void DrainQueued() {
    for (int i = 0; i < LINK_DRAIN_MAX; i++) {
        uint8_t buffer[LINK_NOTIFY_RECEIVE_BYTES];
        sockaddr_in from;
        ssize_t n = ReceiveOne(g_load.linkSocket.fd, buffer, sizeof buffer, &from);
        if (n < 0) return;
        DispatchDatagram(buffer, n, &from);
    }
}

// Waits up to `allowanceMs` for the RESPONSE from `wait->to`, dispatching
// everything that arrives meanwhile. Returns 1 for that RESPONSE, 0 for the
// allowance spent (hold-off started) or a failed receive.
int AwaitResponse(LinkWait *wait, int64_t allowanceMs) {
    const sockaddr_in *to = &wait->to;
    int64_t deadline = MonotonicMs() + allowanceMs;
    // Room for the longest answer the wait can take: one slot, or a batch.
    uint8_t buffer[LINK_BATCH_BYTES_MAX];
    // A notification may arrive meanwhile, and must come whole.
    static_assert(sizeof buffer >= LINK_NOTIFY_RECEIVE_BYTES, "a batch's room holds a notification");
    size_t room = wait->capacity > 1 ? sizeof buffer : LINK_NOTIFY_RECEIVE_BYTES;
    sockaddr_in from;
    for (int64_t spinUntil = MonotonicUs() + LINK_BUSY_POLL_US; MonotonicUs() < spinUntil;) {
        ssize_t n = ReceiveOne(g_load.linkSocket.fd, buffer, room, &from);
        if (n >= 0) {
            if (DispatchDatagram(buffer, n, &from, wait) == RESPONSE) return 1;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            break;  // the wait below reports a socket that cannot receive
        }
    }
    for (;;) {
        int64_t remaining = deadline - MonotonicMs();
        if (remaining <= 0) break;
        pollfd p{g_load.linkSocket.fd, POLLIN, 0};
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

        ssize_t n = ReceiveOne(g_load.linkSocket.fd, buffer, room, &from);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n < 0) {
            snmp_log(LOG_ERR, "zubX: recvfrom() failed; errno = %d\n", errno);
            return 0;
        }
        // Only the asked port's RESPONSE ends the exchange; anything else
        // gets its normal handling and the wait goes on for the rest of the
        // allowance.
        if (DispatchDatagram(buffer, n, &from, wait) == RESPONSE) return 1;
    }
    // The subagent that used up the request's budget is held off as well:
    // the next request would otherwise spend its budget on it again.
    int port = ntohs(to->sin_port);
    StartHoldoff(port, FindSubagentOnPort(port), allowanceMs < LINK_WAIT_MS);
    return 0;
}

int SendDatagram(const void *bytes, size_t length, const sockaddr_in *to) {
    for (int attempt = 0; attempt < SEND_ATTEMPTS; attempt++) {
        if (sendto(g_load.linkSocket.fd, bytes, length, 0, reinterpret_cast<const sockaddr *>(to), sizeof *to) ==
            static_cast<ssize_t>(length))
            return 1;
        snmp_log(LOG_ERR, "zubX: SendCommand failed: command=%d, sin_port=%d\n",
                 static_cast<const uint8_t *>(bytes)[0], ntohs(to->sin_port));
    }
    return 0;
}


LinkResult WaitedExchange(const LinkPduKey *budget, const void *request, size_t request_bytes, LinkWait *wait) {
    DrainQueued();
    wait->slots[0].command = 0;
    wait->received = 0;
    // A subagent that just let an exchange run to the bound is not
    // waited on again until it registers again or the hold-off ends.
    if (HoldoffActive(ntohs(wait->to.sin_port))) return LINK_HELD_OFF;
    // What the request's earlier exchanges left; the drain just now is
    // charged with this exchange.
    int64_t allowance = PduBudgetLeftMs(budget, ntohs(wait->to.sin_port));
    if (allowance > LINK_WAIT_MS) allowance = LINK_WAIT_MS;
    // The request has had all the waiting it may have: no object for the
    // rest of it, and nothing sent that no one would wait for.
    if (allowance <= 0) return LINK_NO_ANSWER;
    if (!SendDatagram(request, request_bytes, &wait->to)) return LINK_NO_ANSWER;
    if (!AwaitResponse(wait, allowance)) return LINK_NO_ANSWER;
    return IsEmptyAnswer(wait->slots[0]) ? LINK_EMPTY : LINK_ANSWERED;
}

}  // namespace

LinkResult ExchangeDatagram(const LinkPduKey *budget, const void *request, size_t request_bytes, int32_t port,
                            LinkMessage *slots, uint32_t capacity, uint32_t *received) {
    LinkWait wait{SubagentAddress(port), slots, capacity < 1 ? 1u : capacity, 0};
    int64_t start = MonotonicMs();
    LinkResult result = WaitedExchange(budget, request, request_bytes, &wait);
    ChargePduExchange(budget, port, MonotonicMs() - start);
    if (received) *received = wait.received;
    return result;
}

LinkResult ExchangeRequest(const LinkPduKey *budget, const LinkMessage *request, LinkMessage *answer) {
    return ExchangeDatagram(budget, request, sizeof *request, request->port, answer, 1, nullptr);
}

int SendCommand(const LinkMessage *msg) {
    sockaddr_in to = SubagentAddress(msg->port);
    return SendDatagram(msg, sizeof *msg, &to);
}

void ReceiveUDPRequests(int fd, void *) {
    uint8_t buffer[LINK_NOTIFY_RECEIVE_BYTES];  // a notification comes whole
    sockaddr_in from;
    // Never blocks: a spurious wake-up must not stall snmpd's only thread.
    // Nothing to take is no failure: a waiting exchange may have taken in
    // the datagram that made the socket readable.
    ssize_t n = ReceiveOne(fd, buffer, sizeof buffer, &from);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) {
        snmp_log(LOG_ERR, "zubX: recvfrom() failed; errno = %d\n", errno);
        return;
    }
    DispatchDatagram(buffer, n, &from);
}
