// Delegated exchanges over real loopback sockets: one question in flight per
// subagent, the queue behind it, the deadlines, and the clean-up phase that
// holds its subagent. snmpd's loop is played by the link socket's callback
// and run_alarms(), which runs the link's timer.
// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "link/delegated_exchange.h"
#include "link/holdoff.h"
#include "link/link_timer.h"
#include "link/inflight.h"
#include "link/wait_setting.h"
#include "tests/support/link_seam.h"
#include "tests/unit/link/link_test_support.h"

namespace {

int s_completions = 0;
void CountCompletion() { s_completions++; }

class InflightTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        ResetInflight();
        s_completions = 0;
        SetDelegatedCompletion(CountCompletion);
    }
    void TearDown() override {
        StopDelegatedExchanges();
        ResetInflight();
        SetLinkWaitMs(LINK_WAIT_MS);
        LinkTest::TearDown();
    }

    // One pass of snmpd's loop once the link socket is readable: the
    // callback, then the timers due.
    bool LoopPass(int timeout_ms = 2000) {
        if (!DeliverOne(timeout_ms)) return false;
        run_alarms();
        return true;
    }
    // Passes of the loop with nothing to receive, until `id` ended (its
    // deadline), bounded by `bound_ms`.
    bool RunTimersUntilEnded(uint32_t id, int bound_ms) {
        for (int waited = 0; waited < bound_ms; waited += 5) {
            run_alarms();
            const InflightExchange *x = FindInflight(id);
            if (!x || x->state == INFLIGHT_DONE) return true;
            poll(nullptr, 0, 5);
        }
        return false;
    }

    LinkResult Start(const LinkMessage &request, uint32_t *pending, const LinkPduKey *key = nullptr) {
        return StartExchange(key, &request, &answer_, pending);
    }
};

LinkMessage Write(uint16_t port, int32_t operation, uint32_t first_oid = 22) {
    LinkMessage msg = Request(port, first_oid);
    msg.operation = operation;
    return msg;
}

// The base format has no request id: a second question to a subagent that
// has one unanswered waits, unsent, and goes out when the first is
// answered; the first's answer is never taken for the second's.
TEST_F(InflightTest, ASubagentIsAskedOneQuestionAtATimeInOrder) {
    UdpPeer subagent;
    LinkMessage first = Request(subagent.port(), 22), second = Request(subagent.port(), 23);
    uint32_t a = 0, b = 0;
    ASSERT_EQ(Start(first, &a), LINK_PENDING);
    ASSERT_EQ(Start(second, &b), LINK_PENDING);
    EXPECT_EQ(FindInflight(b)->state, INFLIGHT_QUEUED);

    auto asked = subagent.ReceiveMessage(1000);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->oid[0], 22u);
    EXPECT_FALSE(subagent.Receive(50)) << "the second question went out before the first was answered";

    ASSERT_TRUE(subagent.SendTo(link_.port(), Response(22, 1)));
    ASSERT_TRUE(LoopPass());
    const InflightExchange *x = FindInflight(a);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->state, INFLIGHT_DONE);
    EXPECT_EQ(x->result, LINK_ANSWERED);
    EXPECT_EQ(x->answer.int_value, 1);
    EXPECT_GE(s_completions, 1);

    // The answer sent the next question, which takes its own answer.
    asked = subagent.ReceiveMessage(1000);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->oid[0], 23u);
    EXPECT_EQ(FindInflight(b)->state, INFLIGHT_SENT);
    ASSERT_TRUE(subagent.SendTo(link_.port(), Response(23, 2)));
    ASSERT_TRUE(LoopPass());
    EXPECT_EQ(FindInflight(b)->result, LINK_ANSWERED);
    EXPECT_EQ(FindInflight(b)->answer.int_value, 2);
    ReleaseInflightWaiter(a);
    ReleaseInflightWaiter(b);
    EXPECT_EQ(FindInflight(a), nullptr);
    EXPECT_FALSE(InflightPending());
}

