// Sending with immediate retries, the bounded wait for the asked port's
// RESPONSE, and the select-loop callback for datagrams that arrive unasked.
#include "link/dispatch.h"
#include "link/exchange.h"
#include "link/subagent_counters.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/monotonic_clock.h"
#include "link/holdoff.h"
#include "protocol/link_codec.h"
#include "protocol/link_notify.h"
#include "link/pdu_budget.h"
#include "link/subagent_address.h"
#include "link/subagent_socket.h"
#include "link/subagent_table.h"
#include "trace/debug_trace.h"
#include "trace/peer_log.h"

namespace {

constexpr int SEND_ATTEMPTS = 5;
// Queued errors taken in one go; each is one refused datagram, and the
// socket's receive buffer bounds how many can wait.
constexpr int LINK_ERRORS_MAX = 64;

// Time spent on REGISTER and DISCONNECT datagrams (their sender lookups)
// taken in while an exchange waits: no request asked for them, so it is not
// charged to the request's budget. File-static: only this file keeps it, and
// it is set back at the start of every exchange.
int64_t s_unaskedUs = 0;

// Receives one datagram into `buffer` without blocking; the sender lands in
// `from`. Returns the byte count or -1 with errno set.
ssize_t ReceiveOne(int fd, uint8_t *buffer, size_t size, sockaddr_in *from) {
    socklen_t from_len = sizeof *from;
    memset(from, 0, sizeof *from);
    return recvfrom(fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(from), &from_len);
}

// The drop count of the link socket's receive queue when last read.
// File-static: only this file reads it. A new load's socket starts at 0.
struct LinkDrops {
    int known;
    int fd;  // the socket it was read from
    uint32_t count;
};
LinkDrops s_drops = {0, -1, 0};

// Reads the datagrams the link socket's full receive queue dropped so far;
// returns how many since the last read (0 when it cannot tell).
uint32_t NewLinkSocketDrops() {
    uint32_t info[SK_MEMINFO_VARS];
    socklen_t length = sizeof info;
    if (getsockopt(g_link.linkSocket.fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 ||
        length <= SK_MEMINFO_DROPS * sizeof info[0])
        return 0;
    uint32_t count = info[SK_MEMINFO_DROPS];
    bool same = s_drops.known && s_drops.fd == g_link.linkSocket.fd;
    // First read of this socket: everything since it was made.
    uint32_t since = same ? count - s_drops.count : count;
    s_drops = LinkDrops{1, g_link.linkSocket.fd, count};
    return since;
}

// Takes the link socket's queued errors (IP_RECVERR). A datagram that came
// back as "connection refused" (ICMP port unreachable: on loopback at once)
// went to a port where nothing receives: the entries there are looked at.
// Returns 1 when one of them was sent to `awaitedPort`: that exchange will
// get no answer.
int TakeLinkErrors(int awaitedPort) {
    int awaitedRefused = 0;
    for (int i = 0; i < LINK_ERRORS_MAX; i++) {
        uint8_t bytes[1];
        sockaddr_in to;
        memset(&to, 0, sizeof to);
        alignas(cmsghdr) char control[256];
        iovec io{bytes, sizeof bytes};
        msghdr message;
        memset(&message, 0, sizeof message);
        message.msg_name = &to;  // where the refused datagram went
        message.msg_namelen = sizeof to;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(g_link.linkSocket.fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
            sock_extended_err error;
            memcpy(&error, CMSG_DATA(c), sizeof error);
            if (error.ee_origin != SO_EE_ORIGIN_ICMP || error.ee_errno != ECONNREFUSED) continue;
            int port = ntohs(to.sin_port);
            if (port == awaitedPort) awaitedRefused = 1;
            SubagentPortRefused(port);
        }
    }
    return awaitedRefused;
}

// The incoming dispatch, with the time of an unasked REGISTER or DISCONNECT
// kept apart.
int Dispatch(const uint8_t *bytes, ssize_t n, const sockaddr_in *from, LinkWait *wait) {
    if (n <= 0 || (bytes[0] != REGISTER && bytes[0] != DISCONNECT)) return DispatchDatagram(bytes, n, from, wait);
    int64_t start = MonotonicUs();
    int result = DispatchDatagram(bytes, n, from, wait);
    s_unaskedUs += MonotonicUs() - start;
    return result;
}

// Takes in what is already queued (a late RESPONSE to an earlier question,
// a REGISTER, a refusal) so that the wait after the send sees only newer
// datagrams. Nothing waits yet, so a RESPONSE among them is no answer.
// Other errors end it quietly: the wait reports a socket that cannot receive.
// Returns how many datagrams it took in.
int DrainQueued() {
    int taken = 0;
    for (int i = 0; i < LINK_DRAIN_MAX; i++, taken++) {
        uint8_t buffer[LINK_NOTIFY_RECEIVE_BYTES];
        sockaddr_in from;
        ssize_t n = ReceiveOne(g_link.linkSocket.fd, buffer, sizeof buffer, &from);
        if (n < 0 && errno == ECONNREFUSED) {
            TakeLinkErrors(-1);
            continue;
        }
        if (n < 0) return taken;
        Dispatch(buffer, n, &from, nullptr);
    }
    return taken;
}

// A question whose answer the link socket's full queue may have dropped is
// asked once more (reads only: a write phase must not reach a subagent
// twice). Checked every this many unasked datagrams taken in while waiting.
constexpr int DROP_CHECK_EVERY = 16;

// The datagram a wait may send again when its answer was dropped.
struct ReAsk {
    const void *bytes;
    size_t length;
    int allowed;  // a read not yet asked again
    int asked;    // it was asked again: its subagent may answer twice
};
// How long an exchange that asked again waits, after its answer, for the
// second answer, so that it cannot be taken for the next question's.
constexpr int REASK_TAIL_MS = 5;

// Whether every slot of `bytes` is a read: asking it twice changes nothing.
int OnlyReads(const void *bytes, size_t length) {
    if (length == 0 || length % sizeof(LinkMessage) != 0) return 0;
    for (size_t at = 0; at < length; at += sizeof(LinkMessage)) {
        LinkMessage slot;
        memcpy(&slot, static_cast<const uint8_t *>(bytes) + at, sizeof slot);
        if (slot.operation != OP_GET && slot.operation != OP_GETNEXT && slot.operation != OP_GETNEXT_RUN) return 0;
    }
    return 1;
}

int SendDatagram(const void *bytes, size_t length, const sockaddr_in *to);

// What ended a wait.
enum WaitEnd {
    WAIT_ANSWERED,  // the RESPONSE from the asked port
    WAIT_SPENT,     // the allowance ran out (hold-off started) or the socket failed
    WAIT_GONE,      // the asked port refused the REQUEST, or its entries went: no answer will come
};

// The awaited port refused, or every entry that listened there was found
// gone while waiting.
bool AskedPortGone(int port, uint32_t goneBefore, int refused) {
    return refused || (goneBefore != GoneSubagentRemovals() && FindSubagentOnPort(port) == nullptr);
}

// Waits up to `allowanceMs` for the RESPONSE from `wait->to`, dispatching
// everything that arrives meanwhile; the time unasked datagrams take
// lengthens the wait by as much (they are not the request's).
WaitEnd AwaitResponse(LinkWait *wait, int64_t allowanceMs, ReAsk *again) {
    const sockaddr_in *to = &wait->to;
    const int port = ntohs(to->sin_port);
    const uint32_t goneBefore = GoneSubagentRemovals();
    // Drops counted while this wait went on, and unasked datagrams since the
    // last look at the count.
    uint32_t droppedMeanwhile = 0;
    int sinceDropCheck = 0;
    int64_t deadlineUs = MonotonicUs() + allowanceMs * 1000;
    // Room for the longest answer the wait can take: one slot, or a batch.
    uint8_t buffer[LINK_BATCH_BYTES_MAX];
    // A notification may arrive meanwhile, and must come whole.
    static_assert(sizeof buffer >= LINK_NOTIFY_RECEIVE_BYTES, "a batch's room holds a notification");
    size_t room = wait->capacity > 1 ? sizeof buffer : LINK_NOTIFY_RECEIVE_BYTES;
    sockaddr_in from;
    for (int64_t spinUntil = MonotonicUs() + LINK_BUSY_POLL_US; MonotonicUs() < spinUntil;) {
        ssize_t n = ReceiveOne(g_link.linkSocket.fd, buffer, room, &from);
        if (n >= 0) {
            if (Dispatch(buffer, n, &from, wait) == RESPONSE) return WAIT_ANSWERED;
            if (AskedPortGone(port, goneBefore, 0)) return WAIT_GONE;
        } else if (errno == ECONNREFUSED) {
            if (AskedPortGone(port, goneBefore, TakeLinkErrors(port))) return WAIT_GONE;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            break;  // the wait below reports a socket that cannot receive
        }
    }
    for (;;) {
        // Lengthened at most by a wait's own bound, whatever unasked datagrams cost.
        const int64_t most = static_cast<int64_t>(LinkWaitMs()) * 1000;
        int64_t unasked = s_unaskedUs < most ? s_unaskedUs : most;
        int64_t remaining = (deadlineUs + unasked - MonotonicUs() + 999) / 1000;
        if (remaining <= 0) break;
        pollfd p{g_link.linkSocket.fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(remaining));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            int error = errno;
            snmp_log(LOG_ERR, "zubX: poll() failed: %s (errno=%d)\n", strerror(error), error);
            return WAIT_SPENT;
        }
        if (ready == 0) break;
        if (p.revents & POLLNVAL) {
            snmp_log(LOG_ERR, "zubX: recvfrom() failed; errno = %d\n", EBADF);
            return WAIT_SPENT;
        }
        // The receive below also clears a refusal the full error queue could
        // not hold, which would keep the socket ready for poll.
        if ((p.revents & POLLERR) && AskedPortGone(port, goneBefore, TakeLinkErrors(port))) return WAIT_GONE;

        ssize_t n = ReceiveOne(g_link.linkSocket.fd, buffer, room, &from);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n < 0 && errno == ECONNREFUSED) {
            if (AskedPortGone(port, goneBefore, TakeLinkErrors(port))) return WAIT_GONE;
            continue;
        }
        if (n < 0) {
            snmp_log(LOG_ERR, "zubX: recvfrom() failed; errno = %d\n", errno);
            return WAIT_SPENT;
        }
        // Only the asked port's RESPONSE ends the exchange; anything else
        // gets its normal handling and the wait goes on for the rest of the
        // allowance.
        if (Dispatch(buffer, n, &from, wait) == RESPONSE) return WAIT_ANSWERED;
        if (AskedPortGone(port, goneBefore, 0)) return WAIT_GONE;
        // A flood keeps the queue full: the answer may have been among what
        // the kernel dropped, and waiting on would only run out the bound.
        if (again->allowed && ++sinceDropCheck >= DROP_CHECK_EVERY) {
            sinceDropCheck = 0;
            uint32_t dropped = NewLinkSocketDrops();
            droppedMeanwhile += dropped;
            if (dropped > 0 && SubagentSocketHeld(port) && SendDatagram(again->bytes, again->length, to)) {
                again->allowed = 0;
                again->asked = 1;
                if (DebugOn(DBG_PEER))
                    TracePrintf("asked port %d again: the link socket dropped %u datagrams\n", port, dropped);
            }
        }
    }
    // A flood that filled the link socket's queue may have dropped the
    // answer: the silence is not the subagent's, and holding it off would
    // fail every request to it for the hold-off's length.
    // (Read only here and after a drain that found datagrams queued, so a
    // quiet socket costs nothing.)
    uint32_t dropped = droppedMeanwhile + NewLinkSocketDrops();
    if (dropped > 0) {
        PeerLog(PEER_LOG_FLOODED_WAIT, LOG_NOTICE,
                "zubX: no answer from port %d while the link socket dropped %u datagrams; not held off\n", port,
                dropped);
        return WAIT_SPENT;
    }
    // The subagent that used up the request's budget is held off as well:
    // the next request would otherwise spend its budget on it again.
    StartHoldoff(port, FindSubagentOnPort(port), allowanceMs < LinkWaitMs());
    return WAIT_SPENT;
}

