// The link exchange over real loopback sockets: dispatch, sending, the bounded
// wait, hold-offs, the peer check, and datagrams of any length.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <thread>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "link/holdoff.h"
#include "link/pdu_budget.h"
#include "link/wait_setting.h"
#include "link/peer_check.h"
#include "trace/peer_log.h"
#include "tests/support/subagent_label_text.h"
#include "tests/support/link_seam.h"
#include "tests/unit/link/link_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Unrecognized(int code) { return "zubX: !!recvfrom Command=" + std::to_string(code) + " unrecognized\n"; }

// How a line names the subagent of a port where none registered.
std::string OnPort(int port) { return "subagent on port " + std::to_string(port); }

std::string HoldoffLine(const std::string &who) {
    return "zubX: " + who + " did not answer within 500 ms; not waiting on it for 500 ms\n";
}

std::string BudgetHoldoffLine(const std::string &who) {
    return "zubX: " + who +
           " did not answer before the request's 500 ms wait budget ran out; not waiting on it for 500 ms\n";
}

sockaddr_in Address(const char *text, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, text, &a.sin_addr);
    return a;
}

sockaddr_in Loopback(uint16_t port) { return Address("127.0.0.1", port); }

// A request with only `leftMs` of its budget for `port` left, so a wait for
// it that runs out takes that long, not the whole bound.
LinkPduKey PartlySpentRequest(int32_t port, int64_t leftMs) {
    static int64_t transid = 1000;
    LinkPduKey key{0x5e55, ++transid, 1};
    ChargePduExchange(&key, port, LINK_PDU_BUDGET_MS - leftMs);
    return key;
}

// What the previous exchange left in the record, to see what a datagram keeps.
// Not inlined: g++ 12.2 at -O2 inlined it into a test, copied the result into
// answer_ with `rep movsq` and then dropped the builder's stores as
// dead (RTL dead-store elimination; -fno-dse keeps them).
__attribute__((noinline)) LinkMessage Previous() {
    LinkMessage msg = Response(77, 1234);
    msg.data_len = 3;
    return msg;
}

class ExchangeTest : public LinkTest {};

// Bytes waiting on the link socket.
int LinkSocketQueued() {
    int queued = 0;
    return ioctl(g_link.linkSocket.fd, FIONREAD, &queued) == 0 ? queued : 0;
}

// Through the select-loop callback, where no exchange waits: a RESPONSE is
// no answer there (it used to replace the record, so a forged or late one
// became the next relay's answer).
TEST_F(ExchangeTest, DispatchOfEachCommand) {
    const int port5 = link_.port() + 5;  // a REGISTER names a subagent port: base + 1 to base + 18
    UdpPeer peer;
    const std::string stray = "zubX: dropped RESPONSE from 127.0.0.1:" + std::to_string(peer.port()) +
                              ": no exchange waits for it\n";
    struct Case {
        const char *what;
        LinkMessage msg;
        int priority;       // 0: nothing logged
        std::string line;   // logged, and traced under DBG_PEER unless `trace` says otherwise
        std::string trace;
        int table;          // entries afterwards
    } cases[] = {
        {"register", Register(5, port5, "alpha"), LOG_NOTICE,
         "zubX: subMIB  5 will be sent on port " + std::to_string(port5) + " to alpha\n",
         "-----zubX:\nsubMIB  5 will be sent on port " + std::to_string(port5) + " to alpha\n", 1},
        {"disconnect", Disconnect(5), LOG_NOTICE, "zubX: subMIB 5 handler has disconnected\n",
         "-----zubX:\nsubMIB 5 handler has disconnected\n", 0},
        {"response nobody waits for", Response(5, -1), LOG_NOTICE, stray, "", 0},
        {"send trap", Command(SEND_TRAP), LOG_NOTICE, "zubX: subagent says SEND_TRAP\n",
         "zubX: subagent says SEND_TRAP\n", 0},
        {"zero", Command(0), LOG_ERR, Unrecognized(0), Unrecognized(0), 0},
        {"three", Command(3), LOG_ERR, Unrecognized(3), Unrecognized(3), 0},
        {"own request", Command(REQUEST), LOG_ERR, Unrecognized(135), Unrecognized(135), 0},
        {"own cold start", Command(COLD_START), LOG_ERR, Unrecognized(138), Unrecognized(138), 0},
        {"255", Command(255), LOG_ERR, Unrecognized(255), Unrecognized(255), 0},
    };
    for (uint32_t flags : {0u, DBG_PEER}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (flags ? " traced" : ""));
            EmptySubagentTable();
            answer_ = Previous();
            g_traceMapping.debug.flags = flags;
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
            // Nothing waits: no exchange's answer is touched.
            LinkMessage kept = Previous();
            EXPECT_TRUE(SameBytes(answer_, kept));
        }
    }
}

