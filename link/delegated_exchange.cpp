// The delegated exchange: a question snmpd need not wait for, sent (or
// queued behind its subagent's unanswered one, or joined to the same
// question out already) and taken in line only for the short spin.
#include "link/delegated_exchange.h"

#include <cstring>

#include "common/monotonic_clock.h"
#include "link/exchange.h"
#include "link/holdoff.h"
#include "link/inflight.h"
#include "link/link_io.h"
#include "link/link_receive.h"
#include "link/link_timer.h"
#include "link/subagent_address.h"
#include "protocol/link_codec.h"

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
        // An empty answer counts as one in the subagent's counters, as a
        // waited exchange's does.
        LinkResult result = LINK_NO_ANSWER;
        if (spun == WAIT_ANSWERED) result = IsEmptyAnswer(answers[0]) ? LINK_EMPTY : LINK_ANSWERED;
        if (record) {
            // Its one waiter is this call: ended and released at once, with
            // nothing for the relays to complete.
            record->waiters--;
            EndInflight(record, result, spun == WAIT_ANSWERED ? &answers[0] : nullptr);
        }
        if (received && spun == WAIT_ANSWERED) *received = wait.received;
        return result;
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
    if (FindInflightQuestion(request, budget) || SentOnPort(request->port) || HoldoffActive(request->port)) return 0;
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

int SendCleanUp(const LinkMessage *msg) {
    // No room, or unloading (no timer to end it): sent at once, as before
    // delegation.
    InflightExchange *record = LinkTimerWithdrawn() ? nullptr : NewInflight(INFLIGHT_QUEUED, msg);
    if (!record) return SendCommand(msg);
    record->waiters = 0;
    record->cleanUp = 1;
    record->deadlineUs = MonotonicUs() + static_cast<int64_t>(LinkWaitMs()) * 1000;
    int sent = 1;
    if (SentOnPort(msg->port) == nullptr) sent = SendInflight(record);
    ArmLinkTimer(0);
    return sent;
}