// After an answer to a question asked twice: takes in the second answer
// from the same port (dropped here) and handles whatever else comes, for
// REASK_TAIL_MS at most. A second answer later than that meets the next
// question's checks like any late answer.
void AbsorbSecondAnswer(const sockaddr_in *to) {
    LinkMessage scratch[LINK_BATCH_MAX];
    LinkWait tail{*to, scratch, LINK_BATCH_MAX, 0};
    uint8_t buffer[LINK_BATCH_BYTES_MAX];
    const int64_t untilUs = MonotonicUs() + REASK_TAIL_MS * 1000;
    for (int64_t now = MonotonicUs(); now < untilUs; now = MonotonicUs()) {
        pollfd p{g_link.linkSocket.fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>((untilUs - now + 999) / 1000)) <= 0) return;
        sockaddr_in from;
        ssize_t n = ReceiveOne(g_link.linkSocket.fd, buffer, sizeof buffer, &from);
        if (n < 0 && errno == ECONNREFUSED) {
            TakeLinkErrors(-1);
            continue;
        }
        if (n < 0) return;
        if (Dispatch(buffer, n, &from, &tail) == RESPONSE) return;
    }
}

int SendDatagram(const void *bytes, size_t length, const sockaddr_in *to) {
    for (int attempt = 0; attempt < SEND_ATTEMPTS; attempt++) {
        if (sendto(g_link.linkSocket.fd, bytes, length, 0, reinterpret_cast<const sockaddr *>(to), sizeof *to) ==
            static_cast<ssize_t>(length))
            return 1;
        // An earlier datagram's refusal, reported by this send instead: it
        // is taken in, and this one is sent again.
        if (errno == ECONNREFUSED) {
            TakeLinkErrors(-1);
            continue;
        }
        snmp_log(LOG_ERR, "zubX: SendCommand failed: command=%d, sin_port=%d\n",
                 static_cast<const uint8_t *>(bytes)[0], ntohs(to->sin_port));
    }
    return 0;
}


