// The subagent table: order, removal, name copy, notices, allocation failure,
// the cap and the update in place; and the admission of REGISTER and
// DISCONNECT: the port range and the user whose socket sent them.
// This binary links with --wrap for malloc, calloc and free so allocations
// can be failed and entries counted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "link/peer_admission.h"
#include "link/subagent_table.h"
#include "trace/debug_trace.h"
#include "trace/peer_log.h"
#include "link/settings.h"
#include "tests/support/subagent_label_text.h"
#include "tests/support/agent_fixture.h"
#include "tests/unit/link/foreign_socket.h"
#include "tests/unit/link/link_test_support.h"

namespace {
// Nonzero makes both allocation wrappers return null for entry-sized requests. Other sizes still
// succeed, so strings, log capture and gtest itself keep working while a test has it set.
int g_failEntries = 0;         // fail allocations of an entry's size while set
// Not reset between tests: the count comes back to zero because TearDown empties the table. Any
// block of exactly an entry's size counts, whoever asked for it.
int g_liveEntries = 0;         // entry-sized blocks allocated and not freed
// A null slot is free. The 64 slots match the table's cap, so a full table is tracked to the last
// entry; with no free slot a block is handed out uncounted.
void *g_entryBlocks[64];

// Records the block in the first free slot and returns it unchanged, so a wrapper can pass the
// result straight on. A null block, from a real allocation that failed, is neither stored nor
// counted.
void *TrackEntry(void *block) {
    for (auto &slot : g_entryBlocks)
        if (block && !slot) {
            slot = block;
            g_liveEntries++;
            // Without the break one block would fill every free slot and raise the count once for
            // each.
            break;
        }
    return block;
}
}  // namespace

// With --wrap the linker binds the __real_ names to the original functions. The wrappers must go
// through them, since a plain malloc call here would lead back into the wrapper and recurse.
extern "C" void *__real_malloc(size_t);
extern "C" void *__real_calloc(size_t, size_t);
extern "C" void __real_free(void *);

// malloc followed by memset may be compiled into calloc; both are watched.
extern "C" void *__wrap_malloc(size_t size) {
    if (size != sizeof(SubagentEntry)) return __real_malloc(size);
    return g_failEntries ? nullptr : TrackEntry(__real_malloc(size));
}

extern "C" void *__wrap_calloc(size_t count, size_t size) {
    // The product is compared, so an entry is recognised however the caller splits it between
    // count and size.
    if (count * size != sizeof(SubagentEntry)) return __real_calloc(count, size);
    return g_failEntries ? nullptr : TrackEntry(__real_calloc(count, size));
}

extern "C" void __wrap_free(void *block) {
    // The null check matters: free(nullptr) is legal and would otherwise match every empty slot,
    // lowering the count by up to 64. The slot is cleared before the real free, so the same
    // address can be tracked again when the allocator reuses it.
    for (auto &slot : g_entryBlocks)
        if (block && slot == block) {
            slot = nullptr;
            g_liveEntries--;
        }
    __real_free(block);
}

namespace {

// Walks the links instead of reading subagents.count, so a test can check that the list and the
// counter agree.
int TableSize() {
    int n = 0;
    for (SubagentEntry *e = g_link.subagents.first; e; e = e->next) n++;
    return n;
}

// Follows the links from first, which is oldest first, so one vector comparison checks both which
// entries are left and their order.
std::vector<int32_t> SubMibs() {
    std::vector<int32_t> out;
    for (SubagentEntry *e = g_link.subagents.first; e; e = e->next) out.push_back(e->subMIB);
    return out;
}

// Time stands still unless a test moves it, which keeps the rate limit of the peer log independent
// of how fast the tests run.
int64_t g_now = 0;
int64_t FakeClock() { return g_now; }

// The admitted ports are BASE + 1 to BASE + 18. The expected log lines spell them out as 25376 to
// 25393, so those texts hold only while the default base port is 25375.
constexpr uint16_t BASE = LINK_DEFAULT_BASE_PORT;

// Puts the global state that the table and the log use back to a known start for each test, since
// g_link, the settings and the captured log outlive a single test.
class SubagentTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_traceMapping.debug.flags = 0;
        // The interface address is kept in network byte order, hence htonl; a test that changes it
        // has to convert as well.
        g_linkMapping.settings = SettingsCache{BASE, htonl(INADDR_LOOPBACK), 1};
        // Neither "any" nor a listed uid: tests that need other users admitted set this
        // themselves.
        g_link.peerUsers = PeerUsers{0, 0, {}, {}};
        SetPeerLogClock(FakeClock);
        g_now = 1000000;
        // ResetPeerLog may itself write a summary of lines held back earlier, so the captured log
        // is cleared after it and not before. The loops below that use both keep the same order.
        ResetPeerLog();
        LogCapture::Clear();
    }
    void TearDown() override {
        // Frees the entries as well as unlinking them, so the next test starts with g_liveEntries
        // at zero.
        EmptySubagentTable();
        SetPeerLogClock(nullptr);
    }
    // Goes straight to AddSubagent and so past the port check of AdmitRegister, which is why tests
    // can use ports such as 40001. It drops the result; tests that care about a refusal call
    // AddSubagent themselves.
    void Add(int32_t submib, int32_t port, const char *name = "sa") {
        LinkMessage msg = Register(submib, port, name);
        AddSubagent(&msg);
    }
};

