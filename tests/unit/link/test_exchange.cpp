// The link exchange over real loopback sockets: dispatch, sending, the bounded
// wait, hold-offs, the peer check, and datagrams of any length.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "link/holdoff.h"
#include "link/peer_check.h"
#include "trace/peer_log.h"
#include "tests/unit/link/link_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Unrecognized(int code) { return "zubX: !!recvfrom Command=" + std::to_string(code) + " unrecognized\n"; }

std::string HoldoffLine(int port) {
    return "zubX: subagent on port " + std::to_string(port) + " did not answer within 500 ms; not waiting on it for 500 ms\n";
}

// What the previous exchange left in the record, to see what a datagram keeps.
LinkMessage Previous() {
    LinkMessage msg = Response(77, 1234);
    msg.data_len = 3;
    return msg;
}

class ExchangeTest : public LinkTest {};

TEST_F(ExchangeTest, DispatchOfEachCommand) {
    const int port5 = link_.port() + 5;  // a REGISTER names a subagent port: base + 1 to base + 18
    LinkMessage neg = Response(5, -1);  // int_value bits FFFFFFFF
    LinkMessage hex = Response(6);
    hex.value_type = VT_INTEGER_DATA;  // an INTEGER carried in data, not int_value
    hex.int_value = 99;
    hex.data_len = 3;
    hex.data[0] = 0xDE, hex.data[1] = 0xAD, hex.data[2] = 0x01;

    struct Case {
        const char *what;
        LinkMessage msg;
        int priority;       // 0: nothing logged
        std::string line;   // logged, and traced under DBG_PEER unless `trace` says otherwise
        std::string trace;
        int table;          // entries afterwards
        bool response;      // record replaced by the datagram
    } cases[] = {
        {"register", Register(5, port5, "alpha"), LOG_NOTICE,
         "zubX: subMIB  5 will be sent on port " + std::to_string(port5) + " to alpha\n",
         "-----zubX:\nsubMIB  5 will be sent on port " + std::to_string(port5) + " to alpha\n", 1, false},
        {"disconnect", Disconnect(5), LOG_NOTICE, "zubX: subMIB 5 handler has disconnected\n",
         "-----zubX:\nsubMIB 5 handler has disconnected\n", 0, false},
        {"response int", neg, 0, "", "response:\n-1\n", 0, true},
        {"response data", hex, 0, "", "response:\n" + DumpText(hex.data, 3), 0, true},
        {"send trap", Command(SEND_TRAP), LOG_NOTICE, "zubX: subagent says SEND_TRAP\n",
         "zubX: subagent says SEND_TRAP\n", 0, false},
        {"zero", Command(0), LOG_ERR, Unrecognized(0), Unrecognized(0), 0, false},
        {"three", Command(3), LOG_ERR, Unrecognized(3), Unrecognized(3), 0, false},
        {"own request", Command(REQUEST), LOG_ERR, Unrecognized(135), Unrecognized(135), 0, false},
        {"own cold start", Command(COLD_START), LOG_ERR, Unrecognized(138), Unrecognized(138), 0, false},
        {"255", Command(255), LOG_ERR, Unrecognized(255), Unrecognized(255), 0, false},
    };
    UdpPeer peer;
    for (uint32_t flags : {0u, DBG_PEER}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (flags ? " traced" : ""));
            EmptySubagentTable();
            g_lastResponse = Previous();
            g_debug.flags = flags;
            ResetPeerLog();  // each case within its lines' budget
            LogCapture::Clear();
            TraceCapture trace;
            ASSERT_TRUE(DeliverFrom(peer, c.msg));

            if (c.priority) {
                ASSERT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
                EXPECT_EQ(LogCapture::Count(c.priority, c.line), 1) << LogCapture::Dump();
            } else {
                EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
            }
            EXPECT_EQ(trace.Text(), flags ? c.trace : "");
            EXPECT_EQ(TableSize(), c.table);
            if (c.response) {
                EXPECT_TRUE(SameBytes(g_lastResponse, c.msg));
            } else {
                // Only the command byte is cleared; the previous answer stays.
                LinkMessage kept = Previous();
                kept.command = 0;
                EXPECT_TRUE(SameBytes(g_lastResponse, kept));
            }
        }
    }
}