LinkResult WaitedExchange(const LinkPduKey *budget, const void *request, size_t request_bytes, LinkWait *wait) {
    // Drops before this wait are no sign about it: a socket that had
    // datagrams waiting has its count read now.
    if (DrainQueued() > 0) NewLinkSocketDrops();
    wait->slots[0].command = 0;
    wait->received = 0;
    // A subagent that just let an exchange run to the bound is not
    // waited on again until it registers again or the hold-off ends.
    if (HoldoffActive(ntohs(wait->to.sin_port))) return LINK_HELD_OFF;
    // What the request's earlier exchanges left; the drain just now is
    // charged with this exchange.
    int64_t allowance = PduBudgetLeftMs(budget, ntohs(wait->to.sin_port));
    if (allowance > LinkWaitMs()) allowance = LinkWaitMs();
    // The request has had all the waiting it may have: no object for the
    // rest of it, and nothing sent that no one would wait for.
    if (allowance <= 0) return LINK_NO_ANSWER;
    // Only the socket that registered is asked (one exact lookup, and only
    // where a socket was noted); a port found held by another is no
    // subagent's any more, and its entries are gone.
    if (!SubagentSocketHeld(ntohs(wait->to.sin_port))) return LINK_NO_ANSWER;
    if (!SendDatagram(request, request_bytes, &wait->to)) return LINK_NO_ANSWER;
    CountRequestSent(ntohs(wait->to.sin_port), request, request_bytes);
    // A read may be asked again, once, when the queue drops datagrams while
    // it waits (a count left from before this wait may make it ask once for
    // nothing: a read asked twice changes nothing).
    ReAsk again{request, request_bytes, OnlyReads(request, request_bytes), 0};
    if (AwaitResponse(wait, allowance, &again) != WAIT_ANSWERED) return LINK_NO_ANSWER;
    if (again.asked) AbsorbSecondAnswer(&wait->to);
    return IsEmptyAnswer(wait->slots[0]) ? LINK_EMPTY : LINK_ANSWERED;
}

}  // namespace