TEST_F(SubagentTableTest, EmptyTableFindsNothingAndRemovesNothing) {
    EXPECT_EQ(FindSubagent(1), nullptr);
    RemoveSubagent(1);
    EXPECT_EQ(g_link.subagents.first, nullptr);
}

// The lookup returns the first match from the head of the list, so a second handler for a subMIB
// waits behind the first.
TEST_F(SubagentTableTest, SameSubMibTwiceOldestServesAndLeavesFirst) {
    Add(3, 40001, "old");
    Add(3, 40002, "new");
    ASSERT_NE(FindSubagent(3), nullptr);
    EXPECT_EQ(FindSubagent(3)->port, 40001);
    LinkMessage bye = Disconnect(3);
    // One DISCONNECT takes out one entry, not all those of the subMIB: port 40001 goes and 40002
    // takes over.
    SubagentDisconnected(&bye);
    ASSERT_NE(FindSubagent(3), nullptr);
    EXPECT_EQ(FindSubagent(3)->port, 40002);
    EXPECT_STREQ(FindSubagent(3)->name, "new");
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: subMIB 3 handler has disconnected\n"), 1);
}

// The four cases are the head, the middle, the tail and a subMIB that is not there; each takes a
// different way through the relinking. The live count shows that the unlinked entry was also
// freed, and that nothing was freed for subMIB 9.
TEST_F(SubagentTableTest, RemovalKeepsTheOthersInOrder) {
    struct Case {
        int32_t remove;
        std::vector<int32_t> left;
    } cases[] = {{1, {2, 3}}, {2, {1, 3}}, {3, {1, 2}}, {9, {1, 2, 3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE("remove " + std::to_string(c.remove));
        EmptySubagentTable();
        Add(1, 40001);
        Add(2, 40002);
        Add(3, 40003);
        RemoveSubagent(c.remove);
        EXPECT_EQ(SubMibs(), c.left);
        EXPECT_EQ(g_liveEntries, static_cast<int>(c.left.size()));
    }
}

// Covers both ways an entry is released, a single removal and emptying the whole table.
TEST_F(SubagentTableTest, EntriesAreReleasedOnRemovalAndWhenEmptied) {
    Add(1, 40001);
    Add(2, 40002);
    Add(3, 40003);
    EXPECT_EQ(g_liveEntries, 3);
    LinkMessage bye = Disconnect(2);
    SubagentDisconnected(&bye);
    EXPECT_EQ(g_liveEntries, 2);
    // The next load empties what an earlier load left behind.
    EmptySubagentTable();
    EXPECT_EQ(g_liveEntries, 0);
    EXPECT_EQ(g_link.subagents.first, nullptr);
}

TEST_F(SubagentTableTest, DisconnectOfUnknownSubMibStillLogs) {
    Add(1, 40001);
    LinkMessage bye = Disconnect(77);
    SubagentDisconnected(&bye);
    EXPECT_EQ(SubMibs(), std::vector<int32_t>{1});
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: subMIB 77 handler has disconnected\n"), 1);
}

// The subMIB is padded to two columns in the REGISTER notice: 5 becomes " 5", while 123 and -1
// fill the width already. The name field holds 84 bytes, so at most 83 characters and the closing
// zero are kept.
TEST_F(SubagentTableTest, RegisterNoticeTraceAndEntry) {
    const std::string name83(83, 'n');
    struct Case {
        int32_t submib, port;
        std::string name;  // as sent in reg_name (84 bytes, cut by the builder)
        std::string kept;  // as held in the entry and logged
        std::string shown_submib;
    } cases[] = {
        {5, 25376, "alpha", "alpha", " 5"},
        {123, 25377, "", "", "123"},
        {-1, 1, "neg", "neg", "-1"},
        {7, 25378, name83, name83, " 7"},
        // 84 characters and no zero byte anywhere in the field: cut, not over-read.
        {8, 25379, name83 + "X", name83, " 8"},
    };
    g_traceMapping.debug.flags = DBG_PEER;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EmptySubagentTable();
        LogCapture::Clear();
        // A fresh capture for each case, so Text() holds only the output of this registration.
        TraceCapture trace;
        LinkMessage msg = Register(c.submib, c.port, c.name.c_str(), 999);
        AddSubagent(&msg);

        // Log and trace carry the same sentence and differ only in what precedes it: the log has a
        // prefix on the line, the trace a header line of its own.
        std::string line = "subMIB " + c.shown_submib + " will be sent on port " + std::to_string(c.port) +
                           " to " + c.kept + "\n";
        EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: " + line), 1) << LogCapture::Dump();
        EXPECT_EQ(trace.Text(), "-----zubX:\n" + line);
        SubagentEntry *entry = FindSubagent(c.submib);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->port, c.port);
        EXPECT_EQ(entry->pid, 999);
        EXPECT_EQ(std::string(entry->name), c.kept);
    }
}

TEST_F(SubagentTableTest, NoTraceWithoutPeerFlag) {
    // Another flag is set rather than none, to show that the peer bit itself is tested and not
    // just a nonzero value.
    g_traceMapping.debug.flags = DBG_REQUESTS;
    TraceCapture trace;
    Add(4, 40004);
    LinkMessage bye = Disconnect(4);
    SubagentDisconnected(&bye);
    EXPECT_EQ(trace.Text(), "");
}

