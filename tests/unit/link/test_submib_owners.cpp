// subMIB ownership: the `USER[:N[-M]]...` items of zubXPeerUsers, which entry
// of a subMIB serves, and which REGISTERs of an allowed user are refused
// because root or snmpd's own user holds the subMIB.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "link/peer_admission.h"
#include "link/settings.h"
#include "link/subagent_table.h"
#include "link/submib_owners.h"
#include "tests/support/agent_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/subagent_label_text.h"
#include "tests/unit/link/foreign_socket.h"
#include "tests/unit/link/link_test_support.h"

namespace {

using Ranges = std::vector<std::pair<int32_t, int32_t>>;

// Copies only the first `count` pairs of the parallel `low` and `high` arrays, so slots past the
// count never affect a comparison. An item without a list gives an empty vector.
Ranges RangesOf(const PeerSubMIBs &list) {
    Ranges out;
    for (int i = 0; i < list.count; i++) out.emplace_back(list.low[i], list.high[i]);
    return out;
}

// Builds `n` single-number ranges: 3 gives "zubx:100:101:102".
std::string ManyRanges(int n) {
    std::string out = "zubx";
    for (int i = 0; i < n; i++) out += ":" + std::to_string(100 + i);
    return out;
}

// Each row goes through ParsePeerUserItem alone, with no settings file: 1 and a filled item for a
// good one, 0 and a reason for a malformed one. The rows sit on the limits: 2147483647 passes and
// 2147483648 does not, sixteen ranges pass and seventeen do not.
TEST(PeerUserItem, Syntax) {
    const std::string sixteen = ManyRanges(PEER_USER_RANGES_MAX);
    const std::string seventeen = ManyRanges(PEER_USER_RANGES_MAX + 1);
    Ranges sixteenRanges;
    // Neighbouring numbers are not merged: 100 to 115 must come back as sixteen pairs {N, N}.
    // Ranges also keep the order they were written in, as the row "zubx:45:30-40" shows.
    for (int i = 0; i < PEER_USER_RANGES_MAX; i++) sixteenRanges.emplace_back(100 + i, 100 + i);
    const struct {
        std::string item;
        const char *user;  // null: malformed
        Ranges ranges;
        std::string why;
    } cases[] = {
        {"zubx", "zubx", {}, ""},
        {"1001", "1001", {}, ""},
        {"zubx:30-40:45", "zubx", {{30, 40}, {45, 45}}, ""},
        {"zubx:19", "zubx", {{19, 19}}, ""},
        {"zubx:22-22", "zubx", {{22, 22}}, ""},
        {"zubx:0-2147483647", "zubx", {{0, 2147483647}}, ""},
        {"zubx:45:30-40", "zubx", {{45, 45}, {30, 40}}, ""},
        {sixteen, "zubx", sixteenRanges, ""},
        {"zubx:40-30", nullptr, {}, "range 40-30 runs backwards"},
        {"zubx:x", nullptr, {}, "'x' is not a subMIB N or a range N-M"},
        {"zubx:-5", nullptr, {}, "'-5' is not a subMIB N or a range N-M"},
        {"zubx:5-", nullptr, {}, "'5-' is not a subMIB N or a range N-M"},
        {"zubx:1-2-3", nullptr, {}, "'1-2-3' is not a subMIB N or a range N-M"},
        {"zubx:+5", nullptr, {}, "'+5' is not a subMIB N or a range N-M"},
        {"zubx:", nullptr, {}, "an empty subMIB range (':' at the end, or two in a row)"},
        {"zubx:30::40", nullptr, {}, "an empty subMIB range (':' at the end, or two in a row)"},
        {"zubx:2147483648", nullptr, {}, "subMIB 2147483648 is above 2147483647"},
        {"zubx:1-99999999999", nullptr, {}, "subMIB 99999999999 is above 2147483647"},
        {":22", nullptr, {}, "no user before the subMIB list"},
        {"any:22", nullptr, {}, "'any' takes no subMIB list"},
        {seventeen, nullptr, {}, "more than 16 subMIB ranges"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        PeerUserItem item;
        // Starts empty so that the failure message below prints defined text even when the parser
        // wrote no reason.
        char why[PEER_ITEM_WHY_SIZE] = "";
        // Stops the test on a wrong result, because the item's fields mean something only after a
        // successful parse.
        ASSERT_EQ(ParsePeerUserItem(c.item.c_str(), &item, why, sizeof why), c.user ? 1 : 0) << why;
        if (c.user) {
            EXPECT_STREQ(item.user, c.user);
            EXPECT_EQ(RangesOf(item.submibs), c.ranges);
        } else {
            // The whole text counts: the module copies this reason into its own log line for a
            // malformed item.
            EXPECT_EQ(std::string(why), c.why);
        }
    }
}

// Both ends of a range belong to it: with 30-40 and 45, subMIBs 30 and 40 are listed, while 41 and
// 44 fall in the gap.
TEST(PeerUserItem, ListedSubMIBs) {
    PeerUserItem item;
    char why[PEER_ITEM_WHY_SIZE];
    ASSERT_EQ(ParsePeerUserItem("zubx:30-40:45", &item, why, sizeof why), 1);
    // The last row makes sure that a negative number is not matched by its magnitude.
    for (const auto &[submib, listed] : std::vector<std::pair<int32_t, int>>{
             {29, 0}, {30, 1}, {35, 1}, {40, 1}, {41, 0}, {44, 0}, {45, 1}, {46, 0}, {-30, 0}}) {
        SCOPED_TRACE(submib);
        EXPECT_EQ(SubMIBListed(&item.submibs, submib), listed);
    }
    // A count of 0 means unrestricted, not nothing. This is why a malformed item has to be dropped
    // whole: kept with no ranges, it would give its user every subMIB.
    PeerSubMIBs none{};
    EXPECT_EQ(SubMIBListed(&none, -5), 1);  // no list: any subMIB
}

// The module reads the same items: ranges land with their user, and a
// malformed item gives its user nothing rather than every subMIB.
TEST(PeerUserItem, ReadByTheModule) {
    ScratchDir dir;
    // Four items, split by spaces and by a comma. The third is malformed, and a good one follows
    // it to show that reading goes on.
    setenv("ZUBCONF_FILE",
           dir.Write("zubconf.conf", "zubXPeerUsers 1003 1001:30-40:45, 1002:40-30 0:7\n").c_str(), 1);
    // The log is emptied just before the read, so the line count below covers ReadPeerUsers alone.
    LogCapture::Clear();
    ReadPeerUsers();
    unsetenv("ZUBCONF_FILE");
    const PeerUsers &users = g_link.peerUsers;
    // The malformed item takes up no slot: 1002 is skipped and 0:7 moves up to index 2. Users and
    // ranges share an index, so a slip here would hand one user's ranges to another.
    ASSERT_EQ(users.count, 3);
    EXPECT_EQ(users.uids[0], 1003u);
    EXPECT_EQ(RangesOf(users.submibs[0]), Ranges{});
    EXPECT_EQ(users.uids[1], 1001u);
    EXPECT_EQ(RangesOf(users.submibs[1]), (Ranges{{30, 40}, {45, 45}}));
    EXPECT_EQ(users.uids[2], 0u);
    EXPECT_EQ(RangesOf(users.submibs[2]), (Ranges{{7, 7}}));
    // One line in all: the three good items are read without a word.
    ASSERT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
    EXPECT_EQ(LogCapture::Count(LOG_WARNING,
                                "zubX: zubXPeerUsers: \"1002:40-30\" is malformed: range 40-30 runs "
                                "backwards; ignored\n"),
              1)
        << LogCapture::Dump();
    // The uid itself was readable, yet its bad range costs the user the whole permission.
    EXPECT_EQ(PeerUserAllowed(1002), 0);
}

// The value of the first line of the example file `name` that starts with
// `key` and a separator.
std::string ExampleValue(const char *name, const std::string &key) {
    // A file that does not open yields no lines and so ends in the empty string. The separator
    // check keeps a longer key with the same beginning from matching; "ZUBX_SUBMIB=22" gives "22".
    std::ifstream in(std::string(ZUBX_EXAMPLES) + "/" + name);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
            (line[key.size()] == ' ' || line[key.size()] == '='))
            return line.substr(key.size() + 1);
    return "";
}

// The fault guarded: shipped settings whose zubx item would refuse the
// subMIB of the shipped subagent service.
TEST(PeerUserItem, ShippedExampleGivesZubxTheServicesSubMIB) {
    // Splits at white space only, so a comma in the example would stay part of the word handed to
    // the parser.
    std::istringstream items(ExampleValue("zubconf.conf", "zubXPeerUsers"));
    const std::string submib = ExampleValue("subagent-22.conf", "ZUBX_SUBMIB");
    // Checked before the loop, since std::stoi throws on an empty string.
    ASSERT_FALSE(submib.empty());
    // Without this flag the test would pass on an example with no zubx item, or with no
    // zubXPeerUsers line at all.
    bool found = false;
    for (std::string word; items >> word;) {
        PeerUserItem item;
        char why[PEER_ITEM_WHY_SIZE];
        ASSERT_EQ(ParsePeerUserItem(word.c_str(), &item, why, sizeof why), 1) << word << ": " << why;
        // Items of other users must still parse, but their ranges are not looked at.
        if (std::string(item.user) != "zubx") continue;
        found = true;
        // An item without a list would pass the next check for any subMIB, so the range has to be
        // asserted separately.
        EXPECT_GT(item.submibs.count, 0) << "the example shows a range";
        EXPECT_EQ(SubMIBListed(&item.submibs, std::stoi(submib)), 1) << word;
    }
    EXPECT_TRUE(found);
}

// A pid that is certainly gone: a child already reaped.
pid_t DeadPid() {
    // An exited child stays a zombie, and its pid still exists, until waitpid collects it. The
    // child leaves by _exit so that it neither runs the exit handlers nor flushes the buffers it
    // copied from the test process.
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// The tests share the process-wide g_link, so each starts with no allowed users and leaves an
// empty subagent table.
class Ownership : public ::testing::Test {
protected:
    void SetUp() override {
        g_link.peerUsers = PeerUsers{};
        // Comes before the log is cleared, because the reset can itself write a summary line of
        // refusals counted earlier.
        ResetPeerLog();
        LogCapture::Clear();
    }
    void TearDown() override { EmptySubagentTable(); }
    // Puts an entry straight into the table without asking AdmitRegister, so a test can seat any
    // owner, even one that admission would refuse. The order of the calls is the entries' age.
    void Add(int32_t submib, int32_t port, uid_t owner, pid_t pid) {
        LinkMessage msg = Register(submib, port, "sa", pid);
        ASSERT_EQ(AddSubagent(&msg, owner), 1);
    }
};

// These two must differ from 0 and from the effective uid of the test run, which are the
// privileged owners here.
constexpr uid_t ZUBX = 1001;
constexpr uid_t OTHER = 1002;

TEST_F(Ownership, RegisterDecision) {
    // The test process plays snmpd, so its effective uid is snmpd's user. Under root this is 0,
    // and the rows for snmpd's user repeat those for root.
    const uid_t snmpd = geteuid();
    const pid_t live = getpid();
    const pid_t dead = DeadPid();
    struct Entry {
        int32_t submib;
        uid_t owner;
        pid_t pid;
    };
    // The users read as: any user allowed, number of items, uids, ranges per item. {0, 1, {ZUBX},
    // {{1, {30}, {40}}}} is thus one user with the single range 30-40.
    const struct {
        const char *what;
        PeerUsers users;
        std::vector<Entry> table;
        uid_t uid;
        int32_t submib;
        RegisterOwnership result;
        uid_t holder;  // owner of the holder reported
    } cases[] = {
        {"listed, no list: any subMIB", {0, 1, {ZUBX}, {}}, {}, ZUBX, 22, OWNERSHIP_ACCEPTED, 0},
        {"listed, in its range", {0, 1, {ZUBX}, {{1, {30}, {40}}}}, {}, ZUBX, 40, OWNERSHIP_ACCEPTED, 0},
        {"listed, outside its range",
         {0, 1, {ZUBX}, {{1, {30}, {40}}}},
         {},
         ZUBX,
         22,
         OWNERSHIP_SUBMIB_NOT_LISTED,
         0},
        {"listed twice: either item gives",
         {0, 2, {ZUBX, ZUBX}, {{1, {30}, {40}}, {1, {22}, {22}}}},
         {},
         ZUBX,
         22,
         OWNERSHIP_ACCEPTED,
         0},
        {"another user's range gives nothing",
         {0, 2, {ZUBX, OTHER}, {{1, {30}, {40}}, {1, {22}, {22}}}},
         {},
         ZUBX,
         22,
         OWNERSHIP_SUBMIB_NOT_LISTED,
         0},
        {"any: no list to obey", {1, 0, {}, {}}, {}, ZUBX, 22, OWNERSHIP_ACCEPTED, 0},
        {"held by root", {0, 1, {ZUBX}, {}}, {{22, 0, live}}, ZUBX, 22, OWNERSHIP_HELD_BY_PRIVILEGED, 0},
        {"held by snmpd's user",
         {0, 1, {ZUBX}, {}},
         {{22, snmpd, live}},
         ZUBX,
         22,
         OWNERSHIP_HELD_BY_PRIVILEGED,
         snmpd},
        {"held by root, behind an older entry of the user",
         {0, 1, {ZUBX}, {}},
         {{22, ZUBX, live}, {22, 0, live}},
         ZUBX,
         22,
         OWNERSHIP_HELD_BY_PRIVILEGED,
         0},
        {"held by root, with any",
         {1, 0, {}, {}},
         {{22, 0, live}},
         ZUBX,
         22,
         OWNERSHIP_HELD_BY_PRIVILEGED,
         0},
        {"root's entry without a pid still holds",
         {0, 1, {ZUBX}, {}},
         {{22, 0, 0}},
         ZUBX,
         22,
         OWNERSHIP_HELD_BY_PRIVILEGED,
         0},
        {"root's process has gone", {0, 1, {ZUBX}, {}}, {{22, 0, dead}}, ZUBX, 22, OWNERSHIP_ACCEPTED, 0},
        {"root holds another subMIB", {0, 1, {ZUBX}, {}}, {{23, 0, live}}, ZUBX, 22, OWNERSHIP_ACCEPTED, 0},
        {"another user's entry holds nothing",
         {0, 1, {ZUBX}, {}},
         {{22, OTHER, live}},
         ZUBX,
         22,
         OWNERSHIP_ACCEPTED,
         0},
        {"an entry of unknown owner holds nothing",
         {1, 0, {}, {}},
         {{22, SUBAGENT_OWNER_UNKNOWN, live}},
         ZUBX,
         22,
         OWNERSHIP_ACCEPTED,
         0},
        {"root joins whatever is there", {}, {{22, 0, live}, {22, ZUBX, live}}, 0, 22, OWNERSHIP_ACCEPTED, 0},
        {"snmpd's user needs no list",
         {0, 1, {ZUBX}, {{1, {30}, {40}}}},
         {{22, 0, live}},
         snmpd,
         22,
         OWNERSHIP_ACCEPTED,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EmptySubagentTable();
        g_link.peerUsers = c.users;
        // Ports only tell a row's entries apart: the first gets 25376, the next 25377.
        int32_t port = 25376;
        for (const Entry &e : c.table) Add(e.submib, port++, e.owner, e.pid);
        const SubagentEntry *holder = nullptr;
        // The whole list has to be searched: in the row with the user's older entry, the first
        // entry of subMIB 22 is harmless and root's comes second.
        EXPECT_EQ(DecideRegisterOwnership(c.uid, c.submib, g_link.subagents.first, &holder), c.result);
        if (c.result == OWNERSHIP_HELD_BY_PRIVILEGED) {
            ASSERT_NE(holder, nullptr);
            EXPECT_EQ(holder->owner, c.holder);
        }
    }
}

// The fault guarded: after a reload, an allowed user's REGISTER came first,
// its entry was the oldest, and it served the subMIB instead of root's.
TEST_F(Ownership, PrivilegedEntriesServeFirstWhateverTheirAge) {
    const uid_t snmpd = geteuid();
    // The oldest privileged entry serves; without one, the oldest of all. For {ZUBX, 0, snmpd} the
    // ports are 25376, 25377 and 25378, and 25377 wins as the older of the two privileged ones.
    const struct {
        const char *what;
        std::vector<uid_t> owners;  // entries of subMIB 22, oldest first, ports 25376 up
        int32_t serving;
    } cases[] = {
        {"one entry", {ZUBX}, 25376},
        {"the oldest of other users", {ZUBX, OTHER}, 25376},
        {"root's behind another user's", {ZUBX, 0}, 25377},
        {"snmpd's user behind two others", {ZUBX, OTHER, snmpd}, 25378},
        {"the oldest of the privileged", {ZUBX, 0, snmpd}, 25377},
        {"unknown owner is not privileged", {SUBAGENT_OWNER_UNKNOWN, ZUBX}, 25376},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EmptySubagentTable();
        Add(23, 25390, 0, getpid());  // root's entry of another subMIB never serves 22
        int32_t port = 25376;
        for (uid_t owner : c.owners) Add(22, port++, owner, getpid());
        ASSERT_NE(FindSubagent(22), nullptr);
        EXPECT_EQ(FindSubagent(22)->port, c.serving);
        // The write relay and the read relay find the same entry, and a
        // removal takes the serving one.
        RemoveSubagent(22);
        for (const SubagentEntry *e = g_link.subagents.first; e; e = e->next) EXPECT_NE(e->port, c.serving);
    }
}

// The refusal while root holds the subMIB: one line per REGISTER up to the
// burst, then counted, and the summary at the window's end.
TEST_F(Ownership, RegisterRefusedWhileRootHoldsIsRateLimited) {
    if (geteuid() != 0) GTEST_SKIP() << "a socket of another user needs root";
    g_linkMapping.settings = SettingsCache{25375, htonl(INADDR_LOOPBACK), 1};
    // Stays open through the test: AdmitRegister is given only the sender's address, and finds uid
    // 65534 from the socket on that port.
    ForeignSocket foreign;
    ASSERT_NE(foreign.port(), 0);
    // Allowed and without a list, so root's entry is the only ground left for a refusal.
    g_link.peerUsers = PeerUsers{0, 1, {ForeignSocket::UID}, {}};
    Add(22, 25376, 0, getpid());
    LogCapture::Clear();
    // The line names both: the intruder as its REGISTER claims, root's entry.
    const std::string refused = "zubX: REGISTER of " + LabelText("intruder", 22, 25380, getpid()) +
                                " from uid 65534 refused: held by " + LabelText("sa", 22, 25376, getpid()) +
                                " of uid 0\n";
    sockaddr_in from = Loopback(foreign.port());
    for (int i = 0; i < PEER_LOG_BURST + 5; i++) {
        LinkMessage msg = Register(22, 25380, "intruder", getpid());
        EXPECT_EQ(AdmitRegister(&msg, &from), 0);
    }
    EXPECT_EQ(LogCapture::Count(LOG_WARNING, refused), PEER_LOG_BURST) << LogCapture::Dump();
    EXPECT_EQ(LogCapture::Lines().size(), static_cast<size_t>(PEER_LOG_BURST)) << LogCapture::Dump();
    // Closes the window at once instead of waiting 10 s: the 5 refusals past the burst are summed
    // up, and the next refusal is logged again.
    ResetPeerLog();
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE,
                                "zubX: ... 5 more refused REGISTER and DISCONNECT lines in the last 10 s\n"),
              1)
        << LogCapture::Dump();
    // Nothing joined the table: root's entry alone serves.
    ASSERT_NE(FindSubagent(22), nullptr);
    EXPECT_EQ(FindSubagent(22)->port, 25376);
    // The port alone would not prove it: root's entry serves first even if the intruder's had
    // joined.
    EXPECT_EQ(g_link.subagents.count, 1);

    // A subMIB outside the user's list is refused the same way.
    g_link.peerUsers = PeerUsers{0, 1, {ForeignSocket::UID}, {{1, {30}, {40}}}};
    LogCapture::Clear();
    // Nobody holds subMIB 23, so only the list 30-40 can refuse it.
    LinkMessage other = Register(23, 25380, "intruder", getpid());
    EXPECT_EQ(AdmitRegister(&other, &from), 0);
    EXPECT_EQ(LogCapture::Count(LOG_WARNING,
                                "zubX: REGISTER of " + LabelText("intruder", 23, 25380, getpid()) +
                                    " from uid 65534 refused: zubXPeerUsers does not give the user this "
                                    "subMIB\n"),
              1)
        << LogCapture::Dump();
}

}  // namespace
