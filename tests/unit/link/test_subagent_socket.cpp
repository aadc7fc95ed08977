// The registering socket's checks: which entries a lookup of their port
// finds gone, what a REGISTER notes, and the limiter that bounds the lookups
// unasked datagrams may cost.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/monotonic_clock.h"
#include "link/lookup_limit.h"
#include "link/peer_admission.h"
#include "link/subagent_socket.h"
#include "link/subagent_table.h"
#include "tests/support/subagent_label_text.h"
#include "tests/unit/link/foreign_socket.h"
#include "tests/unit/link/link_test_support.h"

namespace {

constexpr uint16_t BASE = LINK_DEFAULT_BASE_PORT;

uint64_t InodeOf(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

std::vector<int32_t> SubMibs() {
    std::vector<int32_t> out;
    for (SubagentEntry *e = g_link.subagents.first; e; e = e->next) out.push_back(e->subMIB);
    return out;
}

class RegisteredSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLoadState();
        g_traceMapping.debug.flags = 0;
        g_linkMapping.settings = SettingsCache{BASE, htonl(INADDR_LOOPBACK), 1};
        ResetPeerLog();
        LogCapture::Clear();
    }
    void TearDown() override { ResetLoadState(); }
    // An entry of `submib` on `port`, its socket noted as given (noted 0: not noted).
    void Add(int32_t submib, int32_t port, int noted, uint64_t inode) {
        LinkMessage msg = Register(submib, port, "sa");
        ASSERT_EQ(AddSubagent(&msg), 1);
        for (SubagentEntry *e = g_link.subagents.first; e; e = e->next)
            if (e->subMIB == submib && e->port == port) {
                e->socketNoted = noted;
                e->inode = inode;
            }
    }
};

// The entries are all "sa" of the default pid.
std::string Gone(int submib, int port, const char *reason) {
    return "zubX: " + LabelText("sa", submib, port, 4242) + " is gone; " + reason + "\n";
}

