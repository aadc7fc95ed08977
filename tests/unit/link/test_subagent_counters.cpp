// The per-entry counters behind the subagent status table: which entry an
// event counts on, what an exchange that sent nothing leaves, and the
// latency summary once more exchanges than it keeps have passed.
#include <gtest/gtest.h>

#include <cstring>

#include "link/subagent_counters.h"
#include "link/subagent_table.h"
#include "module/load_record.h"
#include "tests/unit/link/link_test_support.h"

namespace {

class CountersTest : public ::testing::Test {
protected:
    void SetUp() override { ResetLoadState(); }
    void TearDown() override { ResetLoadState(); }

    SubagentEntry *Add(int32_t submib, int32_t port) {
        LinkMessage reg = Register(submib, port, "counted");
        EXPECT_EQ(AddSubagent(&reg), 1);
        for (SubagentEntry *e = g_link.subagents.first; e; e = e->next)
            if (e->subMIB == submib && e->port == port) return e;
        return nullptr;
    }
    static LinkMessage Asking(int32_t submib, int32_t port) {
        LinkMessage q = Command(REQUEST);
        q.port = port;
        q.oid_len = LINK_SUBMIB_INDEX + 2;
        for (int i = 0; i < LINK_ENTERPRISE_LEN; i++) q.oid[i] = LINK_ENTERPRISE[i];
        q.oid[LINK_SUBMIB_INDEX] = static_cast<uint32_t>(submib);
        q.oid[LINK_SUBMIB_INDEX + 1] = 1;
        return q;
    }
};

TEST_F(CountersTest, AnEventCountsOnTheEntryOfTheSubMIBAskedOnItsPort) {
    // One process serving two subMIBs on one port.
    SubagentEntry *first = Add(22, 25376);
    SubagentEntry *second = Add(23, 25376);
    LinkMessage q = Asking(23, 25376);
    CountRequestSent(25376, &q, sizeof q);
    CountExchangeEnd(25376, 0, 1, 120);
    CountAnswerRefused(25376, &q, 1);
    CountSetRefused(23, 25376, 10);
    EXPECT_EQ(first->counters.requestsSent, 0u);
    EXPECT_EQ(second->counters.requestsSent, 1u);
    EXPECT_EQ(second->counters.answers, 1u);
    EXPECT_EQ(second->counters.emptyAnswers, 1u);
    EXPECT_EQ(second->counters.refusedOid, 1u);
    EXPECT_EQ(second->counters.setsRefused, 1u);
    EXPECT_EQ(second->counters.lastSetStatus, 10);
    // A datagram that names no subMIB (a batch) counts on the port's oldest.
    CountRequestSent(25376, "batch", 5);
    CountExchangeEnd(25376, 0, 0, 500000);
    EXPECT_EQ(first->counters.requestsSent, 1u);
    EXPECT_EQ(first->counters.timeouts, 1u);
}

TEST_F(CountersTest, AnExchangeThatSentNothingCountsNothing) {
    SubagentEntry *e = Add(22, 25376);
    // Held off, or its budget spent: the exchange ends without a send.
    CountExchangeEnd(25376, 0, 0, 0);
    CountExchangeEnd(25376, 1, 0, 80);
    SubagentCounters zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&e->counters, &zero, sizeof zero), 0);
}

TEST_F(CountersTest, TheLatencySummaryCoversTheLastExchangesOnly) {
    SubagentEntry *e = Add(22, 25376);
    LinkMessage q = Asking(22, 25376);
    // 100 slow exchanges, then 300 fast ones 1..300 us: the slow ones have
    // left the ring, which holds 45..300.
    for (int k = 0; k < 100 + 300; k++) {
        CountRequestSent(25376, &q, sizeof q);
        CountExchangeEnd(25376, 1, 0, k < 100 ? 90000 : k - 99);
    }
    EXPECT_EQ(e->counters.answers, 400u);
    EXPECT_EQ(e->counters.latencyLastUs, 300u);
    EXPECT_EQ(LatencyMaxUs(&e->counters), 300u);
    EXPECT_EQ(LatencyMedianUs(&e->counters), 45u + SUBAGENT_LATENCY_SAMPLES / 2);
}

TEST_F(CountersTest, AnUpdateInPlaceKeepsTheRowAndItsCounters) {
    SubagentEntry *e = Add(22, 25376);
    LinkMessage q = Asking(22, 25376);
    CountRequestSent(25376, &q, sizeof q);
    const uint32_t number = e->number;
    EXPECT_EQ(Add(22, 25376), e);
    EXPECT_EQ(e->number, number);
    EXPECT_EQ(e->counters.requestsSent, 1u);
    EXPECT_GT(Add(23, 25377)->number, number);
}

}  // namespace
