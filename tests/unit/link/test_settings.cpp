// Settings lookups: defaults, and when the settings library is asked again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/settings.h"
#include "link/settings_file.h"
#include "tests/support/agent_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

std::string Dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

TEST(Settings, DefaultsWithoutSettingsFile) {
    ScratchDir dir;
    setenv("ZUBCONF_FILE", dir.Path("missing.conf").c_str(), 1);
    EXPECT_EQ(GetSocketBase(), 25375);
    // Bound as a reference so that the next check can compare addresses: a getter that returned a
    // copy would leave a temporary here, at another address than the cached field.
    const uint32_t &address = GetSocketIfAddress();
    EXPECT_EQ(&address, &g_linkMapping.settings.ifAddress);
    // Bytes in memory order, so the comparison holds on hosts of either byte order.
    const uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(memcmp(&address, loopback, 4), 0);
}

// A settings file that another user could write chose where the link
// listens and who may register; now it is not read at all, with a line.
TEST(Settings, AFileAnotherUserCanWriteIsNotRead) {
    ScratchDir dir;
    const std::string path = dir.Write("open/zubconf.conf", "zubXSocketBase 4000\nzubXPeerUsers any\n");
    // The file's own mode is left alone: write permission on the directory is enough to put
    // another file under its name. chmod sets the mode exactly, whatever the umask.
    ASSERT_EQ(chmod(dir.Path("open").c_str(), 0777), 0);
    setenv("ZUBCONF_FILE", path.c_str(), 1);
    LogCapture::Clear();
    NoteMissingSettingsFile();
    ReadPeerUsers();
    // The file asks for base 4000 and for any user, so 25375 here and 0 for any below show that
    // neither of its lines was applied.
    EXPECT_EQ(GetSocketBase(), 25375);
    EXPECT_EQ(Dotted(GetSocketIfAddress()), "127.0.0.1");
    EXPECT_EQ(g_link.peerUsers.any, 0);
    // The whole dump is compared, so a second line from one of the reads after the first would
    // fail the test too.
    EXPECT_EQ(LogCapture::Dump(), "[4] zubX: settings file " + path + " is not read: the directory " +
                                      dir.Path("open") + " is writable by every user; every setting takes its "
                                                         "default\n");
    // g_link is global and outlives this test, so the flag is cleared by hand; left set, it could
    // reach a later test of the same process.
    g_link.settingsRefused = 0;
    ASSERT_EQ(chmod(dir.Path("open").c_str(), 0755), 0);
}

// Each case: the settings file at the first call, then at the second.
struct CacheCase {
    // Also the suffix of the generated test's name, so it must be unique in the suite and hold
    // just letters, digits or underscores.
    const char *name;
    const char *before;
    const char *after;
    // In dotted form, as Dotted() gives them. In the cases below the second value equals the
    // first, although the file has changed in between.
    const char *firstAddress, *secondAddress;
    uint16_t firstPort, secondPort;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CacheCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const CacheCase &c, std::ostream *os) { *os << c.name; }

class SettingsCaching : public ::testing::TestWithParam<CacheCase> {};

TEST_P(SettingsCaching, LooksUpUntilKnownThenNeverAgain) {
    const CacheCase &c = GetParam();
    ScratchDir dir;
    setenv("ZUBCONF_FILE", dir.Write("zubconf.conf", c.before).c_str(), 1);
    EXPECT_EQ(GetSocketBase(), c.firstPort);
    EXPECT_EQ(Dotted(GetSocketIfAddress()), c.firstAddress);

    // ZUBCONF_FILE still names this file, so a getter that went back to the settings library would
    // return the new values.
    dir.Write("zubconf.conf", c.after);
    EXPECT_EQ(GetSocketBase(), c.secondPort);
    EXPECT_EQ(Dotted(GetSocketIfAddress()), c.secondAddress);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsCaching,
    ::testing::Values(CacheCase{"ValuesAreCached", "zubXSocketBase 4000\nzubXSocketIf 10.1.2.3\n",
                                "zubXSocketBase 5000\nzubXSocketIf 10.9.9.9\n", "10.1.2.3", "10.1.2.3", 4000,
                                4000},
                      CacheCase{"DefaultsAreCached", "", "zubXSocketBase 5000\nzubXSocketIf 10.9.9.9\n",
                                "127.0.0.1", "127.0.0.1", 25375, 25375},
                      // 0.0.0.0 (any address with a first octet of 0) used to count as
                      // not known, so the settings file was read again per datagram sent.
                      CacheCase{"ZeroAddressIsCached", "zubXSocketIf 0.0.0.0\n",
                                "zubXSocketIf 10.9.9.9\n", "0.0.0.0", "0.0.0.0", 25375, 25375},
                      CacheCase{"ZeroFirstOctetIsCached", "zubXSocketIf 0.5.6.7\n",
                                "zubXSocketIf 10.9.9.9\n", "0.5.6.7", "0.5.6.7", 25375, 25375},
                      CacheCase{"LaterOctetsZeroIsKnown", "zubXSocketIf 10.0.0.0\n",
                                "zubXSocketIf 10.9.9.9\n", "10.0.0.0", "10.0.0.0", 25375, 25375}),
    [](const auto &info) { return std::string(info.param.name); });

