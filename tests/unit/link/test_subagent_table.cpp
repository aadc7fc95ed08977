// The subagent table: order, removal, name copy, notices, allocation failure.
// This binary links with --wrap for malloc, calloc and free so allocations
// can be failed and entries counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "link/subagent_table.h"
#include "module/debug_trace.h"
#include "tests/support/agent_fixture.h"
#include "tests/unit/link/link_test_support.h"

namespace {
int g_failEntries = 0;         // fail allocations of an entry's size while set
int g_liveEntries = 0;         // entry-sized blocks allocated and not freed
void *g_entryBlocks[64];

void *TrackEntry(void *block) {
    for (auto &slot : g_entryBlocks)
        if (block && !slot) {
            slot = block;
            g_liveEntries++;
            break;
        }
    return block;
}
}  // namespace

extern "C" void *__real_malloc(size_t);
extern "C" void *__real_calloc(size_t, size_t);
extern "C" void __real_free(void *);

// malloc followed by memset may be compiled into calloc; both are watched.
extern "C" void *__wrap_malloc(size_t size) {
    if (size != sizeof(SubagentEntry)) return __real_malloc(size);
    return g_failEntries ? nullptr : TrackEntry(__real_malloc(size));
}

extern "C" void *__wrap_calloc(size_t count, size_t size) {
    if (count * size != sizeof(SubagentEntry)) return __real_calloc(count, size);
    return g_failEntries ? nullptr : TrackEntry(__real_calloc(count, size));
}

extern "C" void __wrap_free(void *block) {
    for (auto &slot : g_entryBlocks)
        if (block && slot == block) {
            slot = nullptr;
            g_liveEntries--;
        }
    __real_free(block);
}

namespace {

std::vector<int32_t> SubMibs() {
    std::vector<int32_t> out;
    for (SubagentEntry *e = g_subagents.first; e; e = e->next) out.push_back(e->subMIB);
    return out;
}

class SubagentTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_debug.flags = 0;
        LogCapture::Clear();
    }
    void TearDown() override { EmptySubagentTable(); }
    void Add(int32_t submib, int32_t port, const char *name = "sa") {
        LinkMessage msg = Register(submib, port, name);
        AddSubagent(&msg);
    }
};

TEST_F(SubagentTableTest, EmptyTableFindsNothingAndRemovesNothing) {
    EXPECT_EQ(FindSubagent(1), nullptr);
    RemoveSubagent(1);
    EXPECT_EQ(g_subagents.first, nullptr);
}

TEST_F(SubagentTableTest, SameSubMibTwiceOldestServesAndLeavesFirst) {
    Add(3, 40001, "old");
    Add(3, 40002, "new");
    ASSERT_NE(FindSubagent(3), nullptr);
    EXPECT_EQ(FindSubagent(3)->port, 40001);
    LinkMessage bye = Disconnect(3);
    SubagentDisconnected(&bye);
    ASSERT_NE(FindSubagent(3), nullptr);
    EXPECT_EQ(FindSubagent(3)->port, 40002);
    EXPECT_STREQ(FindSubagent(3)->name, "new");
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: subMIB 3 handler has disconnected\n"), 1);
}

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
    EXPECT_EQ(g_subagents.first, nullptr);
}

TEST_F(SubagentTableTest, DisconnectOfUnknownSubMibStillLogs) {
    Add(1, 40001);
    LinkMessage bye = Disconnect(77);
    SubagentDisconnected(&bye);
    EXPECT_EQ(SubMibs(), std::vector<int32_t>{1});
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: subMIB 77 handler has disconnected\n"), 1);
}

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
    g_debug.flags = DBG_PEER;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EmptySubagentTable();
        LogCapture::Clear();
        TraceCapture trace;
        LinkMessage msg = Register(c.submib, c.port, c.name.c_str(), 999);
        AddSubagent(&msg);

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
    g_debug.flags = DBG_REQUESTS;
    TraceCapture trace;
    Add(4, 40004);
    LinkMessage bye = Disconnect(4);
    SubagentDisconnected(&bye);
    EXPECT_EQ(trace.Text(), "");
}

TEST_F(SubagentTableTest, DisconnectTrace) {
    g_debug.flags = DBG_PEER;
    TraceCapture trace;
    LinkMessage bye = Disconnect(12);
    SubagentDisconnected(&bye);
    EXPECT_EQ(trace.Text(), "-----zubX:\nsubMIB 12 handler has disconnected\n");
}

TEST_F(SubagentTableTest, AllocationFailureLeavesTableIntact) {
    Add(1, 40001, "one");
    Add(2, 40002, "two");
    LogCapture::Clear();
    g_failEntries = 1;
    Add(3, 40003, "three");
    g_failEntries = 0;
    EXPECT_EQ(SubMibs(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, "zubX: subMIB  3 will be sent on port 40003 to three\n"), 1);
    EXPECT_EQ(LogCapture::Count(LOG_ERR, "zubX: no memory for the subagent of subMIB 3; REGISTER ignored\n"), 1)
        << LogCapture::Dump();
    Add(3, 40003, "three");
    EXPECT_EQ(SubMibs(), (std::vector<int32_t>{1, 2, 3}));
}

}  // namespace
