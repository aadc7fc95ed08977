// The waited exchange: the drain before the send, the bounded wait for the
// asked port's RESPONSE, and the select-loop callback for datagrams that
// arrive unasked.
#include "link/dispatch.h"
#include "link/exchange.h"
#include "link/subagent_counters.h"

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
#include "protocol/link_codec.h"
#include "protocol/link_notify.h"
#include "link/pdu_budget.h"
#include "link/subagent_address.h"
#include "link/subagent_socket.h"
#include "link/subagent_table.h"
#include "trace/debug_trace.h"
#include "trace/peer_log.h"

namespace {

// Time spent on REGISTER and DISCONNECT datagrams (their sender lookups)
// taken in while an exchange waits: no request asked for them, so it is not
// charged to the request's budget. File-static: only this file keeps it, and
// it is set back at the start of every exchange.
int64_t s_unaskedUs = 0;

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
        uint8_t buffer[LINK_RECEIVE_BYTES];
        sockaddr_in from;
        ssize_t n = ReceiveLinkDatagram(g_link.linkSocket.fd, buffer, sizeof buffer, &from);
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

// Takes the answer without sleeping, for LINK_BUSY_POLL_US: a local
// subagent's answer mostly comes within it, which spares snmpd a sleep and
// a wake-up. WAIT_SPENT: not yet (or the socket cannot receive, which the
// caller's wait reports).
WaitEnd SpinForResponse(LinkWait *wait, uint32_t goneBefore) {
    const int port = ntohs(wait->to.sin_port);
    uint8_t buffer[LINK_RECEIVE_BYTES];
    sockaddr_in from;
    for (int64_t spinUntil = MonotonicUs() + LINK_BUSY_POLL_US; MonotonicUs() < spinUntil;) {
        ssize_t n = ReceiveLinkDatagram(g_link.linkSocket.fd, buffer, sizeof buffer, &from);
        if (n >= 0) {
            if (Dispatch(buffer, n, &from, wait) == RESPONSE) return WAIT_ANSWERED;
            if (AskedPortGone(port, goneBefore, 0)) return WAIT_GONE;
        } else if (errno == ECONNREFUSED) {
            if (AskedPortGone(port, goneBefore, TakeLinkErrors(port))) return WAIT_GONE;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
    }
    return WAIT_SPENT;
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
    uint8_t buffer[LINK_RECEIVE_BYTES];
    sockaddr_in from;
    WaitEnd spun = SpinForResponse(wait, goneBefore);
    if (spun != WAIT_SPENT) return spun;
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
        if (Dispatch(buffer, n, &from, wait) == RESPONSE) return WAIT_ANSWERED;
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
        if (Dispatch(buffer, n, &from, &tail) == RESPONSE) return;
    }
}


// ---- delegated exchanges ------------------------------------------------

// The one alarm of the link's timer, and when it is due; 0: none.
struct LinkTimer {
    unsigned int alarm;
    int64_t dueUs;
};
// File-static: only this file arms it. Unregistered at unload.
LinkTimer s_timer = {0, 0};
// What the relays run when delegated exchanges ended: set at load.
void (*s_completion)() = nullptr;
// 1 from the unload on: nothing may arm the timer any more (its callback
// would outlive the object). Cleared when a load sets the completion.
int s_timerWithdrawn = 0;

void OnLinkTimer(unsigned int, void *);

// When the relays asked to be called even if nothing ended (WakeRelaysAt);
// 0: not asked.
int64_t s_wakeUs = 0;

// Arms the timer for the earliest of: at once when ended exchanges wait for
// their requests to be completed, else the earliest deadline or wake-up.
void ArmLinkTimer(int now) {
    if (s_timerWithdrawn) return;
    int64_t due = now ? MonotonicUs() : EarliestInflightDeadlineUs();
    if (s_wakeUs != 0 && (due == 0 || s_wakeUs < due)) due = s_wakeUs;
    if (due == 0) return;
    if (s_timer.alarm != 0 && s_timer.dueUs <= due) return;
    if (s_timer.alarm != 0) snmp_alarm_unregister(s_timer.alarm);
    int64_t in = due - MonotonicUs();
    if (in < 0) in = 0;
    timeval t{static_cast<time_t>(in / 1000000), static_cast<suseconds_t>(in % 1000000)};
    s_timer.alarm = snmp_alarm_register_hr(t, 0, OnLinkTimer, nullptr);
    s_timer.dueUs = s_timer.alarm != 0 ? due : 0;
}

// The waits of one port end as a held-off port's do: nothing is sent.
bool HeldOff(int32_t port) { return HoldoffActive(port) != 0; }

// Sends a queued or new record's question, with the checks a waited
// exchange makes first; ends it at once when it may not go out. Returns 1
// when sent.
int SendInflight(InflightExchange *record) {
    const int32_t port = record->port;
    if (HeldOff(port) && !record->cleanUp) {
        EndInflight(record, LINK_HELD_OFF, nullptr);
        return 0;
    }
    int64_t allowance = PduBudgetLeftMs(record->hasKey ? &record->key : nullptr, port);
    if (allowance > LinkWaitMs()) allowance = LinkWaitMs();
    sockaddr_in to = SubagentAddress(port);
    size_t length = 0;
    const void *question = InflightQuestion(record, &length);
    if (allowance <= 0 || !SubagentSocketHeld(port) || !SendLinkDatagram(question, length, &to)) {
        EndInflight(record, LINK_NO_ANSWER, nullptr);
        return 0;
    }
    CountRequestSent(port, question, length);
    record->state = INFLIGHT_SENT;
    record->allowanceMs = allowance;
    record->goneBefore = GoneSubagentRemovals();
    record->sentUs = MonotonicUs();
    record->deadlineUs = record->sentUs + allowance * 1000;
    if (DebugOn(DBG_REQUESTS)) TracePrintf("delegated exchange %u to port %d\n", record->id, port);
    return 1;
}

// A sent record whose wait ran out: the subagent is held off, as after a
// waited exchange that ran to its bound.
void ExpireInflight(InflightExchange *record) {
    if (record->cleanUp) {
        EndInflight(record, LINK_NO_ANSWER, nullptr);
        return;
    }
    uint32_t dropped = NewLinkSocketDrops();
    if (dropped > 0)
        PeerLog(PEER_LOG_FLOODED_WAIT, LOG_NOTICE,
                "zubX: no answer from %s while the link socket dropped %u datagrams; not held off\n",
                LabelPortSubagent(record->port).text, dropped);
    else
        StartHoldoff(record->port, FindSubagentOnPort(record->port), record->allowanceMs < LinkWaitMs());
    EndInflight(record, LINK_NO_ANSWER, nullptr);
}

// Ends what is due, sends what may go next, and has the relays complete
// what ended. Runs from snmpd's loop only (never inside a handler).
void PumpInflight() {
    const int64_t now = MonotonicUs();
    for (int i = 0; i < LINK_INFLIGHT_MAX; i++) {
        InflightExchange *r = InflightAt(i);
        // Entries found gone meanwhile: no answer will come.
        if (r->state == INFLIGHT_SENT && r->goneBefore != GoneSubagentRemovals() &&
            FindSubagentOnPort(r->port) == nullptr) {
            EndInflight(r, LINK_NO_ANSWER, nullptr);
            continue;
        }
        if ((r->state != INFLIGHT_SENT && r->state != INFLIGHT_QUEUED) || r->deadlineUs > now) continue;
        if (r->state == INFLIGHT_SENT)
            ExpireInflight(r);
        else
            EndInflight(r, LINK_NO_ANSWER, nullptr);
    }
    // The next question of each port whose exchange ended, in order; one
    // that may not go out ends, and the one after it is tried.
    for (int i = 0; i < LINK_INFLIGHT_MAX; i++) {
        const InflightExchange *r = InflightAt(i);
        if (r->state != INFLIGHT_QUEUED || SentOnPort(r->port) != nullptr) continue;
        const int32_t port = r->port;
        for (int tries = 0; tries <= LINK_QUEUE_PER_PORT; tries++) {
            InflightExchange *next = FirstQueuedOnPort(port);
            if (!next || SendInflight(next)) break;
        }
    }
    ReleaseAheadRecords(now);
    const bool woken = s_wakeUs != 0 && s_wakeUs <= MonotonicUs();
    if (woken) s_wakeUs = 0;
    if ((TakeInflightEnded() || woken) && s_completion) s_completion();
}

void OnLinkTimer(unsigned int, void *) {
    s_timer = LinkTimer{0, 0};
    PumpInflight();
    // Records ended by the completions' own exchanges are completed next.
    ArmLinkTimer(InflightEndedWaiting());
}

// A waited exchange to `port` first lets the delegated one there end: two
// unanswered questions to a base-format subagent cannot be told apart.
// Bounded by that exchange's deadline.
void SettleInflight(int32_t port) {
    InflightExchange *sent = SentOnPort(port);
    if (!sent) return;
    const uint32_t id = sent->id;
    uint8_t buffer[LINK_RECEIVE_BYTES];
    for (;;) {
        InflightExchange *r = FindInflight(id);
        if (!r || r->state != INFLIGHT_SENT) break;
        int64_t remaining = (r->deadlineUs - MonotonicUs() + 999) / 1000;
        if (remaining <= 0) {
            ExpireInflight(r);
            break;
        }
        pollfd p{g_link.linkSocket.fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(remaining));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        sockaddr_in from;
        ssize_t n = ReceiveLinkDatagram(g_link.linkSocket.fd, buffer, sizeof buffer, &from);
        if (n < 0 && errno == ECONNREFUSED) {
            TakeLinkErrors(-1);
            if (FindSubagentOnPort(port) == nullptr) {
                EndInflight(r, LINK_NO_ANSWER, nullptr);
                break;
            }
            continue;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            break;
        }
        Dispatch(buffer, n, &from, nullptr);
    }
    // The requests that waited on it are completed from snmpd's loop.
    ArmLinkTimer(1);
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
    s_unaskedUs = 0;
    int64_t start = MonotonicUs();
    LinkResult result = WaitedExchange(budget, request, request_bytes, &wait);
    int64_t askedUs = MonotonicUs() - start - s_unaskedUs;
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

namespace {

// The outcome of an ended record, into the caller's room: its first answer,
// and for several slots every slot that came (at most `capacity`).
LinkResult TakeOutcome(const InflightExchange *record, LinkMessage *answers, uint32_t capacity, uint32_t *received) {
    answers[0] = record->answer;
    uint32_t got = record->result == LINK_ANSWERED || record->result == LINK_EMPTY ? 1 : 0;
    if (record->slots && got) {
        got = record->slots->received < capacity ? record->slots->received : capacity;
        memcpy(answers, record->slots->answers, got * sizeof answers[0]);
    }
    if (received) *received = got;
    return static_cast<LinkResult>(record->result);
}

// StartExchange and StartSlotsExchange: `count` request slots, an answer of
// up to `capacity` slots; one and one make a record of one slot.
LinkResult StartDelegable(const LinkPduKey *budget, const LinkMessage *requests, uint32_t count, uint32_t capacity,
                          LinkMessage *answers, uint32_t *received, uint32_t *pending) {
    const bool several = count > 1 || capacity > 1;
    const int32_t port = requests[0].port;
    *pending = 0;
    answers[0].command = 0;
    if (received) *received = 0;
    // The same question already asked: its outcome, or a place among those
    // waiting for it. A write phase is asked each time it is relayed.
    InflightExchange *same = nullptr;
    if (OnlyReads(requests, count * sizeof requests[0]))
        same = several ? FindInflightSlots(requests, count, capacity) : FindInflightQuestion(&requests[0], budget);
    if (same) {
        if (same->state == INFLIGHT_DONE) return TakeOutcome(same, answers, capacity, received);
        same->waiters++;
        *pending = same->id;
        return LINK_PENDING;
    }
    const bool queue = SentOnPort(port) != nullptr;
    InflightExchange *record = several ? NewInflightSlots(INFLIGHT_QUEUED, requests, count, capacity)
                                       : NewInflight(INFLIGHT_QUEUED, &requests[0]);
    // No room: asked in line (once the unanswered one ended).
    if (!record) return ExchangeDatagram(budget, requests, count * sizeof requests[0], port, answers, capacity, received);
    if (budget) record->hasKey = 1, record->key = *budget;
    // The subagent has a question unanswered: this one waits its turn.
    if (queue) {
        record->deadlineUs = MonotonicUs() + static_cast<int64_t>(LinkWaitMs()) * 1000;
        *pending = record->id;
        ArmLinkTimer(0);
        return LINK_PENDING;
    }
    if (DrainQueued() > 0) NewLinkSocketDrops();
    // Ended at once (held off, spent, not held, not sent): its result now.
    if (!SendInflight(record)) {
        LinkResult result = static_cast<LinkResult>(record->result);
        ReleaseInflightWaiter(record->id);
        return result;
    }
    const uint32_t id = record->id;
    // The short inline wait: most answers come within it.
    LinkWait wait{SubagentAddress(port), answers, capacity, 0};
    WaitEnd spun = SpinForResponse(&wait, record->goneBefore);
    // Others' answers taken meanwhile: their requests are completed next.
    if (InflightEndedWaiting()) ArmLinkTimer(1);
    record = FindInflight(id);
    if (spun == WAIT_ANSWERED || spun == WAIT_GONE) {
        if (record) {
            // Its one waiter is this call: ended and released at once, with
            // nothing for the relays to complete.
            record->waiters--;
            EndInflight(record, spun == WAIT_ANSWERED ? LINK_ANSWERED : LINK_NO_ANSWER,
                        spun == WAIT_ANSWERED ? &answers[0] : nullptr);
        }
        if (spun == WAIT_GONE) return LINK_NO_ANSWER;
        if (received) *received = wait.received;
        return IsEmptyAnswer(answers[0]) ? LINK_EMPTY : LINK_ANSWERED;
    }
    if (!record || record->state != INFLIGHT_SENT) {
        // Ended while spinning (its answer taken by the dispatch).
        LinkResult result = record ? TakeOutcome(record, answers, capacity, received) : LINK_NO_ANSWER;
        ReleaseInflightWaiter(id);
        return result;
    }
    *pending = id;
    ArmLinkTimer(0);
    return LINK_PENDING;
}

}  // namespace

LinkResult StartExchange(const LinkPduKey *budget, const LinkMessage *request, LinkMessage *answer,
                         uint32_t *pending) {
    return StartDelegable(budget, request, 1, 1, answer, nullptr, pending);
}

LinkResult StartSlotsExchange(const LinkPduKey *budget, const LinkMessage *requests, uint32_t count,
                              LinkMessage *answers, uint32_t capacity, uint32_t *received, uint32_t *pending) {
    return StartDelegable(budget, requests, count, capacity < 1 ? 1 : capacity, answers, received, pending);
}

int StartAheadExchange(const LinkPduKey *budget, const LinkMessage *request) {
    // Asked already, or its subagent busy or held off: nothing more.
    if (FindInflightQuestion(request, budget) || SentOnPort(request->port) || HeldOff(request->port)) return 0;
    InflightExchange *record = NewInflight(INFLIGHT_QUEUED, request);
    if (!record) return 0;
    if (budget) record->hasKey = 1, record->key = *budget;
    // Its one waiter is the asking: the record lives on once it ended, until
    // its release, for the request's own question to take it.
    record->ahead = 1;
    if (!SendInflight(record)) {
        record->ahead = 0;
        ReleaseInflightWaiter(record->id);
        return 0;
    }
    ArmLinkTimer(0);
    return 1;
}

void WakeRelaysAt(int64_t us) {
    if (s_wakeUs == 0 || us < s_wakeUs) s_wakeUs = us;
    ArmLinkTimer(0);
}

int SendCleanUp(const LinkMessage *msg) {
    // No room, or unloading (no timer to end it): sent at once, as before
    // delegation.
    InflightExchange *record = s_timerWithdrawn ? nullptr : NewInflight(INFLIGHT_QUEUED, msg);
    if (!record) return SendCommand(msg);
    record->waiters = 0;
    record->cleanUp = 1;
    record->deadlineUs = MonotonicUs() + static_cast<int64_t>(LinkWaitMs()) * 1000;
    int sent = 1;
    if (SentOnPort(msg->port) == nullptr) sent = SendInflight(record);
    ArmLinkTimer(0);
    return sent;
}

void SetDelegatedCompletion(void (*complete)()) {
    s_completion = complete;
    s_timerWithdrawn = 0;
}

void StopDelegatedExchanges() {
    if (s_timer.alarm != 0) snmp_alarm_unregister(s_timer.alarm);
    s_timer = LinkTimer{0, 0};
    for (int i = 0; i < LINK_INFLIGHT_MAX; i++) {
        InflightExchange *r = InflightAt(i);
        if (r->state == INFLIGHT_SENT || r->state == INFLIGHT_QUEUED) EndInflight(r, LINK_NO_ANSWER, nullptr);
    }
    s_completion = nullptr;
    s_timerWithdrawn = 1;
    s_wakeUs = 0;
}

int SendCommand(const LinkMessage *msg) {
    // A clean-up phase sent without a wait carries the SET's value too.
    if (msg->command == REQUEST && !SubagentSocketHeld(msg->port)) return 0;
    sockaddr_in to = SubagentAddress(msg->port);
    return SendLinkDatagram(msg, sizeof *msg, &to);
}

void ReceiveUDPRequests(int fd, void *) {
    uint8_t buffer[LINK_RECEIVE_BYTES];
    sockaddr_in from;
    const uint32_t goneBefore = GoneSubagentRemovals();
    // Several datagrams per wake-up, up to a bound: one per pass of snmpd's
    // select loop drains a flood slower than one sender fills the queue, and
    // a full queue drops the answers of the next exchange. The bound keeps
    // snmpd's other sockets served meanwhile.
    for (int taken = 0; taken < LINK_CALLBACK_MAX; taken++) {
        // Never blocks: a spurious wake-up must not stall snmpd's only thread.
        // Nothing to take is no failure: a waiting exchange may have taken in
        // the datagram that made the socket readable.
        ssize_t n = ReceiveLinkDatagram(fd, buffer, sizeof buffer, &from);
        // A refusal queued on the socket makes it readable too (and is
        // reported by the receive in its place).
        if (n < 0 && errno == ECONNREFUSED) {
            TakeLinkErrors(-1);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (taken == 0) TakeLinkErrors(-1);
            break;
        }
        if (n < 0) {
            snmp_log(LOG_ERR, "zubX: recvfrom() failed; errno = %d\n", errno);
            break;
        }
        DispatchDatagram(buffer, n, &from);
    }
    // An answer to a delegated exchange: its requests are completed from
    // the timer, which snmpd runs next in the same pass of its loop.
    // A refusal that ended a delegated exchange's entries ends it at once too.
    if (InflightEndedWaiting() || (InflightPending() && GoneSubagentRemovals() != goneBefore)) ArmLinkTimer(1);
}