// The same read asked twice meanwhile is asked once, and both take its
// answer; a write phase is asked every time it is relayed.
TEST_F(InflightTest, ReadsAreJoinedWritesAreNot) {
    UdpPeer subagent;
    uint32_t a = 0, b = 0;
    LinkMessage read = Request(subagent.port());
    ASSERT_EQ(Start(read, &a), LINK_PENDING);
    ASSERT_EQ(Start(read, &b), LINK_PENDING);
    EXPECT_EQ(a, b);
    EXPECT_EQ(FindInflight(a)->waiters, 2);
    ASSERT_TRUE(subagent.Receive(1000));
    ASSERT_TRUE(subagent.SendTo(link_.port(), Response(22)));
    ASSERT_TRUE(LoopPass());
    EXPECT_FALSE(subagent.Receive(50));
    ReleaseInflightWaiter(a);
    ReleaseInflightWaiter(b);

    uint32_t w1 = 0, w2 = 0;
    LinkMessage reserve = Write(subagent.port(), OP_RESERVE1);
    ASSERT_EQ(Start(reserve, &w1), LINK_PENDING);
    ASSERT_EQ(Start(reserve, &w2), LINK_PENDING);
    EXPECT_NE(w1, w2);
    ASSERT_TRUE(subagent.Receive(1000));
    ASSERT_TRUE(subagent.SendTo(link_.port(), Response(22)));
    ASSERT_TRUE(LoopPass());
    EXPECT_TRUE(subagent.Receive(1000)) << "the second RESERVE1 never reached the subagent";
}

// A sent question with no answer ends at its deadline (the wait bound) and
// holds its subagent off; what was queued behind it then ends unsent.
TEST_F(InflightTest, TheDeadlineEndsASilentExchangeAndWhatWaitsBehindIt) {
    SetLinkWaitMs(100);
    UdpPeer silent;
    uint32_t a = 0, b = 0;
    ASSERT_EQ(Start(Request(silent.port(), 22), &a), LINK_PENDING);
    ASSERT_EQ(Start(Request(silent.port(), 23), &b), LINK_PENDING);
    ASSERT_TRUE(RunTimersUntilEnded(a, 2000));
    EXPECT_EQ(FindInflight(a)->result, LINK_NO_ANSWER);
    EXPECT_NE(HoldoffActive(silent.port()), 0);
    ASSERT_TRUE(RunTimersUntilEnded(b, 2000));
    // Held off, or past its own deadline in the queue: either way no object.
    const int queued = FindInflight(b)->result;
    EXPECT_TRUE(queued == LINK_HELD_OFF || queued == LINK_NO_ANSWER) << queued;
    ASSERT_TRUE(silent.Receive(100));
    EXPECT_FALSE(silent.Receive(50)) << "a question went out to a held-off subagent";
}

// A SET's clean-up phase sent without a wait still holds its subagent until
// it is answered: its late answer is not taken for the next question.
TEST_F(InflightTest, ACleanUpPhaseHoldsItsSubagentUntilAnswered) {
    UdpPeer subagent;
    LinkMessage free_phase = Write(subagent.port(), OP_FREE);
    ASSERT_EQ(SendCleanUp(&free_phase), 1);
    uint32_t get = 0;
    ASSERT_EQ(Start(Request(subagent.port(), 23), &get), LINK_PENDING);
    auto asked = subagent.ReceiveMessage(1000);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->operation, OP_FREE);
    EXPECT_FALSE(subagent.Receive(50)) << "the GET went out while the FREE was unanswered";

    LinkMessage freed = Response(22, 99);
    ASSERT_TRUE(subagent.SendTo(link_.port(), freed));
    ASSERT_TRUE(LoopPass());
    asked = subagent.ReceiveMessage(1000);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->oid[0], 23u);
    EXPECT_EQ(FindInflight(get)->state, INFLIGHT_SENT);
    ASSERT_TRUE(subagent.SendTo(link_.port(), Response(23, 5)));
    ASSERT_TRUE(LoopPass());
    EXPECT_EQ(FindInflight(get)->answer.int_value, 5);
}