// An accepted answer is traced under DBG_PEER and copied whole.
TEST_F(ExchangeTest, AnswerOfTheAskedPortIsTracedAndTaken) {
    LinkMessage neg = Response(5, -1);  // int_value bits FFFFFFFF
    LinkMessage hex = Response(6);
    hex.value_type = VT_INTEGER_DATA;  // an INTEGER carried in data, not int_value
    hex.int_value = 99;
    hex.data_len = 3;
    hex.data[0] = 0xDE, hex.data[1] = 0xAD, hex.data[2] = 0x01;
    struct Case {
        const char *what;
        LinkMessage msg;
        std::string trace;
    } cases[] = {
        {"int", neg, "response:\n-1\n"},
        {"data", hex, "response:\n" + DumpText(hex.data, 3)},
    };
    for (uint32_t flags : {0u, DBG_PEER}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (flags ? " traced" : ""));
            g_traceMapping.debug.flags = flags;
            LogCapture::Clear();
            UdpPeer subagent;
            TraceCapture trace;
            {
                Responder responder(subagent, link_.port(), {{c.msg, nullptr}});
                LinkMessage request = Request(subagent.port());
                EXPECT_EQ(SendAndWait(&request, &answer_), 1);
            }
            EXPECT_TRUE(SameBytes(answer_, c.msg));
            EXPECT_EQ(trace.Text(), flags ? c.trace : "");
            EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
        }
    }
}

TEST_F(ExchangeTest, DatagramsOfAnyLengthAreReadWithinTheirFields) {
    // Every byte but the command is 0xAB: counts far above their fields
    // (oid_len, data_len) and an unknown value type, so the response trace
    // dumps data, at most its 256 bytes. Each length answers a waited
    // exchange, the only place a RESPONSE is taken.
    uint8_t bytes[500];
    memset(bytes, 0xAB, sizeof bytes);
    bytes[0] = RESPONSE;
    UdpPeer peer;
    g_traceMapping.debug.flags = DBG_PEER;
    std::thread answers([&] {
        for (int length = 1; length <= 500; length++) {
            if (!peer.Receive(3000)) return;
            peer.SendTo(link_.port(), bytes, length);
        }
    });
    for (int length = 1; length <= 500; length++) {
        SCOPED_TRACE("length " + std::to_string(length));
        memset(&answer_, 0x11, sizeof answer_);
        TraceCapture trace;
        LinkMessage request = Request(peer.port());
        ASSERT_EQ(SendAndWait(&request, &answer_), 1) << LogCapture::Dump();
        LinkMessage expected = Zeroed();
        memcpy(&expected, bytes, std::min(length, LINK_MESSAGE_SIZE));
        EXPECT_TRUE(SameBytes(answer_, expected));
        uint32_t dumped = std::min<uint32_t>(expected.data_len, LINK_DATA_MAX);
        EXPECT_EQ(trace.Text(), "response:\n" + DumpText(expected.data, dumped));
    }
    answers.join();
    EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();

    // An empty datagram has command 0; nothing waits, so no answer changes.
    const LinkMessage before = answer_;
    ASSERT_TRUE(peer.SendTo(link_.port(), bytes, 0));
    ASSERT_TRUE(DeliverOne());
    EXPECT_EQ(LogCapture::Count(LOG_ERR, Unrecognized(0)), 1);
    EXPECT_TRUE(SameBytes(answer_, before));
}

TEST_F(ExchangeTest, NothingCanBeSentFiveErrorsAndNoReceive) {
    for (int wait : {0, 1}) {
        SCOPED_TRACE(wait ? "waited" : "not waited");
        g_link.linkSocket.fd = -1;
        answer_ = Previous();
        LogCapture::Clear();
        LinkMessage request = Request(40123);
        EXPECT_EQ(wait ? SendAndWait(&request, &answer_) : SendCommand(&request), 0);
        ASSERT_EQ(LogCapture::Lines().size(), 5u) << LogCapture::Dump();
        EXPECT_EQ(LogCapture::Count(LOG_ERR, "zubX: SendCommand failed: command=135, sin_port=40123\n"), 5);
        LinkMessage kept = Previous();
        if (wait) kept.command = 0;
        EXPECT_TRUE(SameBytes(answer_, kept));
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
        answer_ = Previous();
        LogCapture::Clear();
        ReceiveUDPRequests(c.fd, nullptr);
        if (c.line.empty())
            EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
        else
            EXPECT_EQ(LogCapture::Count(LOG_ERR, c.line), 1) << LogCapture::Dump();
        EXPECT_TRUE(SameBytes(answer_, Previous()));  // nothing waits: no answer changes
    }
}