// The table is empty here, so the trace, like the notice, does not depend on an entry being found.
// The subMIB is not padded in the disconnect line, unlike in the REGISTER line.
TEST_F(SubagentTableTest, DisconnectTrace) {
    g_traceMapping.debug.flags = DBG_PEER;
    TraceCapture trace;
    LinkMessage bye = Disconnect(12);
    SubagentDisconnected(&bye);
    EXPECT_EQ(trace.Text(), "-----zubX:\nsubMIB 12 handler has disconnected\n");
}

TEST_F(SubagentTableTest, AllocationFailureLeavesTableIntact) {
    Add(1, 40001, "one");
    Add(2, 40002, "two");
    LogCapture::Clear();
    // Set around this one call only, so the entries before it and the retry after it are allocated
    // normally.
    g_failEntries = 1;
    Add(3, 40003, "three");
    g_failEntries = 0;
    EXPECT_EQ(SubMibs(), (std::vector<int32_t>{1, 2}));
    // The notice is written even though the entry is not made, so a failed REGISTER leaves two
    // lines: this one and the error below.
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: subMIB  3 will be sent on port 40003 to three\n"), 1);
    EXPECT_EQ(LogCapture::Count(LOG_ERR, "zubX: no memory for " + LabelText("three", 3, 40003, 4242) +
                                             "; REGISTER ignored\n"),
              1)
        << LogCapture::Dump();
    // The retry must append after 2, which shows that the failure left the end of the list usable.
    Add(3, 40003, "three");
    EXPECT_EQ(SubMibs(), (std::vector<int32_t>{1, 2, 3}));
}

// The fault guarded: 62,960 REGISTERs were taken in, each appended.
TEST_F(SubagentTableTest, TableIsCappedAndAFullTableStillUpdatesInPlace) {
    // i % 18 spreads the 64 entries over ports BASE + 1 to BASE + 18. Ports repeat but subMIBs do
    // not, so each call appends. They name no owner, so the share of a single user does not stop
    // them.
    for (int i = 1; i <= SUBAGENT_TABLE_MAX; i++) Add(i, BASE + 1 + i % 18);
    EXPECT_EQ(g_link.subagents.count, SUBAGENT_TABLE_MAX);
    LogCapture::Clear();

    LinkMessage extra = Register(1000, BASE + 1, "extra");
    EXPECT_EQ(AddSubagent(&extra), 0);
    EXPECT_EQ(FindSubagent(1000), nullptr);
    // The refusal comes without an entry being left allocated: the number of live blocks is still
    // that of a full table.
    EXPECT_EQ(g_liveEntries, SUBAGENT_TABLE_MAX);
    // The 64 registrations above have used up the budget for REGISTER notices. The refusal is
    // still logged because refusals are counted separately.
    EXPECT_EQ(
        LogCapture::Count(
            LOG_WARNING, "zubX: REGISTER of " + LabelText("extra", 1000, BASE + 1, 4242) +
                             " refused: the subagent table is full (64 entries)\n"),
        1)
        << LogCapture::Dump();

    // A subagent already in the table may still register again.
    LinkMessage again = Register(5, BASE + 1 + 5, "five-again", 55);
    // The loop gave subMIB 5 the port BASE + 1 + 5 % 18 = BASE + 6, the same as here, so this
    // matches an entry and needs no room. On another port it would be a new entry and a full table
    // would refuse it.
    EXPECT_EQ(AddSubagent(&again), 1);
    EXPECT_STREQ(FindSubagent(5)->name, "five-again");
    EXPECT_EQ(g_link.subagents.count, SUBAGENT_TABLE_MAX);

    // Room again after a removal.
    RemoveSubagent(7);
    // The message refused above is now taken: 64 - 1 + 1 brings the count back to the cap.
    EXPECT_EQ(AddSubagent(&extra), 1);
    EXPECT_EQ(g_link.subagents.count, SUBAGENT_TABLE_MAX);
    EXPECT_EQ(g_liveEntries, SUBAGENT_TABLE_MAX);
    EmptySubagentTable();
    EXPECT_EQ(g_link.subagents.count, 0);
}