TEST_F(ExchangeTest, DatagramsOfAnyLengthAreReadWithinTheirFields) {
    // Every byte but the command is 0xAB: counts far above their fields
    // (oid_len, data_len) and an unknown value type, so the response trace
    // dumps data, at most its 256 bytes.
    uint8_t bytes[500];
    memset(bytes, 0xAB, sizeof bytes);
    bytes[0] = RESPONSE;
    UdpPeer peer;
    g_debug.flags = DBG_PEER;
    for (int length = 0; length <= 500; length++) {
        SCOPED_TRACE("length " + std::to_string(length));
        memset(&g_lastResponse, 0x11, sizeof g_lastResponse);
        LogCapture::Clear();
        TraceCapture trace;
        ASSERT_TRUE(peer.SendTo(link_.port(), bytes, length));
        ASSERT_TRUE(DeliverOne());
        if (length == 0) {
            EXPECT_EQ(LogCapture::Count(LOG_ERR, Unrecognized(0)), 1);
            EXPECT_EQ(g_lastResponse.command, 0);
            continue;
        }
        LinkMessage expected = Zeroed();
        memcpy(&expected, bytes, std::min(length, LINK_MESSAGE_SIZE));
        EXPECT_TRUE(SameBytes(g_lastResponse, expected));
        uint32_t dumped = std::min<uint32_t>(expected.data_len, LINK_DATA_MAX);
        EXPECT_EQ(trace.Text(), "response:\n" + DumpText(expected.data, dumped));
    }
}

TEST_F(ExchangeTest, NothingCanBeSentFiveErrorsAndNoReceive) {
    for (int wait : {0, 1}) {
        SCOPED_TRACE(wait ? "waited" : "not waited");
        g_linkSocket.fd = -1;
        g_lastResponse = Previous();
        LogCapture::Clear();
        LinkMessage request = Request(40123);
        EXPECT_EQ(SendCommand(&request, wait), 0);
        ASSERT_EQ(LogCapture::Lines().size(), 5u) << LogCapture::Dump();
        EXPECT_EQ(LogCapture::Count(LOG_ERR, "zubX: SendCommand failed: command=135, sin_port=40123\n"), 5);
        LinkMessage kept = Previous();
        if (wait) kept.command = 0;
        EXPECT_TRUE(SameBytes(g_lastResponse, kept));
    }
}