TEST_F(RegisteredSocketTest, RemoveGoneSubagentsTakesOnlyEntriesWhoseSocketIsNotThere) {
    // Entries: 22 noted inode 100 on 25376, 23 noted inode 100 on 25376 (one
    // process, two subMIBs), 24 not noted on 25376, 30 noted "nothing there"
    // on 25376, 40 noted inode 100 on 25377 (another port: never touched).
    struct Case {
        const char *what;
        LinkOwnerResult found;
        uint64_t inode;
        int unnotedToo;
        std::vector<int32_t> left;
        std::vector<std::string> lines;
    } cases[] = {
        {"the noted socket is there",
         LINK_OWNER_FOUND,
         100,
         0,
         {22, 23, 24, 40},
         {Gone(30, 25376, "another socket holds the port")}},
        {"another socket is there",
         LINK_OWNER_FOUND,
         101,
         0,
         {24, 40},
         {Gone(22, 25376, "another socket holds the port"), Gone(23, 25376, "another socket holds the port"),
          Gone(30, 25376, "another socket holds the port")}},
        {"nothing is there",
         LINK_OWNER_NONE,
         0,
         0,
         {24, 40},
         {Gone(22, 25376, "nothing receives there"), Gone(23, 25376, "nothing receives there"),
          Gone(30, 25376, "nothing receives there")}},
        {"nothing is there, refused",
         LINK_OWNER_NONE,
         0,
         1,
         {40},
         {Gone(22, 25376, "nothing receives there"), Gone(23, 25376, "nothing receives there"),
          Gone(24, 25376, "nothing receives there"), Gone(30, 25376, "nothing receives there")}},
        {"another socket is there, refused",
         LINK_OWNER_FOUND,
         101,
         1,
         {24, 40},
         {Gone(22, 25376, "another socket holds the port"), Gone(23, 25376, "another socket holds the port"),
          Gone(30, 25376, "another socket holds the port")}},
        {"the lookup cannot answer", LINK_OWNER_UNREADABLE, 0, 1, {22, 23, 24, 30, 40}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetLoadState();
        ResetPeerLog();
        LogCapture::Clear();
        Add(22, 25376, 1, 100);
        Add(23, 25376, 1, 100);
        Add(24, 25376, 0, 0);
        Add(30, 25376, 1, 0);
        Add(40, 25377, 1, 100);
        LogCapture::Clear();
        LinkSocketOwner owner{0, c.inode};
        EXPECT_EQ(RemoveGoneSubagents(25376, c.found, &owner, c.unnotedToo),
                  static_cast<int>(5 - c.left.size()));
        EXPECT_EQ(SubMibs(), c.left);
        EXPECT_EQ(g_link.subagents.count, static_cast<int>(c.left.size()));
        std::vector<std::string> lines;
        for (const LoggedLine &line : LogCapture::Lines()) {
            EXPECT_EQ(line.priority, LOG_WARNING);
            lines.push_back(line.text);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

// The fault guarded: an entry outlived its socket, and whoever bound the
// freed port next was sent the subMIB's REQUESTs, SET values included, or
// had its answers taken. The port is taken over at once after checks that
// passed, as a squatter that waits in bind() does: a check that trusted an
// earlier lookup, or the kernel's announcement of the closed socket (which
// comes after the port is free again), would let it through.
TEST_F(RegisteredSocketTest, RegisterNotesTheSocketAndAnotherOnThePortEndsTheEntry) {
    g_link.peerUsers = PeerUsers{1, 0, {}, {}};
    struct Case {
        const char *what;
        bool fromOwnPort;  // sent from the port it names, else from another socket
        bool answerFirst;  // the squatter's answer meets the checks before a REQUEST does
    } cases[] = {{"sent from the port it names", true, false},
                 {"sent from another socket", false, false},
                 {"sent from the port it names, the squatter answers", true, true},
                 {"sent from another socket, the squatter answers", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetLoadState();
        LogCapture::Clear();
        uint16_t port;
        {
            UdpPeer subagent, other;
            ASSERT_TRUE(subagent.ok() && other.ok());
            port = subagent.port();
            g_linkMapping.settings.basePort = static_cast<uint16_t>(port - 1);
            LinkMessage msg = Register(22, port, "sa");
            sockaddr_in from = Loopback(c.fromOwnPort ? port : other.port());
            ASSERT_EQ(AdmitRegister(&msg, &from), 1);
            SubagentEntry *entry = FindSubagent(22);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->socketNoted, 1);
            EXPECT_EQ(entry->inode, InodeOf(subagent.fd()));
            EXPECT_EQ(SubagentSocketHeld(port), 1);
            sockaddr_in answer = Loopback(port);
            EXPECT_EQ(SubagentAnswerSocketHeld(&answer), 1);
            EXPECT_NE(FindSubagent(22), nullptr);
        }
        UdpPeer squatter(port);
        ASSERT_TRUE(squatter.ok());
        sockaddr_in squatterAnswer = Loopback(port);
        EXPECT_EQ(c.answerFirst ? SubagentAnswerSocketHeld(&squatterAnswer) : SubagentSocketHeld(port), 0);
        EXPECT_EQ(FindSubagent(22), nullptr);
        EXPECT_EQ(LogCapture::Count(LOG_WARNING, Gone(22, port, "another socket holds the port")), 1);
        // The port's next REGISTER is taken as usual.
        LinkMessage again = Register(22, port, "sa");
        sockaddr_in from = Loopback(port);
        ASSERT_EQ(AdmitRegister(&again, &from), 1);
        ASSERT_NE(FindSubagent(22), nullptr);
        EXPECT_EQ(FindSubagent(22)->inode, InodeOf(squatter.fd()));
        EXPECT_EQ(SubagentSocketHeld(port), 1);
    }
}

TEST_F(RegisteredSocketTest, ARefusedPortEndsItsEntriesUnlessTheRegisteredSocketIsThere) {
    UdpPeer alive;
    ASSERT_TRUE(alive.ok());
    const uint16_t closed = [] {
        UdpPeer gone;
        return gone.port();
    }();
    Add(22, closed, 0, 0);  // never noted: the refusal alone speaks for it
    Add(23, alive.port(), 1, InodeOf(alive.fd()));
    LogCapture::Clear();
    EXPECT_EQ(SubagentPortRefused(alive.port()), 0);  // a refusal older than the socket
    EXPECT_EQ(SubagentPortRefused(closed), 1);
    EXPECT_EQ(SubMibs(), std::vector<int32_t>{23});
    EXPECT_EQ(LogCapture::Count(LOG_WARNING, Gone(22, closed, "nothing receives there")), 1);
}

sockaddr_in Sender(uint16_t port) { return Loopback(port); }

TEST(LookupLimit, BurstsThenRatesPerSenderAndForAll) {
    // Each step takes `count` lookups from senders `first` .. `first+count-1`
    // (or `count` times from `first` when `same`) at `atMs`, and expects
    // `granted` of them and the last result.
    struct Step {
        const char *what;
        int64_t atMs;
        uint16_t first;
        int count;
        bool same;
        int granted;
        LookupGrant last;
    };
    const int64_t REFILL = 1000 / LOOKUP_SENDER_PER_SECOND;
    static_assert(LOOKUP_ALL_PER_SECOND * 4 >= 1000 && LOOKUP_ALL_PER_SECOND * 4 < 2000,
                  "one shared lookup per 4 ms");
    const Step steps[] = {
        {"one sender's burst", 0, 1000, LOOKUP_SENDER_BURST, true, LOOKUP_SENDER_BURST, LOOKUP_GRANTED},
        {"then it is spent", 0, 1000, 1, true, 0, LOOKUP_SENDER_SPENT},
        {"not yet refilled", REFILL - 1, 1000, 1, true, 0, LOOKUP_SENDER_SPENT},
        {"one refill period brings one", REFILL, 1000, 2, true, 1, LOOKUP_SENDER_SPENT},
        // The shared bucket refilled meanwhile and gave the one above.
        {"other senders take the rest of the shared burst", REFILL, 2000, LOOKUP_ALL_BURST - 1, false,
         LOOKUP_ALL_BURST - 1, LOOKUP_GRANTED},
        {"a new sender finds the shared bucket spent", REFILL, 3000, 1, false, 0, LOOKUP_ALL_SPENT},
        {"4 ms bring one shared lookup", REFILL + 4, 3001, 2, false, 1, LOOKUP_ALL_SPENT},
        {"after an hour both are full again, no more", 3600000, 1000, LOOKUP_SENDER_BURST + 1, true,
         LOOKUP_SENDER_BURST, LOOKUP_SENDER_SPENT},
    };
    ResetLoadState();
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        int granted = 0;
        LookupGrant last = LOOKUP_GRANTED;
        for (int i = 0; i < s.count; i++) {
            sockaddr_in from = Sender(static_cast<uint16_t>(s.same ? s.first : s.first + i));
            last = TakeLookup(&from, s.atMs);
            if (last == LOOKUP_GRANTED) granted++;
        }
        EXPECT_EQ(granted, s.granted);
        EXPECT_EQ(last, s.last);
    }
    ResetLoadState();
}

TEST(LookupLimit, ThousandsOfSendersCostNoMoreThanTheSharedBucket) {
    // More senders than the table holds each come back with a fresh bucket
    // of their own, but never with more of the shared one.
    ResetLoadState();
    int granted = 0;
    for (int i = 0; i < 15000; i++) {
        sockaddr_in from = Sender(static_cast<uint16_t>(10000 + i));
        if (TakeLookup(&from, i / 15) == LOOKUP_GRANTED) granted++;  // 15 senders per ms for 1 s
    }
    EXPECT_GE(granted, LOOKUP_ALL_BURST + LOOKUP_ALL_PER_SECOND - 2);
    EXPECT_LE(granted, LOOKUP_ALL_BURST + LOOKUP_ALL_PER_SECOND);
    ResetLoadState();
}

TEST(LookupLimit, EachSubagentPortAndTheRefusalsHaveBucketsOfTheirOwn) {
    // (what, the taker, its burst, its rate per second)
    struct Case {
        const char *what;
        bool (*take)(int64_t nowMs);
        int burst;
        int perSecond;
    } cases[] = {
        {"port slot 0", [](int64_t now) { return TakePortLookup(0, now) == LOOKUP_GRANTED; },
         LOOKUP_PORT_BURST, LOOKUP_PORT_PER_SECOND},
        {"port slot 17", [](int64_t now) { return TakePortLookup(17, now) == LOOKUP_GRANTED; },
         LOOKUP_PORT_BURST, LOOKUP_PORT_PER_SECOND},
        {"refusal acknowledgements", [](int64_t now) { return TakeRefusalAck(now) != 0; }, REFUSAL_ACK_BURST,
         REFUSAL_ACK_PER_SECOND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetLoadState();
        // Thousands of other senders spend the shared bucket first.
        for (int i = 0; i < 5000; i++) {
            sockaddr_in from = Sender(static_cast<uint16_t>(10000 + i));
            TakeLookup(&from, 0);
        }
        int granted = 0;
        for (int i = 0; i < c.burst + 5; i++) granted += c.take(0);
        EXPECT_EQ(granted, c.burst);
        granted = 0;
        for (int i = 0; i < c.perSecond + 5; i++) granted += c.take(1000);
        EXPECT_EQ(granted, c.perSecond);
    }
    // A slot outside the 18 ports is never granted; the neighbours are not spent.
    EXPECT_EQ(TakePortLookup(LINK_SUBAGENT_PORTS, 0), LOOKUP_SENDER_SPENT);
    EXPECT_EQ(TakePortLookup(-1, 0), LOOKUP_SENDER_SPENT);
    EXPECT_EQ(TakePortLookup(5, 1000), LOOKUP_GRANTED);
    ResetLoadState();
}

// The fault guarded: a flood from many sockets spent the one limiter all
// senders shared, so a restarted subagent's DISCONNECT and REGISTER were
// dropped unlooked-up and it never registered again.
TEST_F(RegisteredSocketTest, ASubagentOnItsOwnPortIsLookedUpWhateverOthersSend) {
    UdpPeer subagent;
    ASSERT_TRUE(subagent.ok());
    const uint16_t port = subagent.port();
    g_linkMapping.settings.basePort = static_cast<uint16_t>(port - 1);
    for (int i = 0; i < 5000; i++) {
        sockaddr_in flooder = Sender(static_cast<uint16_t>(10000 + i % 2000));
        TakeLookup(&flooder, MonotonicMs());
    }
    sockaddr_in from = Loopback(port);
    LinkMessage disc = Command(DISCONNECT);
    disc.disc_submib = 22;
    LinkMessage reg = Register(22, port, "sa");
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        EXPECT_EQ(AdmitDisconnect(&disc, &from), 1);
        ASSERT_EQ(AdmitRegister(&reg, &from), 1);
        ASSERT_NE(FindSubagent(22), nullptr);
        EXPECT_EQ(FindSubagent(22)->inode, InodeOf(subagent.fd()));
    }
    EXPECT_EQ(LogCapture::Dump().find("too many REGISTER and DISCONNECT datagrams"), std::string::npos)
        << LogCapture::Dump();
}

}  // namespace