// The fault guarded: a user given subMIBs 30 to 33 filled the 64 entries
// and root's subagent was refused "table full".
TEST_F(SubagentTableTest, EachUserHasAShareAndPrivilegedSubagentsFindRoom) {
    // Hands the owner to AddSubagent directly, so no socket is looked up and any uid can be played
    // without being root.
    auto add = [](int32_t submib, int32_t port, uid_t owner) {
        LinkMessage msg = Register(submib, port, "sa");
        return AddSubagent(&msg, owner);
    };
    auto owned = [](uid_t owner) {
        int n = 0;
        for (SubagentEntry *e = g_link.subagents.first; e; e = e->next) n += e->owner == owner;
        return n;
    };
    // Four users take their share each, 16 subMIBs over the 18 ports.
    const uid_t users[] = {1001, 1002, 1003, 1004};
    // User number u gets subMIBs 100 * (u + 1) to 100 * (u + 1) + 15, so uid 1001 holds 100 to 115
    // and uid 1004 holds 400 to 415. Four shares of 16 are exactly the 64 entries. ASSERT is used
    // since the steps below mean nothing unless the table is full.
    for (int u = 0; u < 4; u++)
        for (int i = 0; i < SUBAGENT_USER_SHARE; i++)
            ASSERT_EQ(add(100 * (u + 1) + i, BASE + 1 + i, users[u]), 1);
    ASSERT_EQ(g_link.subagents.count, SUBAGENT_TABLE_MAX);
    // (what, subMIB registered on the first port, owner, taken, the line)
    const std::string euid = std::to_string(geteuid());
    // The steps build on each other in one table. The first is refused for the share although the
    // table is full too, so the share is checked first. In the third all four users hold 16; the
    // tie goes to uid 1001, whose newest entry is 115 on port 25376 + 15 = 25391. That leaves it
    // 15, so the fourth step takes 215 from uid 1002.
    struct Step {
        const char *what;
        int32_t submib;
        uid_t owner;
        int taken;
        std::string line;
    } steps[] = {
        {"a user beyond its share", 120, 1001, 0,
         "zubX: REGISTER of " + LabelText("sa", 120, BASE + 1, 4242) +
             " from uid 1001 refused: the user has its share of the subagent table (16 entries)\n"},
        {"an unknown owner in a full table", 900, SUBAGENT_OWNER_UNKNOWN, 0,
         "zubX: REGISTER of " + LabelText("sa", 900, BASE + 1, 4242) +
             " refused: the subagent table is full (64 entries)\n"},
        {"root: the newest entry of the first user holding most gives way", 22, 0, 1,
         "zubX: " + LabelText("sa", 115, 25391, 4242) + " of uid 1001 removed to make room for " +
             LabelText("sa", 22, BASE + 1, 4242) + " of uid 0: the subagent table is full\n"},
        {"snmpd's user: now the next user holds most", 23, geteuid(), 1,
         "zubX: " + LabelText("sa", 215, 25391, 4242) + " of uid 1002 removed to make room for " +
             LabelText("sa", 23, BASE + 1, 4242) + " of uid " + euid + ": the subagent table is full\n"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        LogCapture::Clear();
        EXPECT_EQ(add(step.submib, BASE + 1, step.owner), step.taken);
        EXPECT_EQ(LogCapture::Count(LOG_WARNING, step.line), 1) << LogCapture::Dump();
        // A refusal changes nothing, and making room removes one entry for the one added, so the
        // table stays full in each step.
        EXPECT_EQ(g_link.subagents.count, SUBAGENT_TABLE_MAX);
        EXPECT_EQ(FindSubagent(step.submib) != nullptr, step.taken == 1);
    }
    // One entry lost to each of the two privileged registrations. The refused attempt of uid 1001
    // cost it nothing.
    EXPECT_EQ(owned(1001), SUBAGENT_USER_SHARE - 1);
    EXPECT_EQ(owned(1002), SUBAGENT_USER_SHARE - 1);
    // The entry that gives way may be the last one, where the next is linked.
    EmptySubagentTable();
    for (int i = 0; i < 3; i++) ASSERT_EQ(add(900 + i, BASE + 1, SUBAGENT_OWNER_UNKNOWN), 1);
    // Three users get 15 entries and the last gets 16: 3 + 3 * 15 + 16 = 64. So uid 1004 alone
    // holds most, and its newest entry, 415, is also the last of the list.
    for (int u = 0; u < 4; u++)
        for (int i = 0; i < (u == 3 ? SUBAGENT_USER_SHARE : SUBAGENT_USER_SHARE - 1); i++)
            ASSERT_EQ(add(100 * (u + 1) + i, BASE + 1 + i, users[u]), 1);
    ASSERT_EQ(g_link.subagents.count, SUBAGENT_TABLE_MAX);
    EXPECT_EQ(add(24, BASE + 1, 0), 1);
    // Subagent 24 can be reached only if the end of the list was moved back when 415 was freed;
    // linking onto the freed entry would lose it. TableSize below walks the links for the same
    // reason.
    ASSERT_NE(FindSubagent(24), nullptr);
    EXPECT_EQ(FindSubagent(415), nullptr);
    EXPECT_EQ(TableSize(), SUBAGENT_TABLE_MAX);
    EXPECT_EQ(g_liveEntries, SUBAGENT_TABLE_MAX);
    // A table of privileged entries only has no room to make.
    EmptySubagentTable();
    // All 64 go to uid 0, four times a user's share, so the share does not bind privileged owners.
    // Their entries are not removed for one another either, and the 65th is refused.
    for (int i = 0; i < SUBAGENT_TABLE_MAX; i++) ASSERT_EQ(add(i, BASE + 1 + i % 18, 0), 1);
    EXPECT_EQ(add(999, BASE + 1, 0), 0);
    EXPECT_EQ(g_liveEntries, SUBAGENT_TABLE_MAX);
}

// A copy of an entry's values without the link. The name is a std::string so that the comparison
// looks at the text and not at an address, and the copy stays valid after the entry is freed.
struct Snapshot {
    int32_t subMIB, port, pid;
    std::string name;
    uid_t owner;
    bool operator==(const Snapshot &) const = default;
};

std::vector<Snapshot> Entries() {
    std::vector<Snapshot> out;
    for (SubagentEntry *e = g_link.subagents.first; e; e = e->next)
        out.push_back({e->subMIB, e->port, e->pid, e->name, e->owner});
    return out;
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Snapshot.
// Without it a mismatch would be printed as raw bytes.
void PrintTo(const Snapshot &e, std::ostream *os) {
    *os << "{" << e.subMIB << "," << e.port << "," << e.pid << "," << e.name << "," << e.owner << "}";
}

TEST_F(SubagentTableTest, SameSubMibAndPortUpdatesInPlaceOtherPortAppends) {
    LinkMessage a = Register(1, BASE + 1, "a", 11);
    LinkMessage b = Register(2, BASE + 2, "b", 22);
    AddSubagent(&a, 1000);
    AddSubagent(&b, 1000);
    // The cases are cumulative: the table is not emptied between them, so each list includes the
    // effects of the earlier ones. An entry is matched by subMIB and port together. In the third
    // case a match on subMIB alone would hit the first entry, on BASE + 1, instead of the third.
    struct Case {
        const char *what;
        LinkMessage msg;
        uid_t owner;
        std::vector<Snapshot> after;
    } cases[] = {
        {"same subMIB and port: name, pid and owner replaced, order kept",
         Register(1, BASE + 1, "a2", 12),
         1001,
         {{1, BASE + 1, 12, "a2", 1001}, {2, BASE + 2, 22, "b", 1000}}},
        {"same subMIB, another port: appended, the older still serves",
         Register(1, BASE + 3, "a3", 13),
         1000,
         {{1, BASE + 1, 12, "a2", 1001}, {2, BASE + 2, 22, "b", 1000}, {1, BASE + 3, 13, "a3", 1000}}},
        {"the newer one's port again: it is updated, not the older",
         Register(1, BASE + 3, "a4", 14),
         SUBAGENT_OWNER_UNKNOWN,
         {{1, BASE + 1, 12, "a2", 1001},
          {2, BASE + 2, 22, "b", 1000},
          {1, BASE + 3, 14, "a4", SUBAGENT_OWNER_UNKNOWN}}},
        {"another subMIB on a taken port: appended",
         Register(3, BASE + 1, "c", 33),
         1000,
         {{1, BASE + 1, 12, "a2", 1001},
          {2, BASE + 2, 22, "b", 1000},
          {1, BASE + 3, 14, "a4", SUBAGENT_OWNER_UNKNOWN},
          {3, BASE + 1, 33, "c", 1000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::Clear();
        EXPECT_EQ(AddSubagent(&c.msg, c.owner), 1);
        EXPECT_EQ(Entries(), c.after);
        EXPECT_EQ(g_link.subagents.count, static_cast<int>(c.after.size()));
        // An update reuses the entry's block: after the first case there are still two live
        // blocks, not three.
        EXPECT_EQ(g_liveEntries, static_cast<int>(c.after.size()));
        // The notice is the same whether updated or appended.
        EXPECT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
    }
    // Two entries now have subMIB 1, and the lookup still gives the older one although the newer
    // was registered again last.
    EXPECT_EQ(FindSubagent(1)->port, BASE + 1);
}

// The fault guarded: a REGISTER with reg_port 514, or 66050 which wraps to
// 514, made root snmpd send REQUESTs with manager-chosen bytes to syslog.
TEST_F(SubagentTableTest, RegisterOnlyForASubagentPort) {
    // The check has to be made on the full 32-bit value, before it is narrowed to a port. For
    // example -65536 + 25376 = -40160 would become 25376 in 16 bits and pass. BASE itself and BASE
    // + 19 are the first values outside the range on either side.
    struct Case {
        int32_t port;
        bool allowed;
    } cases[] = {
        {514, false},
        {66050, false},
        {BASE, false},
        {BASE + 1, true},
        {BASE + 18, true},
        {BASE + 19, false},
        {-1, false},
        {0, false},
        {INT32_MIN, false},
        {BASE + 1 + 65536, false},  // wraps to base+1 in 16 bits
        {-65536 + BASE + 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("reg_port " + std::to_string(c.port));
        EmptySubagentTable();
        ResetPeerLog();
        LogCapture::Clear();
        EXPECT_EQ(SubagentPortAllowed(c.port), c.allowed ? 1 : 0);
        LinkMessage msg = Register(22, c.port, "sa");
        // With a null sender address no user check gets in the way, so the port rule alone
        // decides.
        EXPECT_EQ(AdmitRegister(&msg, nullptr), c.allowed ? 1 : 0);
        EXPECT_EQ(TableSize(), c.allowed ? 1 : 0);
        // Exactly one line per REGISTER: a refused one must not also write the notice that it will
        // be served.
        ASSERT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
        if (c.allowed) {
            EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: subMIB 22 will be sent on port " +
                                                        std::to_string(c.port) + " to sa\n"),
                      1);
        } else {
            const std::string refused = "zubX: REGISTER of " + LabelText("sa", 22, c.port, 4242) +
                                        " refused: port " + std::to_string(c.port) +
                                        " is not a subagent port (25376 to 25393)\n";
            EXPECT_EQ(LogCapture::Count(LOG_WARNING, refused), 1) << LogCapture::Dump();
        }
    }
    // The range follows the base port.
    g_linkMapping.settings.basePort = 40000;
    // The base port is read from the settings at the time of the call, so the range moves at once
    // to 40001 to 40018 and the old first port falls out of it. SetUp restores the default for the
    // next test.
    EXPECT_EQ(SubagentPortAllowed(40001), 1);
    EXPECT_EQ(SubagentPortAllowed(40018), 1);
    EXPECT_EQ(SubagentPortAllowed(BASE + 1), 0);
}

// The owner rule of DISCONNECT, the sender given by uid: the serving entry of
// the subMIB goes when its owner sent the DISCONNECT, else the sender's own.
TEST_F(SubagentTableTest, DisconnectOnlyFromTheUserThatRegistered) {
    // Unknown works on both sides: an entry with this owner may be withdrawn by any sender, and a
    // sender given as this is not compared with the owner.
    constexpr uid_t U = SUBAGENT_OWNER_UNKNOWN;
    struct Case {
        const char *what;
        std::vector<uid_t> owners;  // entries of subMIB 22, oldest first
        uid_t sender;
        int taken;
        std::vector<uid_t> left;  // owners of the entries left, oldest first
    } cases[] = {
        {"the owner", {1000}, 1000, 1, {}},
        {"another user", {1000}, 1001, 0, {1000}},
        {"root is no exception", {1000}, 0, 0, {1000}},
        {"entry of unknown owner: any sender", {U}, 1001, 1, {}},
        {"sender not checked", {1000}, U, 1, {}},
        {"the sender's own newer entry goes, the oldest stays", {1000, 1001}, 1001, 1, {1000}},
        {"the owner of the oldest removes only that", {1000, 1001}, 1000, 1, {1001}},
        // root's entry serves first, so a DISCONNECT not from root withdraws
        // the sender's own entry behind it: a stopped subagent leaves nothing.
        {"an entry behind root's, by its owner", {1000, 0}, 1000, 1, {0}},
        {"an entry behind root's, by another user", {1000, 0}, 1001, 0, {1000, 0}},
        {"root's entry, by root, not the older one", {1000, 0}, 0, 1, {1000}},
        {"no entry: nothing to refuse", {}, 1001, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EmptySubagentTable();
        ResetPeerLog();
        // Each entry gets a port of its own, since the same subMIB on the same port would update
        // the first entry instead of adding one. Owners 1000 and 1001 end up on BASE + 1 and BASE
        // + 2.
        int port = BASE + 1;
        for (uid_t owner : c.owners) {
            LinkMessage msg = Register(22, port++, "sa");
            AddSubagent(&msg, owner);
        }
        LogCapture::Clear();
        LinkMessage bye = Disconnect(22);
        // The sender's uid is passed in directly, so these cases need neither sockets nor root.
        EXPECT_EQ(SubagentDisconnected(&bye, c.sender), c.taken);
        std::vector<uid_t> left;
        for (SubagentEntry *e = g_link.subagents.first; e; e = e->next) left.push_back(e->owner);
        EXPECT_EQ(left, c.left);
        ASSERT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
        // A refusal names the entry that serves and stays: root's.
        int rootPort = BASE + 1;
        // For the owners {1000, 0} root's entry is at index 1, so the refusal must name port BASE
        // + 2. With no root entry the port stays BASE + 1, that of the oldest.
        for (size_t i = 0; i < c.owners.size(); i++)
            if (c.owners[i] == 0) rootPort = BASE + 1 + static_cast<int>(i);
        std::string line = c.taken ? "zubX: subMIB 22 handler has disconnected\n"
                                   : "zubX: DISCONNECT for " + LabelText("sa", 22, rootPort, 4242) +
                                         " from uid " + std::to_string(c.sender) +
                                         " refused: not the user that registered it\n";
        // Both outcomes are logged as a notice, unlike a refused REGISTER, which is a warning.
        EXPECT_EQ(LogCapture::Count(LOG_NOTICE, line), 1) << LogCapture::Dump();
    }
}

// The fault guarded: every REGISTER wrote a notice, without limit. A flood of
// refused ones has its own budget and cannot hide a real registration.
TEST_F(SubagentTableTest, RegisterLinesAreRateLimited) {
    // Subagent and port are the same each time, so these are 30 updates of one entry. The last
    // pid, 100 + 29 = 129, shows that registrations beyond the log budget still take effect; only
    // their lines are held back.
    for (int i = 0; i < 30; i++) {
        LinkMessage msg = Register(22, BASE + 1, "sa", 100 + i);
        EXPECT_EQ(AddSubagent(&msg), 1);
    }
    EXPECT_EQ(TableSize(), 1);
    EXPECT_EQ(FindSubagent(22)->pid, 129);
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: subMIB 22 will be sent on port 25376 to sa\n"),
              PEER_LOG_BURST);
    // No other line yet: the held-back lines are not summed up until a later window or a reset.
    EXPECT_EQ(LogCapture::Lines().size(), static_cast<size_t>(PEER_LOG_BURST));

    // Starts a new window, so the REGISTER budget is full again and the 30 - 10 = 20 lines held
    // back before are due to be reported.
    g_now += PEER_LOG_WINDOW_MS;
    LogCapture::Clear();
    for (int i = 0; i < 30; i++) {
        LinkMessage bad = Register(22, 514, "sa");
        AdmitRegister(&bad, nullptr);
    }
    // Sent after the flood of refusals on purpose: if both kinds shared a budget, this
    // registration would go unlogged.
    LinkMessage good = Register(23, BASE + 2, "real");
    EXPECT_EQ(AdmitRegister(&good, nullptr), 1);
    // This summary belongs to the first loop. It appears with the first REGISTER notice after the
    // window has passed.
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: ... 20 more REGISTER lines in the last 10 s\n"), 1)
        << LogCapture::Dump();
    EXPECT_EQ(LogCapture::Count(
                  LOG_WARNING,
                  "zubX: REGISTER of " + LabelText("sa", 22, 514, 4242) +
                      " refused: port 514 is not a subagent port (25376 to 25393)\n"),
              PEER_LOG_BURST);
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: subMIB 23 will be sent on port 25377 to real\n"), 1);
    // The clock has not moved since the refusals, so their summary is still pending; the reset
    // writes it instead of dropping the count.
    ResetPeerLog();
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE,
                                "zubX: ... 20 more refused REGISTER and DISCONNECT lines in the last 10 s\n"),
              1)
        << LogCapture::Dump();
}

// The fault guarded: a newline in reg_name was copied into the log, and one
// REGISTER wrote real-looking "De-init zubX." lines.
TEST_F(SubagentTableTest, NameIsEscapedInLogAndTrace) {
    g_traceMapping.debug.flags = DBG_PEER;
    TraceCapture trace;
    LinkMessage msg = Register(22, BASE + 1, "ref\nDe-init zubX.\n\x1b[2J\\");
    EXPECT_EQ(AdmitRegister(&msg, nullptr), 1);
    // The backslash is escaped too, as \x5c. Otherwise a name containing the four characters \x0a
    // as plain text would look the same in the log as one containing a real newline.
    const std::string shown = "ref\\x0aDe-init zubX.\\x0a\\x1b[2J\\x5c";
    // One captured line shows that the newlines in the name did not split the notice into several.
    ASSERT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
    EXPECT_EQ(LogCapture::Lines()[0].text, "zubX: subMIB 22 will be sent on port 25376 to " + shown + "\n");
    EXPECT_EQ(trace.Text(), "-----zubX:\nsubMIB 22 will be sent on port 25376 to " + shown + "\n");
    // The entry keeps the name as sent.
    EXPECT_STREQ(FindSubagent(22)->name, "ref\nDe-init zubX.\n\x1b[2J\\");
}

// --- admission of datagrams by the user owning the sending socket

// A port that was bound and is free again: its sender has closed.
uint16_t ClosedPort() {
    // The port is read before the destructor closes the socket. Nothing reserves the number
    // afterwards, so the tests open their other sockets first; one opened later could be given
    // this very port.
    UdpPeer gone;
    return gone.port();
}

// What a refusal names: a REGISTER (of "sa", the default pid) by the
// subagent it claims to be, a DISCONNECT by its subMIB.
std::string RegisterOf(int submib, int port) { return "REGISTER of " + LabelText("sa", submib, port, 4242); }
std::string DisconnectFor(int submib) { return "DISCONNECT for subMIB " + std::to_string(submib); }

std::string RefusedUser(const std::string &what, uid_t uid) {
    return "zubX: " + what + " from uid " + std::to_string(uid) +
           " refused; add the user to zubXPeerUsers to allow it\n";
}

std::string RefusedGone(const std::string &what, uint16_t port, const char *address = "127.0.0.1") {
    return "zubX: " + what + " from " + address + ":" + std::to_string(port) +
           " refused: the sending socket's owner cannot be found\n";
}

// The fault guarded: uid 65534 sent DISCONNECT 22, then REGISTER 22 with its
// own port, and from then on answered every request for subMIB 22.
TEST_F(SubagentTableTest, RegisterOnlyFromSocketsOfAllowedUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "a socket of another user needs root";
    // Stays open to the end of the test, since the uid is found through the socket that holds the
    // sending port at the time of the check.
    ForeignSocket foreign;
    ASSERT_NE(foreign.port(), 0);
    UdpPeer own;
    ASSERT_TRUE(own.ok());
    const uint16_t gone = ClosedPort();
    struct Case {
        const char *what;
        uint16_t from;
        // Starts with the "any" switch, the number of listed uids and the uids. In {0, 2, {1001,
        // UID}, {}} the foreign user is second, so the search must go beyond the first one listed.
        PeerUsers users;
        int taken;
        // Compared only when the REGISTER is taken; the 0 in the refused cases has no meaning.
        // With "any" the owner is recorded as unknown, even for an open socket whose user could be
        // found.
        uid_t owner;
        std::string line;
    } cases[] = {
        {"root's own socket",
         own.port(),
         {0, 0, {}, {}},
         1,
         geteuid(),
         "zubX: subMIB 22 will be sent on port 25376 to sa\n"},
        {"another user",
         foreign.port(),
         {0, 0, {}, {}},
         0,
         0,
         RefusedUser(RegisterOf(22, BASE + 1), ForeignSocket::UID)},
        {"another user, listed",
         foreign.port(),
         {0, 2, {1001, ForeignSocket::UID}, {}},
         1,
         ForeignSocket::UID,
         "zubX: subMIB 22 will be sent on port 25376 to sa\n"},
        {"another user, any",
         foreign.port(),
         {1, 0, {}, {}},
         1,
         SUBAGENT_OWNER_UNKNOWN,
         "zubX: subMIB 22 will be sent on port 25376 to sa\n"},
        {"a closed socket", gone, {0, 0, {}, {}}, 0, 0, RefusedGone(RegisterOf(22, BASE + 1), gone)},
        {"a closed socket, any",
         gone,
         {1, 0, {}, {}},
         1,
         SUBAGENT_OWNER_UNKNOWN,
         "zubX: subMIB 22 will be sent on port 25376 to sa\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EmptySubagentTable();
        ResetPeerLog();
        LogCapture::Clear();
        g_link.peerUsers = c.users;
        LinkMessage msg = Register(22, BASE + 1, "sa");
        sockaddr_in from = Loopback(c.from);
        EXPECT_EQ(AdmitRegister(&msg, &from), c.taken);
        EXPECT_EQ(TableSize(), c.taken);
        // A refused case leaves no entry, so FindSubagent would return null here.
        if (c.taken) {
            EXPECT_EQ(FindSubagent(22)->owner, c.owner);
        }
        ASSERT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
        EXPECT_EQ(LogCapture::Lines()[0].text, c.line);
    }
}

TEST_F(SubagentTableTest, DisconnectOnlyFromTheOwnersSocket) {
    if (geteuid() != 0) GTEST_SKIP() << "a socket of another user needs root";
    ForeignSocket foreign;
    ASSERT_NE(foreign.port(), 0);
    // The second socket has the same user but another port, to show that the uid counts and not
    // the port the REGISTER came from.
    UdpPeer own, own2;
    ASSERT_TRUE(own.ok() && own2.ok());
    // Held at 127.0.0.1 while a closed sender used the same port on 127.0.0.2.
    UdpPeer held;
    ASSERT_TRUE(held.ok());
    const uint16_t gone = ClosedPort();
    const std::string disconnected = "zubX: subMIB 22 handler has disconnected\n";
    struct Case {
        const char *what;
        int32_t entryPort;  // the entry of subMIB 22, registered by root
        sockaddr_in from;
        PeerUsers users;
        // In host byte order here; the loop converts it when storing it in the settings.
        uint32_t ifAddress;
        int taken;
        std::string line;
    } cases[] = {
        {"the owner, from another socket of its",
         BASE + 1,
         Loopback(own2.port()),
         {0, 0, {}, {}},
         INADDR_LOOPBACK,
         1,
         disconnected},
        {"a user not allowed",
         BASE + 1,
         Loopback(foreign.port()),
         {0, 0, {}, {}},
         INADDR_LOOPBACK,
         0,
         RefusedUser(DisconnectFor(22), ForeignSocket::UID)},
        {"an allowed user that did not register it",
         BASE + 1,
         Loopback(foreign.port()),
         {0, 1, {ForeignSocket::UID}, {}},
         INADDR_LOOPBACK,
         0,
         "zubX: DISCONNECT for " + LabelText("sa", 22, BASE + 1, 4242) +
             " from uid 65534 refused: not the user that registered it\n"},
        {"anyone, any", BASE + 1, Loopback(foreign.port()), {1, 0, {}, {}}, INADDR_LOOPBACK, 1, disconnected},
        // A subagent closes its socket right after its DISCONNECT.
        {"closed, from the entry's own port, now free",
         gone,
         Loopback(gone),
         {0, 0, {}, {}},
         INADDR_LOOPBACK,
         1,
         disconnected},
        {"closed, from the entry's own port, now free, link on 0.0.0.0",
         gone,
         Loopback(gone),
         {0, 0, {}, {}},
         INADDR_ANY,
         1,
         disconnected},
        {"closed, from another port",
         BASE + 1,
         Loopback(gone),
         {0, 0, {}, {}},
         INADDR_LOOPBACK,
         0,
         RefusedGone(DisconnectFor(22), gone)},
        {"closed, the entry's port number on another address, the port still held",
         held.port(),
         Loopback(held.port(), 0x7f000002),
         {0, 0, {}, {}},
         INADDR_ANY,
         0,
         RefusedGone(DisconnectFor(22), held.port(), "127.0.0.2")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EmptySubagentTable();
        ResetPeerLog();
        g_link.peerUsers = c.users;
        g_linkMapping.settings.ifAddress = htonl(c.ifAddress);
        LinkMessage msg = Register(22, c.entryPort, "sa");
        // Added directly because the entry's port may lie outside the subagent range, where
        // AdmitRegister would refuse it. The owner is set to what an admitted REGISTER would have
        // recorded: unknown under "any", otherwise the user running the test.
        AddSubagent(&msg, c.users.any ? SUBAGENT_OWNER_UNKNOWN : geteuid());
        // Cleared after the registration, so that its notice does not count towards the single
        // line expected from the DISCONNECT.
        LogCapture::Clear();
        LinkMessage bye = Disconnect(22);
        EXPECT_EQ(AdmitDisconnect(&bye, &c.from), c.taken);
        EXPECT_EQ(TableSize(), 1 - c.taken);
        ASSERT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
        EXPECT_EQ(LogCapture::Lines()[0].text, c.line);
    }
}

}  // namespace