// A base port whose subagent ports pass 65535, or an interface address that
// no socket can have as its own, used to be taken as it was.
struct RefusedCase {
    // Doubles as the generated test's name, under the same limits as in CacheCase.
    const char *name;
    const char *file;
    uint16_t port;
    const char *address;
    // The full logged text, its closing newline included.
    std::string notice;  // empty: none
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class SettingsRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SettingsRefused, DefaultUsedWithOneNotice) {
    const RefusedCase &c = GetParam();
    ScratchDir dir;
    setenv("ZUBCONF_FILE", dir.Write("zubconf.conf", c.file).c_str(), 1);
    LogCapture::Clear();
    // The first round may read and refuse the value; the other two must give the same answer
    // without a new notice. A refused value that was not remembered would be logged three times.
    for (int call = 0; call < 3; call++) {
        SCOPED_TRACE("call " + std::to_string(call));
        EXPECT_EQ(GetSocketBase(), c.port);
        EXPECT_EQ(Dotted(GetSocketIfAddress()), c.address);
    }
    std::vector<std::string> expected;
    if (!c.notice.empty()) expected.push_back(c.notice);
    std::vector<std::string> logged;
    // Lines of other priorities are passed over here; the dump shows them if the comparison fails.
    for (const auto &line : LogCapture::Lines())
        if (line.priority == LOG_NOTICE) logged.push_back(line.text);
    EXPECT_EQ(logged, expected) << LogCapture::Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsRefused,
    ::testing::Values(
        RefusedCase{"HighestBaseWithRoom", "zubXSocketBase 65517\n", 65517, "127.0.0.1", ""},
        RefusedCase{"BaseOneTooHigh", "zubXSocketBase 65518\n", 25375, "127.0.0.1",
                    "zubX: zubXSocketBase 65518 refused: the subagent ports up to base+18 would pass 65535; "
                    "using 25375\n"},
        RefusedCase{"BaseAtTheTop", "zubXSocketBase 65535\n", 25375, "127.0.0.1",
                    "zubX: zubXSocketBase 65535 refused: the subagent ports up to base+18 would pass 65535; "
                    "using 25375\n"},
        RefusedCase{"Broadcast", "zubXSocketIf 255.255.255.255\n", 25375, "127.0.0.1",
                    "zubX: zubXSocketIf 255.255.255.255 refused: not a unicast address; using 127.0.0.1\n"},
        RefusedCase{"FirstMulticast", "zubXSocketIf 224.0.0.1\n", 25375, "127.0.0.1",
                    "zubX: zubXSocketIf 224.0.0.1 refused: not a unicast address; using 127.0.0.1\n"},
        RefusedCase{"LastMulticast", "zubXSocketIf 239.255.255.255\n", 25375, "127.0.0.1",
                    "zubX: zubXSocketIf 239.255.255.255 refused: not a unicast address; using 127.0.0.1\n"},
        RefusedCase{"JustBelowMulticast", "zubXSocketIf 223.255.255.255\n", 25375, "223.255.255.255", ""},
        RefusedCase{"JustAboveMulticast", "zubXSocketIf 240.0.0.1\n", 25375, "240.0.0.1", ""},
        RefusedCase{"AnyAddressIsAllowed", "zubXSocketIf 0.0.0.0\n", 25375, "0.0.0.0", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Each case: the zubXPeerUsers line (none when null), the uids then listed,
// "any", and the notices of the read.
struct PeerUsersCase {
    const char *name;
    // Null leaves the whole line out of the file, which differs from a line with an empty value.
    const char *line;
    // In the order of the line, with repeats kept: a user named by two items is listed twice.
    std::vector<uid_t> uids;
    // Independent of the uids: "1001 any" gives the list {1001} and 1 here.
    int any;
    std::vector<std::string> notices;
};

void PrintTo(const PeerUsersCase &c, std::ostream *os) { *os << c.name; }

class PeerUsersRead : public ::testing::TestWithParam<PeerUsersCase> {};

TEST_P(PeerUsersRead, ListedUsers) {
    const PeerUsersCase &c = GetParam();
    ScratchDir dir;
    // Keeps the file from being empty, so the Absent case reads a settings file that merely lacks
    // the zubXPeerUsers line.
    std::string text = "zubXSocketBase 4000\n";
    if (c.line) text += std::string("zubXPeerUsers ") + c.line + "\n";
    setenv("ZUBCONF_FILE", dir.Write("zubconf.conf", text).c_str(), 1);
    // What a previous load listed is forgotten.
    g_link.peerUsers.any = 1;
    // A read that appended to the old list, or kept it when the line is absent, would show 777 in
    // the result.
    g_link.peerUsers.count = 1;
    g_link.peerUsers.uids[0] = 777;
    LogCapture::Clear();
    ReadPeerUsers();
    // The uids are a fixed array of which the first count are in use; what lies beyond is not
    // compared.
    EXPECT_EQ(std::vector<uid_t>(g_link.peerUsers.uids, g_link.peerUsers.uids + g_link.peerUsers.count), c.uids);
    EXPECT_EQ(g_link.peerUsers.any, c.any);
    std::vector<std::string> logged;
    // No filter by priority here, so a case with no notices also proves that the read logged
    // nothing at all.
    for (const auto &line : LogCapture::Lines()) logged.push_back(line.text);
    EXPECT_EQ(logged, c.notices);
}

std::vector<uid_t> ManyUids(int n) {
    std::vector<uid_t> out;
    for (int i = 0; i < n; i++) out.push_back(static_cast<uid_t>(5000 + i));
    return out;
}

// Every number ends in a comma, the last one too, so a further word can be appended directly: 2
// gives "5000,5001,".
std::string ManyUidsText(int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += std::to_string(5000 + i) + ",";
    return out;
}

// The common tail of both notices. As a char array it can't be added to a literal, hence the
// std::string around it below.
constexpr char AMBIGUOUS_UID[] =
    "a bare number after a subMIB list reads as one more subMIB; give a uid before the first item with a "
    "list, or the user by name; ignored\n";

// PeerUsersCase stores the bare pointer from c_str(), so the string must outlive the tests; a
// temporary would leave it dangling. It holds two uids more than fit, then "any".
const std::string TOO_MANY = ManyUidsText(PEER_USERS_MAX + 2) + "any";

// NamesAndUidsWithCommasAndBlanks needs a host where daemon is uid 1. In MoreThanTheList uids 5000
// to 5031 fill the 32 places, 5032 is named in the single notice, 5033 goes without one, and the
// "any" at the end still counts.
INSTANTIATE_TEST_SUITE_P(
    Lines, PeerUsersRead,
    ::testing::Values(
        PeerUsersCase{"Absent", nullptr, {}, 0, {}}, PeerUsersCase{"Any", "any", {}, 1, {}},
        PeerUsersCase{"NamesAndUidsWithCommasAndBlanks", "root, 1001\tdaemon,,  42", {0, 1001, 1, 42}, 0, {}},
        PeerUsersCase{"AnyAmongOthers", "1001 any", {1001}, 1, {}},
        PeerUsersCase{"UnknownNameIsNotedTheRestApply",
                      "nosuchuser-zubx 1002",
                      {1002},
                      0,
                      {"zubX: zubXPeerUsers: \"nosuchuser-zubx\" is no user; ignored\n"}},
        // (uid_t)-1 is no uid; a name that is all digits is read as a uid.
        PeerUsersCase{"NoUidAboveTheLast",
                      "4294967295 4294967294",
                      {4294967294u},
                      0,
                      {"zubX: zubXPeerUsers: \"4294967295\" is no user; ignored\n"}},
        // zubx-lint once took this for uid 1 while the module ignored it.
        PeerUsersCase{"LeadingZerosStillAUid", "00000000001", {1}, 0, {}},
        // "65534:30,31" and "65534:30 33" gave uids 31 and 33 every subMIB.
        PeerUsersCase{"BareNumberAfterAListIsRefused",
                      "65534:30,31 65534:30 33 daemon",
                      {65534, 65534, 1},
                      0,
                      {"zubX: zubXPeerUsers: \"31\" is malformed: " + std::string(AMBIGUOUS_UID),
                       "zubX: zubXPeerUsers: \"33\" is malformed: " + std::string(AMBIGUOUS_UID)}},
        PeerUsersCase{"BareNumberBeforeAListIsAUid", "33 65534:30", {33, 65534}, 0, {}},
        PeerUsersCase{"MoreThanTheList",
                      TOO_MANY.c_str(),
                      ManyUids(PEER_USERS_MAX),
                      1,
                      {"zubX: zubXPeerUsers: more than 32 users; \"" + std::to_string(5000 + PEER_USERS_MAX) +
                       "\" and the rest are ignored\n"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Uid 0 and the process's own effective uid are allowed without being in the list, which holds
// 1001 and 1002 here.
TEST(PeerUsers, RootSnmpdsOwnUserAndTheListed) {
    g_link.peerUsers = PeerUsers{0, 2, {1001, 1002}, {}};
    struct Case {
        uid_t uid;
        int allowed;
    } cases[] = {{0, 1}, {geteuid(), 1}, {1001, 1}, {1002, 1}, {1003, 0}, {65534, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE("uid " + std::to_string(c.uid));
        EXPECT_EQ(PeerUserAllowed(c.uid), c.allowed);
    }
    // The list stays as it was, so the 65534 refused above is now let in by this flag alone.
    g_link.peerUsers.any = 1;
    EXPECT_EQ(PeerUserAllowed(65534), 1);
}

}  // namespace
