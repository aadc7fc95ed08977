// The waited exchange: the drain before the send and the bounded wait for
// the asked port's RESPONSE, while everything else that arrives gets its
// normal handling.
#include "link/exchange.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/monotonic_clock.h"
#include "link/holdoff.h"
#include "link/inflight.h"
#include "link/link_io.h"
#include "link/link_receive.h"
#include "link/link_timer.h"
#include "link/pdu_budget.h"
#include "link/subagent_address.h"
#include "link/subagent_counters.h"
#include "link/subagent_socket.h"
#include "link/subagent_table.h"
#include "protocol/link_codec.h"
#include "trace/debug_trace.h"
#include "trace/peer_log.h"

namespace {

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
    uint8_t buffer[LINK_RECEIVE_BYTES];
    sockaddr_in from;
    WaitEnd spun = SpinForResponse(wait, goneBefore);
    if (spun != WAIT_SPENT) return spun;
    for (;;) {
        // Lengthened at most by a wait's own bound, whatever unasked datagrams cost.
        const int64_t most = static_cast<int64_t>(LinkWaitMs()) * 1000;
        int64_t unasked = UnaskedUs() < most ? UnaskedUs() : most;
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

        ssize_t n = ReceiveLinkDatagram(g_link.linkSocket.fd, buffer, sizeof buffer, &from);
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
        if (DispatchWhileWaiting(buffer, n, &from, wait) == RESPONSE) return WAIT_ANSWERED;
        if (AskedPortGone(port, goneBefore, 0)) return WAIT_GONE;
        // A flood keeps the queue full: the answer may have been among what
        // the kernel dropped, and waiting on would only run out the bound.
        if (again->allowed && ++sinceDropCheck >= DROP_CHECK_EVERY) {
            sinceDropCheck = 0;
            uint32_t dropped = NewLinkSocketDrops();
            droppedMeanwhile += dropped;
            if (dropped > 0 && SubagentSocketHeld(port) && SendLinkDatagram(again->bytes, again->length, to)) {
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
                "zubX: no answer from %s while the link socket dropped %u datagrams; not held off\n",
                LabelPortSubagent(port).text, dropped);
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
    uint8_t buffer[LINK_RECEIVE_BYTES];
    const int64_t untilUs = MonotonicUs() + REASK_TAIL_MS * 1000;
    for (int64_t now = MonotonicUs(); now < untilUs; now = MonotonicUs()) {
        pollfd p{g_link.linkSocket.fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>((untilUs - now + 999) / 1000)) <= 0) return;
        sockaddr_in from;
        ssize_t n = ReceiveLinkDatagram(g_link.linkSocket.fd, buffer, sizeof buffer, &from);
        if (n < 0 && errno == ECONNREFUSED) {
            TakeLinkErrors(-1);
            continue;
        }
        if (n < 0) return;
        if (DispatchWhileWaiting(buffer, n, &from, &tail) == RESPONSE) return;
    }
}

LinkResult WaitedExchange(const LinkPduKey *budget, const void *request, size_t request_bytes, LinkWait *wait) {
    SettleInflight(ntohs(wait->to.sin_port));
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
    if (!SendLinkDatagram(request, request_bytes, &wait->to)) return LINK_NO_ANSWER;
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
    ResetUnaskedUs();
    int64_t start = MonotonicUs();
    LinkResult result = WaitedExchange(budget, request, request_bytes, &wait);
    int64_t askedUs = MonotonicUs() - start - UnaskedUs();
    ChargePduExchange(budget, port, askedUs > 0 ? askedUs / 1000 : 0);
    CountExchangeEnd(port, result == LINK_ANSWERED, result == LINK_EMPTY, askedUs);
    if (received) *received = wait.received;
    // Delegated exchanges that this wait saw end are completed from snmpd's
    // loop next, not at their deadline.
    if (InflightEndedWaiting()) ArmLinkTimer(1);
    return result;
}

LinkResult ExchangeRequest(const LinkPduKey *budget, const LinkMessage *request, LinkMessage *answer) {
    return ExchangeDatagram(budget, request, sizeof *request, request->port, answer, 1, nullptr);
}

int SendCommand(const LinkMessage *msg) {
    // A clean-up phase sent without a wait carries the SET's value too.
    if (msg->command == REQUEST && !SubagentSocketHeld(msg->port)) return 0;
    sockaddr_in to = SubagentAddress(msg->port);
    return SendLinkDatagram(msg, sizeof *msg, &to);
}