LinkResult ExchangeDatagram(const LinkPduKey *budget, const void *request, size_t request_bytes, int32_t port,
                            LinkMessage *slots, uint32_t capacity, uint32_t *received) {
    LinkWait wait{SubagentAddress(port), slots, capacity < 1 ? 1u : capacity, 0};
    s_unaskedUs = 0;
    int64_t start = MonotonicUs();
    LinkResult result = WaitedExchange(budget, request, request_bytes, &wait);
    int64_t askedUs = MonotonicUs() - start - s_unaskedUs;
    ChargePduExchange(budget, port, askedUs > 0 ? askedUs / 1000 : 0);
    CountExchangeEnd(port, result == LINK_ANSWERED, result == LINK_EMPTY, askedUs);
    if (received) *received = wait.received;
    return result;
}

LinkResult ExchangeRequest(const LinkPduKey *budget, const LinkMessage *request, LinkMessage *answer) {
    return ExchangeDatagram(budget, request, sizeof *request, request->port, answer, 1, nullptr);
}

int SendCommand(const LinkMessage *msg) {
    // A clean-up phase sent without a wait carries the SET's value too.
    if (msg->command == REQUEST && !SubagentSocketHeld(msg->port)) return 0;
    sockaddr_in to = SubagentAddress(msg->port);
    return SendDatagram(msg, sizeof *msg, &to);
}

void ReceiveUDPRequests(int fd, void *) {
    uint8_t buffer[LINK_NOTIFY_RECEIVE_BYTES];  // a notification comes whole
    sockaddr_in from;
    // Several datagrams per wake-up, up to a bound: one per pass of snmpd's
    // select loop drains a flood slower than one sender fills the queue, and
    // a full queue drops the answers of the next exchange. The bound keeps
    // snmpd's other sockets served meanwhile.
    for (int taken = 0; taken < LINK_CALLBACK_MAX; taken++) {
        // Never blocks: a spurious wake-up must not stall snmpd's only thread.
        // Nothing to take is no failure: a waiting exchange may have taken in
        // the datagram that made the socket readable.
        ssize_t n = ReceiveOne(fd, buffer, sizeof buffer, &from);
        // A refusal queued on the socket makes it readable too (and is
        // reported by the receive in its place).
        if (n < 0 && errno == ECONNREFUSED) {
            TakeLinkErrors(-1);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (taken == 0) TakeLinkErrors(-1);
            return;
        }
        if (n < 0) {
            snmp_log(LOG_ERR, "zubX: recvfrom() failed; errno = %d\n", errno);
            return;
        }
        DispatchDatagram(buffer, n, &from);
    }
}