TEST_F(ExchangeTest, CallbackWithNothingToReceive) {
    struct Case {
        const char *what;
        int fd;
        std::string line;  // empty: nothing logged
    } cases[] = {
        {"readable no more", link_.fd(), ""},
        {"not a socket", -1, "zubX: recvfrom() failed; errno = 9\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_lastResponse = Previous();
        LogCapture::Clear();
        ReceiveUDPRequests(c.fd, nullptr);
        if (c.line.empty())
            EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
        else
            EXPECT_EQ(LogCapture::Count(LOG_ERR, c.line), 1) << LogCapture::Dump();
        LinkMessage kept = Previous();
        kept.command = 0;
        EXPECT_TRUE(SameBytes(g_lastResponse, kept));
    }
}

TEST_F(ExchangeTest, SendGoesToTheInterfaceAddressAtTheMessagePort) {
    UdpPeer subagent;
    LinkMessage request = Request(subagent.port(), 31);
    request.port |= 0x7fff0000;  // only the low 16 bits name the port
    EXPECT_EQ(SendCommand(&request, 0), 1);
    auto got = subagent.ReceiveMessage(2000);
    ASSERT_TRUE(got);
    EXPECT_TRUE(SameBytes(*got, request));
}

TEST_F(ExchangeTest, WaitedExchangeTakesTheResponse) {
    UdpPeer subagent;
    LinkMessage answer = Response(42, 9);
    Responder responder(subagent, link_.port(), {{answer, nullptr}});
    LinkMessage request = Request(subagent.port());
    EXPECT_EQ(SendCommand(&request, 1), 1);
    EXPECT_TRUE(SameBytes(g_lastResponse, answer));
    EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
}

// A datagram that is not a RESPONSE used to end the wait with success, so the
// relay read the previous answer as this one's.
TEST_F(ExchangeTest, OtherDatagramsDuringTheWaitAreHandledAndTheWaitGoesOn) {
    UdpPeer stranger(0, htonl(0x7f000002));  // 127.0.0.2: fails the peer check
    ASSERT_TRUE(stranger.ok());
    const int port9 = link_.port() + 9;  // a subagent port: base + 1 to base + 18
    struct Case {
        const char *what;
        LinkMessage msg;
        UdpPeer *from;  // null: the subagent itself
        int priority;
        std::string line;  // empty: the line names the stranger's port
        int table;
    } cases[] = {
        {"register", Register(9, port9, "late"), nullptr, LOG_NOTICE,
         "zubX: subMIB  9 will be sent on port " + std::to_string(port9) + " to late\n", 1},
        {"disconnect", Disconnect(9), nullptr, LOG_NOTICE, "zubX: subMIB 9 handler has disconnected\n", 0},
        {"send trap", Command(SEND_TRAP), nullptr, LOG_NOTICE, "zubX: subagent says SEND_TRAP\n", 0},
        {"unrecognised", Command(REQUEST), nullptr, LOG_ERR, Unrecognized(135), 0},
        {"not the link address", Register(9, 40009, "forged"), &stranger, LOG_ERR, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EmptySubagentTable();
        ResetLinkExchange();
        LogCapture::Clear();
        UdpPeer subagent;
        LinkMessage answer = Response(50, 5);
        {
            Responder responder(subagent, link_.port(), {{c.msg, c.from}, {answer, nullptr}});
            LinkMessage request = Request(subagent.port());
            EXPECT_EQ(SendCommand(&request, 1), 1);
        }
        EXPECT_TRUE(SameBytes(g_lastResponse, answer));
        EXPECT_EQ(TableSize(), c.table);
        std::string line = c.line.empty() ? "zubX: dropped datagram from 127.0.0.2:" + std::to_string(stranger.port()) +
                                                " (not the link address)\n"
                                          : c.line;
        EXPECT_EQ(LogCapture::Count(c.priority, line), 1) << LogCapture::Dump();
        EXPECT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
    }
}

TEST_F(ExchangeTest, WaitThatBringsOnlyARegisterFailsAfterTheBound) {
    UdpPeer subagent;
    Responder responder(subagent, link_.port(), {{Register(4, link_.port() + 4, "quiet"), nullptr}});
    g_lastResponse = Previous();
    LinkMessage request = Request(subagent.port());
    auto start = Clock::now();
    EXPECT_EQ(SendCommand(&request, 1), 0);
    EXPECT_LT(MsSince(start), 3 * LINK_WAIT_MS);
    EXPECT_EQ(TableSize(), 1);
    EXPECT_EQ(g_lastResponse.command, 0);
    EXPECT_EQ(g_lastResponse.oid[0], 77u);
}

// The bound is counted from the send, not from the last datagram: a
// subagent chattering without answering must not hold snmpd longer.
TEST_F(ExchangeTest, ChatterDuringTheWaitDoesNotStretchTheBound) {
    UdpPeer chatty;
    std::atomic<bool> done{false};
    std::thread chatter([&] {
        if (!chatty.Receive(3000)) return;
        LinkMessage trap = Command(SEND_TRAP);
        for (int i = 0; i < 1000 && !done; i++) {
            chatty.SendTo(link_.port(), trap);
            poll(nullptr, 0, 5);
        }
    });
    LinkMessage request = Request(chatty.port());
    auto start = Clock::now();
    EXPECT_EQ(SendCommand(&request, 1), 0);
    EXPECT_LT(MsSince(start), 3 * LINK_WAIT_MS);
    done = true;
    chatter.join();
    EXPECT_GT(LogCapture::Count(LOG_NOTICE, "zubX: subagent says SEND_TRAP\n"), 0);
    EXPECT_EQ(LogCapture::Count(LOG_ERR, HoldoffLine(chatty.port())), 1) << LogCapture::Dump();
}

// A late RESPONSE to an earlier question, still queued, used to be taken as
// the answer to the next one.
TEST_F(ExchangeTest, ResponseQueuedBeforeTheSendIsNotTheAnswer) {
    UdpPeer subagent;
    LinkMessage stale = Response(111);
    ASSERT_TRUE(subagent.SendTo(link_.port(), stale));
    pollfd p{link_.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);

    LinkMessage fresh = Response(222);
    {
        Responder responder(subagent, link_.port(), {{fresh, nullptr}});
        LinkMessage request = Request(subagent.port());
        EXPECT_EQ(SendCommand(&request, 1), 1);
    }
    EXPECT_TRUE(SameBytes(g_lastResponse, fresh));

    // And with no answer at all, the stale one does not make the exchange succeed.
    ASSERT_TRUE(subagent.SendTo(link_.port(), stale));
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    LinkMessage request = Request(subagent.port());
    EXPECT_EQ(SendCommand(&request, 1), 0);
    EXPECT_EQ(g_lastResponse.command, 0);
}

TEST_F(ExchangeTest, SilentSubagentCostsTheBoundOnceThenIsHeldOff) {
    UdpPeer silent;
    LinkMessage request = Request(silent.port());
    auto start = Clock::now();
    EXPECT_EQ(SendCommand(&request, 1), 0);
    EXPECT_LT(MsSince(start), 3 * LINK_WAIT_MS);
    auto got = silent.ReceiveMessage(1000);
    ASSERT_TRUE(got);
    EXPECT_TRUE(SameBytes(*got, request));
    EXPECT_EQ(LogCapture::Count(LOG_ERR, HoldoffLine(silent.port())), 1) << LogCapture::Dump();

    // Held off: fails at once, sends nothing, logs nothing more.
    for (int i = 0; i < 3; i++) EXPECT_EQ(SendCommand(&request, 1), 0);
    EXPECT_FALSE(silent.Receive(0));
    EXPECT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();

    // Another subagent is not held off.
    UdpPeer other;
    LinkMessage answer = Response(60);
    {
        Responder responder(other, link_.port(), {{answer, nullptr}});
        LinkMessage to_other = Request(other.port());
        EXPECT_EQ(SendCommand(&to_other, 1), 1);
    }

    // Without signs of life, the hold-off runs out by itself: poll until the
    // exchange is sent again (the responder answers it), bounded.
    Responder responder(silent, link_.port(), {{answer, nullptr}});
    bool sent = false;
    auto deadline = Clock::now() + std::chrono::milliseconds(LINK_HOLDOFF_MS * 4);
    while (!sent && Clock::now() < deadline) {
        sent = SendCommand(&request, 1) == 1;
        if (!sent) poll(nullptr, 0, 20);
    }
    EXPECT_TRUE(sent);
}

TEST_F(ExchangeTest, HoldOffEndsOnSignsOfLife) {
    struct Case {
        const char *what;
        bool ends;
    } cases[] = {
        {"any datagram from the subagent", true},
        {"a new REGISTER for its subMIB, from elsewhere", true},
        {"its late RESPONSE, still queued at the next exchange", true},
        {"a new load", true},
        {"a datagram from another local port", false},
        {"a datagram from its port on 127.0.0.2", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EmptySubagentTable();
        ResetLinkExchange();
        UdpPeer subagent;
        UdpPeer elsewhere;
        // A REGISTER names a subagent port (base + 1 to base + 18): the range
        // is moved to the subagent's port.
        g_settings.basePort = static_cast<uint16_t>(subagent.port() - 1);
        LinkMessage registration = Register(12, subagent.port(), "sa");
        DispatchDatagram(reinterpret_cast<const uint8_t *>(&registration), sizeof registration, nullptr);
        LinkMessage request = Request(subagent.port());
        ASSERT_EQ(SendCommand(&request, 1), 0);
        ASSERT_TRUE(subagent.Receive(1000));
        ASSERT_EQ(SendCommand(&request, 1), 0);
        ASSERT_FALSE(subagent.Receive(0));

        std::string what = c.what;
        if (what == "any datagram from the subagent") {
            ASSERT_TRUE(DeliverFrom(subagent, Command(SEND_TRAP)));
        } else if (what == "a new REGISTER for its subMIB, from elsewhere") {
            ASSERT_TRUE(DeliverFrom(elsewhere, Register(12, subagent.port() + 1, "sa2")));
        } else if (what == "its late RESPONSE, still queued at the next exchange") {
            ASSERT_TRUE(subagent.SendTo(link_.port(), Response(1)));
            pollfd p{link_.fd(), POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 2000), 1);
        } else if (what == "a new load") {
            ResetLinkExchange();
        } else if (what == "a datagram from another local port") {
            ASSERT_TRUE(DeliverFrom(elsewhere, Command(SEND_TRAP)));
        } else {
            UdpPeer spoof(subagent.port(), htonl(0x7f000002));
            ASSERT_TRUE(spoof.ok());
            ASSERT_TRUE(DeliverFrom(spoof, Command(SEND_TRAP)));
        }

        LinkMessage answer = Response(70);
        Responder responder(subagent, link_.port(), {{answer, nullptr}});
        EXPECT_EQ(SendCommand(&request, 1), c.ends ? 1 : 0);
        if (!c.ends) subagent.SendTo(subagent.port(), &request, sizeof request);  // release the responder
    }
}

TEST_F(ExchangeTest, DatagramFromAnotherAddressIsDroppedWithARateLimitedLine) {
    UdpPeer stranger(0, htonl(0x7f000002));
    ASSERT_TRUE(stranger.ok());
    g_lastResponse = Previous();
    for (const LinkMessage &msg : {Register(3, 40003, "forged"), Response(1), Disconnect(3)})
        ASSERT_TRUE(DeliverFrom(stranger, msg));
    EXPECT_EQ(TableSize(), 0);
    EXPECT_EQ(g_lastResponse.oid[0], 77u);
    ASSERT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
    EXPECT_EQ(LogCapture::Count(LOG_ERR, "zubX: dropped datagram from 127.0.0.2:" + std::to_string(stranger.port()) +
                                             " (not the link address)\n"),
              1);

    UdpPeer local;
    ASSERT_TRUE(DeliverFrom(local, Register(3, link_.port() + 3, "real")));
    EXPECT_EQ(TableSize(), 1);
}

TEST(PeerCheck, AcceptedSenders) {
    auto addr = [](const char *text) {
        in_addr a{};
        inet_pton(AF_INET, text, &a);
        return a.s_addr;
    };
    struct Case {
        const char *ifAddress, *from;
        int family;
        int allowed;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", AF_INET, 1},   {"127.0.0.1", "127.0.0.2", AF_INET, 0},
        {"127.0.0.1", "10.0.0.1", AF_INET, 0},    {"0.0.0.0", "127.0.0.1", AF_INET, 1},
        {"0.0.0.0", "127.9.8.7", AF_INET, 1},     {"0.0.0.0", "10.0.0.1", AF_INET, 0},
        {"0.0.0.0", "128.0.0.1", AF_INET, 0},     {"10.1.2.3", "10.1.2.3", AF_INET, 1},
        {"10.1.2.3", "127.0.0.1", AF_INET, 0},    {"127.0.0.1", "127.0.0.1", AF_INET6, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ifAddress) + " from " + c.from);
        sockaddr_in from{};
        from.sin_family = static_cast<sa_family_t>(c.family);
        from.sin_addr.s_addr = addr(c.from);
        EXPECT_EQ(PeerAllowed(addr(c.ifAddress), &from), c.allowed);
    }
}

}  // namespace
