// Peer-caused log lines: the per-kind burst, the summary after the window,
// and the escaping of peer-chosen text.
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <string>

#include "trace/peer_log.h"
#include "tests/support/agent_fixture.h"

namespace {

int64_t g_now = 0;
int64_t FakeClock() { return g_now; }

class PeerLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetPeerLogClock(FakeClock);
        g_now = 1000000;
        ResetPeerLog();
        LogCapture::Clear();
    }
    void TearDown() override { SetPeerLogClock(nullptr); }
};

// The fault guarded: one unprivileged flooder wrote 39 MB of log in 5 s.
TEST_F(PeerLogTest, BurstThenOneSummaryPerWindow) {
    for (int i = 0; i < 1000; i++) PeerLog(PEER_LOG_UNKNOWN_COMMAND, LOG_ERR, "zubX: !!recvfrom Command=%d unrecognized\n", 7);
    EXPECT_EQ(LogCapture::Count(LOG_ERR, "zubX: !!recvfrom Command=7 unrecognized\n"), PEER_LOG_BURST);
    EXPECT_EQ(LogCapture::Lines().size(), static_cast<size_t>(PEER_LOG_BURST));

    // Another kind has a budget of its own.
    EXPECT_EQ(PeerLog(PEER_LOG_SEND_TRAP, LOG_NOTICE, "zubX: subagent says SEND_TRAP\n"), 1);

    g_now += PEER_LOG_WINDOW_MS;
    EXPECT_EQ(PeerLog(PEER_LOG_UNKNOWN_COMMAND, LOG_ERR, "zubX: !!recvfrom Command=%d unrecognized\n", 7), 1);
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: ... 990 more unrecognized-command lines in the last 10 s\n"), 1)
        << LogCapture::Dump();
}

TEST_F(PeerLogTest, ResetWritesThePendingSummary) {
    for (int i = 0; i < PEER_LOG_BURST + 3; i++) PeerLog(PEER_LOG_REGISTER, LOG_NOTICE, "x\n");
    ResetPeerLog();
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: ... 3 more REGISTER lines in the last 10 s\n"), 1) << LogCapture::Dump();
    EXPECT_EQ(PeerLog(PEER_LOG_REGISTER, LOG_NOTICE, "x\n"), 1);
}

struct EscapeCase {
    const char *name;
    std::string text;
    size_t textMax, outSize;
    std::string escaped;
};

TEST(EscapePeerText, Table) {
    const EscapeCase cases[] = {
        {"plain", "ref-22", 84, 64, "ref-22"},
        // The fault guarded: one REGISTER wrote real-looking "De-init zubX." lines.
        {"newline forges a line", "x\nDe-init zubX.", 84, 64, "x\\x0aDe-init zubX."},
        {"backslash is escaped too", "a\\b", 84, 64, "a\\x5cb"},
        {"high bytes", "\xc3\xa9", 84, 64, "\\xc3\\xa9"},
        {"no zero byte: bounded by text_max", std::string(100, 'n'), 83, 200, std::string(83, 'n')},
        {"cut at a whole escape", "ab\x01", 84, 6, "ab"},
        {"empty", "", 84, 8, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char out[400];
        memset(out, 'Z', sizeof out);
        EXPECT_EQ(std::string(EscapePeerText(out, c.outSize, c.text.data(), c.textMax)), c.escaped);
        EXPECT_EQ(out[c.outSize], 'Z');  // nothing written past out_size
    }
}

}  // namespace