TEST_F(ExchangeTest, SendGoesToTheInterfaceAddressAtTheMessagePort) {
    UdpPeer subagent;
    LinkMessage request = Request(subagent.port(), 31);
    request.port |= 0x7fff0000;  // only the low 16 bits name the port
    EXPECT_EQ(SendCommand(&request), 1);
    auto got = subagent.ReceiveMessage(2000);
    ASSERT_TRUE(got);
    EXPECT_TRUE(SameBytes(*got, request));
}

TEST_F(ExchangeTest, WaitedExchangeTakesTheResponse) {
    UdpPeer subagent;
    LinkMessage answer = Response(42, 9);
    Responder responder(subagent, link_.port(), {{answer, nullptr}});
    LinkMessage request = Request(subagent.port());
    EXPECT_EQ(SendAndWait(&request, &answer_), 1);
    EXPECT_TRUE(SameBytes(answer_, answer));
    EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
}

// Refusals come back on the link socket's error queue, as the load sets it up.
void ReceiveErrors(int fd) {
    int on = 1;
    ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
}

// The fault guarded: a dead subagent was noticed only under a debug flag,
// and every request spent its wait on the dead port.
TEST_F(ExchangeTest, ARefusedRequestEndsTheWaitAndTheEntryAtOnce) {
    ReceiveErrors(link_.fd());
    const uint16_t closed = UdpPeer::FreePort();
    LinkMessage reg = Register(22, closed, "dead");
    ASSERT_EQ(AddSubagent(&reg), 1);
    LogCapture::Clear();
    LinkMessage request = Request(closed);
    EXPECT_EQ(ExchangeRequest(nullptr, &request, &answer_), LINK_NO_ANSWER);
    EXPECT_EQ(TableSize(), 0);
    const std::string gone =
        "zubX: " + LabelText("dead", 22, closed, 4242) + " is gone; nothing receives there\n";
    EXPECT_EQ(LogCapture::Count(LOG_WARNING, gone), 1)
        << LogCapture::Dump();
    // The refusal, not the bound, ended the wait: no hold-off.
    EXPECT_EQ(LogCapture::Count(LOG_ERR, HoldoffLine(OnPort(closed))), 0) << LogCapture::Dump();
    EXPECT_EQ(HoldoffActive(closed), 0);
}

