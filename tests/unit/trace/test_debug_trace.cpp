// Debug set-up: the flag word from ZUBXDEBG, the choice and opening of the
// trace sink, and the immediate flush of trace lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "trace/debug_trace.h"
#include "tests/support/agent_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

enum class Sink { None, Stderr, LogFile };

struct FlagCase {
    const char *name;
    const char *word;  // null: ZUBXDEBG absent
    uint32_t flags;
    Sink sink;
};
// Names the case in test listings instead of its bytes.
void PrintTo(const FlagCase &c, std::ostream *os) { *os << c.name; }

class DebugFlagWord : public ::testing::TestWithParam<FlagCase> {};

TEST_P(DebugFlagWord, ParsesDecimalAndOpensTheSinkItAsksFor) {
    const FlagCase &c = GetParam();
    ScratchDir dir;
    const std::string log = dir.Path("zubX.log");
    if (c.word != nullptr)
        setenv(DEBUG_ENV_NAME, c.word, 1);
    else
        unsetenv(DEBUG_ENV_NAME);
    LogCapture::Clear();

    DebugSetUpAt(log.c_str());

    EXPECT_EQ(g_traceMapping.debug.flags, c.flags);
    EXPECT_EQ(LogCapture::Dump(), "");
    switch (c.sink) {
        case Sink::None:
            EXPECT_EQ(g_traceMapping.debug.sink, nullptr);
            break;
        case Sink::Stderr:
            EXPECT_EQ(g_traceMapping.debug.sink, stderr);
            break;
        case Sink::LogFile:
            ASSERT_NE(g_traceMapping.debug.sink, nullptr);
            EXPECT_NE(g_traceMapping.debug.sink, stderr);
            break;
    }
    // The debug log file is created (empty) only when it becomes the sink.
    EXPECT_EQ(std::filesystem::exists(log), c.sink == Sink::LogFile);
    if (c.sink == Sink::LogFile) {
        EXPECT_EQ(std::filesystem::file_size(log), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, DebugFlagWord,
    ::testing::Values(FlagCase{"Absent", nullptr, 0, Sink::None},
                      FlagCase{"Twelve", "12", DBG_REQUESTS | DBG_PEER, Sink::LogFile},
                      FlagCase{"CheckAliveAlone", "256", DBG_CHECK_ALIVE, Sink::LogFile},
                      FlagCase{"NoTraceFlag", "32", 32, Sink::LogFile},
                      FlagCase{"HexStopsAtX", "0x8", 0, Sink::None},
                      FlagCase{"HexSixteen", "0x10", 0, Sink::None},
                      FlagCase{"BlankAndSign", " -3", 0xFFFFFFFDu, Sink::Stderr},
                      FlagCase{"NotANumber", "abc", 0, Sink::None}, FlagCase{"Empty", "", 0, Sink::None},
                      FlagCase{"StderrOnly", "1", DBG_STDERR, Sink::Stderr},
                      FlagCase{"StderrAndCheckAlive", "257", DBG_STDERR | DBG_CHECK_ALIVE, Sink::Stderr},
                      FlagCase{"TrailingText", "24junk", DBG_REGISTRATION | DBG_PEER, Sink::LogFile},
                      // Only the low 32 bits of the conversion count.
                      FlagCase{"AboveThirtyTwoBits", "4294967297", DBG_STDERR, Sink::Stderr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DebugSetUp, AbsentWordKeepsTheEarlierFlags) {
    ScratchDir dir;
    const std::string log = dir.Path("zubX.log");
    FILE *earlier = tmpfile();
    ASSERT_NE(earlier, nullptr);
    g_traceMapping.debug = {DBG_PEER, earlier};
    unsetenv(DEBUG_ENV_NAME);
    DebugSetUpAt(log.c_str());
    EXPECT_EQ(g_traceMapping.debug.flags, DBG_PEER);
    EXPECT_NE(g_traceMapping.debug.sink, earlier);
    EXPECT_TRUE(std::filesystem::exists(log));
}

TEST(DebugSetUp, MissingLogDirectoryDisablesEveryFlag) {
    if (std::filesystem::exists(std::filesystem::path(DEBUG_LOG_PATH).parent_path()))
        GTEST_SKIP() << "the debug log directory exists on this host";
    setenv(DEBUG_ENV_NAME, "268", 1);  // DBG_CHECK_ALIVE among them
    LogCapture::Clear();
    DebugSetUp();
    EXPECT_EQ(LogCapture::Dump(),
              "[3] Cannot write to /var/log/orel-snmp-agents/zubX.log, disabling debug\n");
    EXPECT_EQ(g_traceMapping.debug.flags, 0u);
    EXPECT_EQ(g_traceMapping.debug.sink, nullptr);
}

// A symlink planted at the log path must not let the root-run snmpd empty
// the file it points at.
TEST(DebugSetUp, SymlinkAtLogPathIsRefused) {
    ScratchDir dir;
    const std::string target = dir.Write("precious", "keep me\n");
    const std::string log = dir.Path("zubX.log");
    ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
    setenv(DEBUG_ENV_NAME, "16", 1);
    LogCapture::Clear();

    DebugSetUpAt(log.c_str());

    EXPECT_EQ(LogCapture::Dump(), "[3] Cannot write to " + log + ", disabling debug\n");
    EXPECT_EQ(g_traceMapping.debug.flags, 0u);
    EXPECT_EQ(g_traceMapping.debug.sink, nullptr);
    EXPECT_EQ(ScratchDir::Read(target), "keep me\n");
}

// What may sit at the log path or in its directory's place. Each row plants
// it, runs the set-up and checks that nothing but the log is ever opened or
// emptied, and that a refusal takes the path of a failed open.
struct LogPathCase {
    const char *name;
    // Plants the case below `dir`; returns the log path. `witness` is a file
    // whose content must survive (empty: none).
    std::function<std::string(const ScratchDir &dir, std::string *witness)> plant;
    const char *reason;  // the extra line before "Cannot write to", with %s for the path; null: none
    bool reasonNamesDirectory;
    bool opened;
    bool needsRoot;
};

const char *const NOT_THE_LOG =
    "zubX: %s is not a regular file with one link owned by root or snmpd's user\n";

std::string Expand(const char *format, const std::string &path) {
    char text[512];
    snprintf(text, sizeof text, format, path.c_str());
    return text;
}

const LogPathCase LOG_PATH_CASES[] = {
    // The open for writing blocked until a reader came: snmpd hung at load.
    {"FifoWithoutReader",
     [](const ScratchDir &dir, std::string *) {
         std::string log = dir.Path("zubX.log");
         EXPECT_EQ(mkfifo(log.c_str(), 0600), 0);
         return log;
     },
     NOT_THE_LOG, false, false, false},
    // With a reader the open succeeds; every trace write would block once
    // the pipe is full.
    {"FifoWithReader",
     [](const ScratchDir &dir, std::string *) {
         std::string log = dir.Path("zubX.log");
         EXPECT_EQ(mkfifo(log.c_str(), 0600), 0);
         EXPECT_GE(open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), 0);  // left open to the end
         return log;
     },
     NOT_THE_LOG, false, false, false},
    // The hard link's target was emptied by the O_TRUNC open.
    {"HardLink",
     [](const ScratchDir &dir, std::string *witness) {
         *witness = dir.Write("precious", "keep me\n");
         std::string log = dir.Path("zubX.log");
         EXPECT_EQ(link(witness->c_str(), log.c_str()), 0);
         return log;
     },
     NOT_THE_LOG, false, false, false},
    {"OwnedByAnotherUser",
     [](const ScratchDir &dir, std::string *witness) {
         *witness = dir.Write("zubX.log", "someone else's\n");
         EXPECT_EQ(chown(witness->c_str(), 65534, 65534), 0);
         return *witness;
     },
     NOT_THE_LOG, false, false, true},
    // A symlink in the directory's place was followed.
    {"SymlinkedDirectory",
     [](const ScratchDir &dir, std::string *witness) {
         *witness = dir.Write("real/zubX.log", "keep me\n");
         EXPECT_EQ(symlink(dir.Path("real").c_str(), dir.Path("link").c_str()), 0);
         return dir.Path("link/zubX.log");
     },
     "zubX: %s is a symlink or not a directory\n", true, false, false},
    {"WorldWritableDirectory",
     [](const ScratchDir &dir, std::string *witness) {
         *witness = dir.Write("open/zubX.log", "keep me\n");
         EXPECT_EQ(chmod(dir.Path("open").c_str(), 0777), 0);
         return *witness;
     },
     "zubX: %s is writable by every user and not sticky\n", true, false, false},
    {"DirectoryAtTheLogPath",
     [](const ScratchDir &dir, std::string *) {
         std::filesystem::create_directories(dir.Path("zubX.log"));
         return dir.Path("zubX.log");
     },
     nullptr, false, false, false},
    // Accepted as before: created or emptied.
    {"ExistingLogIsEmptied",
     [](const ScratchDir &dir, std::string *) { return dir.Write("zubX.log", "last load's trace\n"); },
     nullptr, false, true, false},
    {"StickyWorldWritableDirectory",
     [](const ScratchDir &dir, std::string *) {
         std::string log = dir.Write("tmp/zubX.log", "last load's trace\n");
         EXPECT_EQ(chmod(dir.Path("tmp").c_str(), 01777), 0);
         return log;
     },
     nullptr, false, true, false},
    {"GroupWritableDirectory",
     [](const ScratchDir &dir, std::string *) {
         std::filesystem::create_directories(dir.Path("group"));
         EXPECT_EQ(chown(dir.Path("group").c_str(), geteuid(), 65534), 0);
         EXPECT_EQ(chmod(dir.Path("group").c_str(), 0770), 0);
         return dir.Path("group/zubX.log");
     },
     nullptr, false, true, true},
};

TEST(DebugSetUp, OnlyTheLogItselfIsOpenedOrEmptied) {
    for (const LogPathCase &c : LOG_PATH_CASES) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) continue;  // chown to another user needs root
        ScratchDir dir;
        std::string witness;
        const std::string log = c.plant(dir, &witness);
        const std::string before = witness.empty() ? "" : ScratchDir::Read(witness);
        setenv(DEBUG_ENV_NAME, "8", 1);
        g_traceMapping.debug = {0, nullptr};
        LogCapture::Clear();

        // Bounded, so a blocking open fails the test instead of hanging it.
        alarm(10);
        auto start = std::chrono::steady_clock::now();
        DebugSetUpAt(log.c_str());
        auto took = std::chrono::steady_clock::now() - start;
        alarm(0);
        EXPECT_LT(took, std::chrono::seconds(2));

        if (!witness.empty()) {
            EXPECT_EQ(ScratchDir::Read(witness), before) << "a file that is not the log was emptied";
        }
        if (c.opened) {
            ASSERT_NE(g_traceMapping.debug.sink, nullptr) << LogCapture::Dump();
            EXPECT_EQ(g_traceMapping.debug.flags, DBG_PEER);
            EXPECT_EQ(LogCapture::Dump(), "");
            EXPECT_EQ(ScratchDir::Read(log), "");
            EXPECT_EQ(fcntl(fileno(g_traceMapping.debug.sink), F_GETFL) & O_NONBLOCK, 0) << "trace writes must block";
            TraceWrite("kept\n");
            EXPECT_EQ(ScratchDir::Read(log), "kept\n");
            continue;
        }
        std::string expected;
        if (c.reason != nullptr)
            expected = "[3] " + Expand(c.reason, c.reasonNamesDirectory
                                                     ? std::filesystem::path(log).parent_path().string()
                                                     : log);
        expected += "[3] Cannot write to " + log + ", disabling debug\n";
        EXPECT_EQ(LogCapture::Dump(), expected);
        EXPECT_EQ(g_traceMapping.debug.flags, 0u);
        EXPECT_EQ(g_traceMapping.debug.sink, nullptr);
    }
}

TEST(DebugSetUp, ReopeningEmptiesTheLogAndLeavesTheEarlierStreamOpen) {
    ScratchDir dir;
    const std::string log = dir.Path("zubX.log");
    setenv(DEBUG_ENV_NAME, "16", 1);

    DebugSetUpAt(log.c_str());
    FILE *earlier = g_traceMapping.debug.sink;
    ASSERT_NE(earlier, nullptr);
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(fcntl(fileno(earlier), F_GETFD) & FD_CLOEXEC, 0);

    // Flushed at once: visible in the file while the stream stays open.
    TraceWrite("first line\n");
    EXPECT_EQ(ScratchDir::Read(log), "first line\n");

    DebugSetUpAt(log.c_str());
    ASSERT_NE(g_traceMapping.debug.sink, nullptr);
    EXPECT_NE(g_traceMapping.debug.sink, earlier);
    EXPECT_EQ(ScratchDir::Read(log), "");
    EXPECT_NE(fcntl(fileno(earlier), F_GETFD), -1) << "the earlier stream was closed";

    TracePrintf("item %d of %s\n", 7, "nine");
    EXPECT_EQ(ScratchDir::Read(log), "item 7 of nine\n");
}

}  // namespace
