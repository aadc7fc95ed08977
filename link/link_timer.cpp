// The link's timer and the delegated exchanges it carries on.
#include "link/link_timer.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/monotonic_clock.h"
#include "link/holdoff.h"
#include "link/link_io.h"
#include "link/link_result.h"
#include "link/link_receive.h"
#include "link/pdu_budget.h"
#include "link/subagent_address.h"
#include "link/subagent_counters.h"
#include "link/subagent_socket.h"
#include "link/subagent_table.h"
#include "trace/debug_trace.h"
#include "trace/peer_log.h"

namespace {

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

// The waits of one port end as a held-off port's do: nothing is sent.
bool HeldOff(int32_t port) { return HoldoffActive(port) != 0; }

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

}  // namespace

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
        DispatchWhileWaiting(buffer, n, &from, nullptr);
    }
    // The requests that waited on it are completed from snmpd's loop.
    ArmLinkTimer(1);
}

void WakeRelaysAt(int64_t us) {
    if (s_wakeUs == 0 || us < s_wakeUs) s_wakeUs = us;
    ArmLinkTimer(0);
}

int LinkTimerWithdrawn() { return s_timerWithdrawn; }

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