// A refusal queued on the socket makes it readable for snmpd's select loop:
// the callback must take it (not report a failed receive) and leave the
// socket quiet, or the loop would spin on it.
TEST_F(ExchangeTest, TheCallbackTakesAQueuedRefusalAndTheSocketGoesQuiet) {
    ReceiveErrors(link_.fd());
    const uint16_t closed = UdpPeer::FreePort();
    LinkMessage cold = Command(COLD_START);
    cold.port = closed;
    ASSERT_EQ(SendCommand(&cold), 1);
    ASSERT_TRUE(DeliverOne());
    pollfd p{link_.fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
    // And the next exchange goes as usual.
    UdpPeer subagent;
    LinkMessage answer = Response(42, 9);
    Responder responder(subagent, link_.port(), {{answer, nullptr}});
    LinkMessage request = Request(subagent.port());
    EXPECT_EQ(SendAndWait(&request, &answer_), 1);
    EXPECT_TRUE(SameBytes(answer_, answer));
}

// The fault guarded: under a datagram flood the link socket's full queue
// dropped one answer, and the hold-off that followed failed every request
// to that subagent for 500 ms.
TEST_F(ExchangeTest, AWaitWhileTheLinkSocketDropsDatagramsHoldsNobodyOff) {
    int small = 2048;
    ASSERT_EQ(setsockopt(link_.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    UdpPeer silent, flooder;
    std::atomic<bool> done{false};
    std::thread flood([&] {
        if (!silent.Receive(3000)) return;
        LinkMessage trap = Command(SEND_TRAP);
        for (int i = 0; i < 100000 && !done; i++) flooder.SendTo(link_.port(), trap);
    });
    LinkMessage request = Request(silent.port());
    EXPECT_EQ(SendAndWait(&request, &answer_), 0);
    done = true;
    flood.join();
    EXPECT_EQ(LogCapture::Count(LOG_ERR, HoldoffLine(OnPort(silent.port()))), 0) << LogCapture::Dump();
    EXPECT_EQ(HoldoffActive(silent.port()), 0);
    int notHeldOff = 0;
    const std::string prefix =
        "zubX: no answer from " + OnPort(silent.port()) + " while the link socket dropped ";
    for (const LoggedLine &line : LogCapture::Lines())
        if (line.text.rfind(prefix, 0) == 0 && line.text.find(" datagrams; not held off\n") != std::string::npos)
            notHeldOff++;
    EXPECT_EQ(notHeldOff, 1) << LogCapture::Dump();
}

// The fault guarded: under a flood from one local socket the kernel dropped
// a GET's answer on the full queue, and the GET failed after the whole
// bound (a flaky end-to-end test). A read whose answer may have been
// dropped is asked once more; a write phase never is.
TEST_F(ExchangeTest, AReadWhoseAnswerTheFullQueueMayHaveDroppedIsAskedAgain) {
    int small = 2048;
    ASSERT_EQ(setsockopt(link_.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    // Room for a loaded machine to drop something while the wait goes on.
    SetLinkWaitMs(3000);
    for (int32_t operation : {OP_GET, OP_RESERVE1}) {
        SCOPED_TRACE(operation);
        UdpPeer subagent, flooder;
        std::atomic<bool> done{false};
        std::atomic<int> asked{0};
        std::atomic<bool> flooding{true};
        // The flood runs from before the send until the end; the subagent
        // answers only when asked a second time, as if its first answer had
        // been dropped.
        // Bursts of 64 in one call outrun any receive loop: the small queue
        // drops datagrams for certain.
        std::thread flood([&] {
            LinkMessage trap = Command(SEND_TRAP);
            sockaddr_in to = Loopback(link_.port());
            iovec io[64];
            mmsghdr burst[64];
            memset(burst, 0, sizeof burst);
            for (int i = 0; i < 64; i++) {
                io[i] = {&trap, sizeof trap};
                burst[i].msg_hdr.msg_name = &to;
                burst[i].msg_hdr.msg_namelen = sizeof to;
                burst[i].msg_hdr.msg_iov = &io[i];
                burst[i].msg_hdr.msg_iovlen = 1;
            }
            for (int i = 0; i < 200000 && !done && flooding; i++) sendmmsg(flooder.fd(), burst, 64, 0);
        });
        std::thread serve([&] {
            for (int i = 0; i < 2 && !done; i++) {
                auto got = subagent.ReceiveMessage(4000);
                if (!got) return;
                if (++asked < 2) continue;
                // The second answer must arrive: the flood ends and the
                // module has taken in what it queued before it is sent.
                flooding = false;
                for (int k = 0; k < 3000 && LinkSocketQueued() > 0; k++) poll(nullptr, 0, 1);
                subagent.SendTo(link_.port(), Response(22, 5));
            }
        });
        for (int i = 0; i < 1000 && LinkSocketQueued() == 0; i++) poll(nullptr, 0, 1);
        LinkMessage request = Request(subagent.port());
        request.operation = operation;
        const int answered = SendAndWait(&request, &answer_);
        done = true;
        flood.join();
        serve.join();
        if (operation == OP_GET) {
            EXPECT_EQ(answered, 1) << LogCapture::Dump();
            EXPECT_EQ(asked, 2);
            EXPECT_EQ(answer_.int_value, 5);
        } else {
            EXPECT_EQ(answered, 0);
            EXPECT_EQ(asked, 1) << "a write phase reaches the subagent once";
        }
        ClearHoldoffs();
        LogCapture::Clear();
    }
    SetLinkWaitMs(LINK_WAIT_MS);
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
            EXPECT_EQ(SendAndWait(&request, &answer_), 1);
        }
        EXPECT_TRUE(SameBytes(answer_, answer));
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
    answer_ = Previous();
    LinkMessage request = Request(subagent.port());
    auto start = Clock::now();
    EXPECT_EQ(SendAndWait(&request, &answer_), 0);
    EXPECT_LT(MsSince(start), 3 * LINK_WAIT_MS);
    EXPECT_EQ(TableSize(), 1);
    EXPECT_EQ(answer_.command, 0);
    EXPECT_EQ(answer_.oid[0], 77u);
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
    EXPECT_EQ(SendAndWait(&request, &answer_), 0);
    EXPECT_LT(MsSince(start), 3 * LINK_WAIT_MS);
    done = true;
    chatter.join();
    EXPECT_GT(LogCapture::Count(LOG_NOTICE, "zubX: subagent says SEND_TRAP\n"), 0);
    EXPECT_EQ(LogCapture::Count(LOG_ERR, HoldoffLine(OnPort(chatty.port()))), 1) << LogCapture::Dump();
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
        EXPECT_EQ(SendAndWait(&request, &answer_), 1);
    }
    EXPECT_TRUE(SameBytes(answer_, fresh));

    // And with no answer at all, the stale one does not make the exchange succeed.
    ASSERT_TRUE(subagent.SendTo(link_.port(), stale));
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    LinkMessage request = Request(subagent.port());
    EXPECT_EQ(SendAndWait(&request, &answer_), 0);
    EXPECT_EQ(answer_.command, 0);
}

TEST_F(ExchangeTest, SilentSubagentCostsTheBoundOnceThenIsHeldOff) {
    UdpPeer silent;
    LinkMessage request = Request(silent.port());
    auto start = Clock::now();
    EXPECT_EQ(SendAndWait(&request, &answer_), 0);
    EXPECT_LT(MsSince(start), 3 * LINK_WAIT_MS);
    auto got = silent.ReceiveMessage(1000);
    ASSERT_TRUE(got);
    EXPECT_TRUE(SameBytes(*got, request));
    EXPECT_EQ(LogCapture::Count(LOG_ERR, HoldoffLine(OnPort(silent.port()))), 1) << LogCapture::Dump();

    // Held off: fails at once, sends nothing, logs nothing more.
    for (int i = 0; i < 3; i++) EXPECT_EQ(SendAndWait(&request, &answer_), 0);
    EXPECT_FALSE(silent.Receive(0));
    EXPECT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();

    // Another subagent is not held off.
    UdpPeer other;
    LinkMessage answer = Response(60);
    {
        Responder responder(other, link_.port(), {{answer, nullptr}});
        LinkMessage to_other = Request(other.port());
        EXPECT_EQ(SendAndWait(&to_other, &answer_), 1);
    }

    // Without signs of life, the hold-off runs out by itself: poll until the
    // exchange is sent again (the responder answers it), bounded.
    Responder responder(silent, link_.port(), {{answer, nullptr}});
    bool sent = false;
    auto deadline = Clock::now() + std::chrono::milliseconds(LINK_HOLDOFF_MS * 4);
    while (!sent && Clock::now() < deadline) {
        sent = SendAndWait(&request, &answer_) == 1;
        if (!sent) poll(nullptr, 0, 20);
    }
    EXPECT_TRUE(sent);
}

// A late answer is no sign that the next one will come in time. Any datagram
// from the port used to end the hold-off, so a late answer ended the very
// hold-off it had caused and the subagent cost the bound on every request.
TEST_F(ExchangeTest, OnlyItsTimeARegisterOrAnAnswerInTimeEndsAHoldOff) {
    struct Case {
        const char *what;
        bool ends;
    } cases[] = {
        {"a REGISTER naming its port", true},
        {"a new REGISTER for its subMIB, from elsewhere", true},
        {"a new load", true},
        {"its late RESPONSE, through the select loop", false},
        {"its late RESPONSE, still queued at the next exchange", false},
        {"another datagram from its port", false},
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
        g_linkMapping.settings.basePort = static_cast<uint16_t>(subagent.port() - 1);
        LinkMessage registration = Register(12, subagent.port(), "sa");
        DispatchDatagram(reinterpret_cast<const uint8_t *>(&registration), sizeof registration, nullptr);
        LinkMessage request = Request(subagent.port());
        LinkPduKey spent = PartlySpentRequest(subagent.port(), 50);
        ASSERT_EQ(SendAndWait(&request, &answer_, &spent), 0);
        ASSERT_TRUE(subagent.Receive(1000));
        ASSERT_EQ(SendAndWait(&request, &answer_), 0);
        ASSERT_FALSE(subagent.Receive(0));

        std::string what = c.what;
        if (what == "a REGISTER naming its port") {
            ASSERT_TRUE(DeliverFrom(subagent, Register(13, subagent.port(), "sa-b")));
        } else if (what == "a new REGISTER for its subMIB, from elsewhere") {
            ASSERT_TRUE(DeliverFrom(elsewhere, Register(12, subagent.port() + 1, "sa2")));
        } else if (what == "a new load") {
            ResetLinkExchange();
        } else if (what == "its late RESPONSE, through the select loop") {
            ASSERT_TRUE(DeliverFrom(subagent, Response(1)));
        } else if (what == "its late RESPONSE, still queued at the next exchange") {
            ASSERT_TRUE(subagent.SendTo(link_.port(), Response(1)));
            pollfd p{link_.fd(), POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 2000), 1);
        } else if (what == "another datagram from its port") {
            ASSERT_TRUE(DeliverFrom(subagent, Command(SEND_TRAP)));
        } else if (what == "a datagram from another local port") {
            ASSERT_TRUE(DeliverFrom(elsewhere, Command(SEND_TRAP)));
        } else {
            UdpPeer spoof(subagent.port(), htonl(0x7f000002));
            ASSERT_TRUE(spoof.ok());
            ASSERT_TRUE(DeliverFrom(spoof, Command(SEND_TRAP)));
        }

        if (c.ends) {
            Responder responder(subagent, link_.port(), {{Response(70), nullptr}});
            EXPECT_EQ(SendAndWait(&request, &answer_), 1);
        } else {
            EXPECT_EQ(SendAndWait(&request, &answer_), 0);
            EXPECT_FALSE(subagent.Receive(0)) << "sent while held off";
        }
    }
}

// Only the exchange waiting on the sender's port takes its RESPONSE; while
// another port is asked it is dropped, and a hold-off of its port stays (a
// held-off port is sent nothing, so no exchange ever waits on it).
TEST_F(ExchangeTest, AnswerIsTakenOnlyByTheExchangeWaitingOnItsPort) {
    const uint16_t port = 40050;
    sockaddr_in from = Loopback(port), asked_other = Loopback(port + 1), asked = Loopback(port);
    StartHoldoff(port, nullptr, 0);
    LinkMessage answer = Response(5);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&answer);
    LinkWait wait_other{asked_other, &answer_, 1, 0}, wait{asked, &answer_, 1, 0};
    EXPECT_EQ(DispatchDatagram(bytes, sizeof answer, &from, &wait_other), -1);
    EXPECT_EQ(HoldoffActive(port), 1);
    EXPECT_EQ(wait_other.received, 0u);
    ClearHoldoffs();
    EXPECT_EQ(DispatchDatagram(bytes, sizeof answer, &from, &wait), RESPONSE);
    EXPECT_EQ(wait.received, 1u);
    EXPECT_TRUE(SameBytes(answer_, answer));
}

TEST_F(ExchangeTest, OnlyTheAskedAddressAndPortAnswer) {
    struct Case {
        const char *ifAddress;  // where the REQUEST went
        uint16_t asked;
        const char *from;
        uint16_t from_port;
        int accepted;
    } cases[] = {
        {"127.0.0.1", 40001, "127.0.0.1", 40001, 1}, {"127.0.0.1", 40001, "127.0.0.1", 40002, 0},
        {"127.0.0.1", 40001, "127.0.0.2", 40001, 0}, {"0.0.0.0", 40001, "127.0.0.5", 40001, 1},
        {"0.0.0.0", 40001, "127.0.0.5", 40002, 0},   {"0.0.0.0", 40001, "10.0.0.1", 40001, 0},
        {"10.1.2.3", 40001, "10.1.2.3", 40001, 1},   {"10.1.2.3", 40001, "10.1.2.4", 40001, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + ":" + std::to_string(c.from_port) + " asked " + c.ifAddress + ":" +
                     std::to_string(c.asked));
        sockaddr_in asked = Address(c.ifAddress, c.asked), from = Address(c.from, c.from_port);
        EXPECT_EQ(AcceptResponse(&from, &asked), c.accepted);
    }
    sockaddr_in somewhere = Loopback(40001);
    EXPECT_EQ(AcceptResponse(nullptr, &somewhere), 0) << "sender unknown";
    EXPECT_EQ(AcceptResponse(&somewhere, nullptr), 0) << "nobody waits";
}

// Any local port's RESPONSE used to end the wait: a forger that outran the
// drain had its answer taken, and a SET the subagent refused was reported
// as done.
TEST_F(ExchangeTest, ResponseFromAnotherPortDuringTheWaitIsNotTheAnswer) {
    struct Case {
        const char *what;
        bool registered;  // the other port is a registered subagent's: its late answer, no line
        bool answers;     // the asked subagent answers after the other port
    } cases[] = {
        {"a local stranger, then the answer", false, true},
        {"another subagent's late answer, then the answer", true, true},
        {"a local stranger, and no answer", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EmptySubagentTable();
        ResetLinkExchange();
        ResetPeerLog();
        // Subagent ports: base + 1 to base + 18.
        UdpPeer subagent(static_cast<uint16_t>(link_.port() + 1)), other(static_cast<uint16_t>(link_.port() + 2));
        ASSERT_TRUE(subagent.ok() && other.ok());
        if (c.registered) {
            LinkMessage registration = Register(14, other.port(), "other");
            DispatchDatagram(reinterpret_cast<const uint8_t *>(&registration), sizeof registration, nullptr);
        }
        LogCapture::Clear();
        answer_ = Previous();
        LinkMessage forged = Response(66, 666), real = Response(50, 5);
        std::vector<Responder::Reply> replies = {{forged, &other}, {forged, &other}};
        if (c.answers) replies.push_back({real, nullptr});
        LinkMessage request = Request(subagent.port());
        {
            Responder responder(subagent, link_.port(), replies);
            LinkPduKey spent = PartlySpentRequest(subagent.port(), 100);
            EXPECT_EQ(SendAndWait(&request, &answer_, c.answers ? nullptr : &spent), c.answers ? 1 : 0);
        }
        if (c.answers) {
            EXPECT_TRUE(SameBytes(answer_, real));
        } else {
            EXPECT_EQ(answer_.command, 0);
            EXPECT_EQ(answer_.oid[0], 77u) << "the other port's RESPONSE became the answer";
        }
        std::string stray = "zubX: dropped RESPONSE from 127.0.0.1:" + std::to_string(other.port()) +
                            ": the waiting exchange asked port " + std::to_string(subagent.port()) + "\n";
        EXPECT_EQ(LogCapture::Count(LOG_NOTICE, stray), c.registered ? 0 : 2) << LogCapture::Dump();
        size_t holdoff_lines = c.answers ? 0 : 1;
        EXPECT_EQ(LogCapture::Lines().size(), (c.registered ? 0u : 2u) + holdoff_lines) << LogCapture::Dump();
    }
}

// A late answer of one subagent (seen at 505 ms, just past the bound) used
// to be taken as the answer of the next subagent asked.
TEST_F(ExchangeTest, LateAnswerOfOneSubagentIsNotTheNextOnesAnswer) {
    // Subagent ports: base + 1 to base + 18.
    UdpPeer first(static_cast<uint16_t>(link_.port() + 3)), second(static_cast<uint16_t>(link_.port() + 4));
    ASSERT_TRUE(first.ok() && second.ok());
    for (const LinkMessage &registration :
         {Register(15, first.port(), "first"), Register(16, second.port(), "second")})
        DispatchDatagram(reinterpret_cast<const uint8_t *>(&registration), sizeof registration, nullptr);
    LogCapture::Clear();
    LinkMessage to_first = Request(first.port()), to_second = Request(second.port());
    LinkPduKey spent = PartlySpentRequest(first.port(), 50);
    ASSERT_EQ(SendAndWait(&to_first, &answer_, &spent), 0);
    ASSERT_TRUE(first.Receive(1000));
    LinkMessage late = Response(81, 1), answer = Response(82, 2);

    {
        Responder responder(second, link_.port(), {{late, &first}, {answer, nullptr}});
        EXPECT_EQ(SendAndWait(&to_second, &answer_), 1);
    }
    EXPECT_TRUE(SameBytes(answer_, answer));

    {
        Responder responder(second, link_.port(), {{late, &first}});
        LinkPduKey nearly = PartlySpentRequest(second.port(), 100);
        EXPECT_EQ(SendAndWait(&to_second, &answer_, &nearly), 0);
    }
    EXPECT_EQ(answer_.command, 0);
    EXPECT_EQ(answer_.oid[0], 82u);

    // The late answers are dropped without a line of their own, and did not
    // end the first subagent's hold-off.
    // Each line names its registered subagent.
    EXPECT_EQ(LogCapture::Count(LOG_ERR, BudgetHoldoffLine(LabelText("first", 15, first.port(), 4242))), 1)
        << LogCapture::Dump();
    EXPECT_EQ(LogCapture::Count(LOG_ERR, BudgetHoldoffLine(LabelText("second", 16, second.port(), 4242))), 1)
        << LogCapture::Dump();
    EXPECT_EQ(LogCapture::Lines().size(), 2u) << LogCapture::Dump();
    EXPECT_EQ(SendAndWait(&to_first, &answer_), 0);
    EXPECT_FALSE(first.Receive(0));
}

// One request used to wait up to the bound on every exchange it made: a
// GETNEXT across thousands of objects or a GETBULK of many repetitions held
// snmpd for seconds or minutes. And a budget shared by all ports made a
// silent subagent's spent wait the end of every subagent after it: a walk
// lost their objects without a word.
TEST_F(ExchangeTest, TheWaitsOfOneRequestOnOnePortShareItsBudget) {
    UdpPeer slow, quick;
    LinkMessage to_slow = Request(slow.port()), to_quick = Request(quick.port());
    std::thread slowly([&] {
        if (!slow.Receive(3000)) return;
        poll(nullptr, 0, 200);  // a subagent that takes 200 ms
        slow.SendTo(link_.port(), Response(31));
    });
    LinkPduKey key{0xC0FFEE, 1, 1};
    auto start = Clock::now();
    EXPECT_EQ(SendAndWait(&to_slow, &answer_, &key), 1);
    slowly.join();

    // Its next question gets only what its first left of its budget, and
    // falling silent then holds it off.
    auto before = Clock::now();
    EXPECT_EQ(SendAndWait(&to_slow, &answer_, &key), 0);
    EXPECT_LT(MsSince(before), LINK_WAIT_MS - 100);
    EXPECT_LT(MsSince(start), LINK_PDU_BUDGET_MS + 200);
    EXPECT_TRUE(slow.Receive(1000));
    EXPECT_EQ(LogCapture::Count(LOG_ERR, BudgetHoldoffLine(OnPort(slow.port()))), 1) << LogCapture::Dump();

    // Another subagent of the same request is still asked, and answers.
    for (int i = 0; i < 3; i++) {
        Responder responder(quick, link_.port(), {{Response(40 + i), nullptr}});
        EXPECT_EQ(SendAndWait(&to_quick, &answer_, &key), 1);
        EXPECT_EQ(answer_.oid[0], static_cast<uint32_t>(40 + i));
    }
    EXPECT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();

    // Spent: the slow port's budget is gone for the rest of the request
    // even once its hold-off is over; nothing is sent to it.
    ClearHoldoffs();
    auto at = Clock::now();
    EXPECT_EQ(SendAndWait(&to_slow, &answer_, &key), 0);
    EXPECT_LT(MsSince(at), LINK_WAIT_MS / 2);  // no wait: one would run to its bound
    EXPECT_FALSE(slow.Receive(50));

    // The next request has the whole budget for it again.
    LinkPduKey next{0xC0FFEE, 2, 2};
    {
        Responder responder(slow, link_.port(), {{Response(32), nullptr}});
        EXPECT_EQ(SendAndWait(&to_slow, &answer_, &next), 1);
    }
}

TEST(PduBudget, ABudgetPerRequestKey) {
    const LinkPduKey first{0xA, 7, 70};
    struct Case {
        const char *what;
        std::optional<LinkPduKey> then;  // asked after `first` spent 300 ms; nullopt: no request known
        int64_t left;
    } cases[] = {
        {"the same request", first, LINK_PDU_BUDGET_MS - 300},
        {"another session", LinkPduKey{0xB, 7, 70}, LINK_PDU_BUDGET_MS},
        {"the session record reused for a new PDU", LinkPduKey{0xA, 8, 70}, LINK_PDU_BUDGET_MS},
        {"another request id", LinkPduKey{0xA, 7, 71}, LINK_PDU_BUDGET_MS},
        {"no agent session", std::nullopt, LINK_PDU_BUDGET_MS},
    };
    const int32_t port = 25376, other = 25377;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetPduBudget();
        EXPECT_EQ(PduBudgetLeftMs(&first, port), LINK_PDU_BUDGET_MS);
        ChargePduExchange(&first, port, 300);
        ChargePduExchange(nullptr, port, 100);  // no request known: charged to nobody
        EXPECT_EQ(PduBudgetLeftMs(c.then ? &*c.then : nullptr, port), c.left);
        EXPECT_EQ(PduBudgetLeftMs(&first, other), LINK_PDU_BUDGET_MS) << "another port's budget is its own";
    }
    ResetPduBudget();
    ChargePduExchange(&first, port, LINK_PDU_BUDGET_MS + 40);
    EXPECT_EQ(PduBudgetLeftMs(&first, port), 0);
    EXPECT_EQ(PduBudgetLeftMs(&first, other), LINK_PDU_BUDGET_MS);

    // Requests whose exchanges interleave (delegated ones) keep their own.
    ResetPduBudget();
    const LinkPduKey second{0xA, 9, 90};
    ChargePduExchange(&first, port, 300);
    ChargePduExchange(&second, port, 100);
    EXPECT_EQ(PduBudgetLeftMs(&first, port), LINK_PDU_BUDGET_MS - 300);
    EXPECT_EQ(PduBudgetLeftMs(&second, port), LINK_PDU_BUDGET_MS - 100);
    // The budget charged longest ago makes room for a new request's.
    for (int64_t i = 0; i < PDU_BUDGET_REQUESTS; i++) {
        const LinkPduKey more{0xC, i, i};
        ChargePduExchange(&more, port, 1);
    }
    EXPECT_EQ(PduBudgetLeftMs(&first, port), LINK_PDU_BUDGET_MS);

    // Every registered subagent's port fits the request's table.
    ResetPduBudget();
    for (int32_t i = 0; i < PDU_BUDGET_PORTS; i++) ChargePduExchange(&first, 30000 + i, 10);
    EXPECT_EQ(PduBudgetLeftMs(&first, 30000 + PDU_BUDGET_PORTS - 1), LINK_PDU_BUDGET_MS - 10);
}

TEST_F(ExchangeTest, DatagramFromAnotherAddressIsDroppedWithARateLimitedLine) {
    UdpPeer stranger(0, htonl(0x7f000002));
    ASSERT_TRUE(stranger.ok());
    answer_ = Previous();
    for (const LinkMessage &msg : {Register(3, 40003, "forged"), Response(1), Disconnect(3)})
        ASSERT_TRUE(DeliverFrom(stranger, msg));
    EXPECT_EQ(TableSize(), 0);
    EXPECT_EQ(answer_.oid[0], 77u);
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