// A question asked ahead for one request: its answer is kept for that
// request's own question (no second datagram), not for another request's,
// and given up a wait's length after it came; a busy or held-off subagent
// is not asked ahead.
TEST_F(InflightTest, AnAnswerAskedAheadServesItsOwnRequestForAWhile) {
    SetLinkWaitMs(100);
    UdpPeer subagent;
    const LinkPduKey mine{0xA4EAD, 1, 1}, other{0xA4EAD, 2, 2};
    LinkMessage question = Request(subagent.port(), 22);
    question.operation = OP_GETNEXT;
    ASSERT_EQ(StartAheadExchange(&mine, &question), 1);
    EXPECT_EQ(StartAheadExchange(&mine, &question), 0) << "asked ahead twice";
    ASSERT_TRUE(subagent.Receive(1000));
    ASSERT_TRUE(subagent.SendTo(link_.port(), Response(23, 4)));
    ASSERT_TRUE(LoopPass());

    uint32_t pending = 0;
    EXPECT_EQ(Start(question, &pending, &mine), LINK_ANSWERED);
    EXPECT_EQ(answer_.int_value, 4);
    EXPECT_FALSE(subagent.Receive(50)) << "the request's own question went out again";
    EXPECT_EQ(Start(question, &pending, &other), LINK_PENDING);
    EXPECT_TRUE(subagent.Receive(1000)) << "another request took the answer asked ahead";
    ASSERT_TRUE(subagent.SendTo(link_.port(), Response(23, 5)));
    ASSERT_TRUE(LoopPass());
    ReleaseInflightWaiter(pending);

    ASSERT_NE(FindInflightQuestion(&question, &mine), nullptr);
    for (int waited = 0; waited < 2000 && FindInflightQuestion(&question, &mine); waited += 5) {
        run_alarms();
        poll(nullptr, 0, 5);
    }
    EXPECT_EQ(FindInflightQuestion(&question, &mine), nullptr) << "the answer asked ahead was never given up";

    LinkMessage busy = Request(subagent.port(), 30);
    ASSERT_EQ(Start(busy, &pending), LINK_PENDING);
    EXPECT_EQ(StartAheadExchange(&mine, &question), 0) << "a busy subagent was asked ahead";
}

// The fault guarded: an empty answer taken in the short inline wait was
// counted as an object's, so the subagent table's empty answers missed a
// refused SET phase answered quickly. Counted alike however it is taken.
TEST_F(InflightTest, AnEmptyAnswerCountsAsEmptyWhereverItIsTaken) {
    UdpPeer subagent;
    LinkMessage reg = Register(22, subagent.port(), "counted");
    ASSERT_EQ(AddSubagent(&reg), 1);
    SubagentEntry *entry = FindSubagentOnPort(subagent.port());
    ASSERT_NE(entry, nullptr);
    LinkMessage refused = Request(subagent.port());
    refused.operation = OP_RESERVE1;
    refused.oid_len = LINK_SUBMIB_INDEX + 2;  // 1.3.6.1.4.1.749.22.1
    for (int i = 0; i < LINK_ENTERPRISE_LEN; i++) refused.oid[i] = LINK_ENTERPRISE[i];
    refused.oid[LINK_SUBMIB_INDEX] = 22;
    refused.oid[LINK_SUBMIB_INDEX + 1] = 1;
    for (int round = 1; round <= 5; round++) {
        SCOPED_TRACE(round);
        Responder responder(subagent, link_.port(), {{Command(RESPONSE), nullptr}});
        uint32_t pending = 0;
        LinkResult result = Start(refused, &pending);
        if (result == LINK_PENDING) {
            ASSERT_TRUE(LoopPass());
            ReleaseInflightWaiter(pending);
        } else {
            EXPECT_EQ(result, LINK_EMPTY);
        }
        EXPECT_EQ(entry->counters.answers, static_cast<uint32_t>(round));
        EXPECT_EQ(entry->counters.emptyAnswers, static_cast<uint32_t>(round));
    }
}

// At unload the timer is withdrawn and every exchange ends with no answer;
// nothing arms the timer again afterwards (it would outlive the object).
TEST_F(InflightTest, TheUnloadEndsEveryExchangeAndArmsNoTimer) {
    UdpPeer subagent;
    uint32_t a = 0, b = 0;
    ASSERT_EQ(Start(Request(subagent.port(), 22), &a), LINK_PENDING);
    ASSERT_EQ(Start(Request(subagent.port(), 23), &b), LINK_PENDING);
    StopDelegatedExchanges();
    EXPECT_EQ(FindInflight(a)->result, LINK_NO_ANSWER);
    EXPECT_EQ(FindInflight(b)->result, LINK_NO_ANSWER);
    ResetInflight();
    LinkMessage free_phase = Write(subagent.port(), OP_FREE);
    EXPECT_EQ(SendCleanUp(&free_phase), 1);  // sent at once, no record
    EXPECT_FALSE(InflightPending());
    EXPECT_EQ(sa_find_next(), nullptr) << "a timer is armed after the unload";
}

}  // namespace
