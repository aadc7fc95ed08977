// Debug set-up: the flag word from ZUBXDEBG, the choice and opening of the
// trace sink, and the immediate flush of trace lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "module/debug_trace.h"
#include "tests/support/agent_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

// Runs the debug set-up against a log path in a scratch directory and checks the pair it leaves in
// g_debug: the flag word and the sink. The environment variable is the input and has to be set or
// removed before DebugSetUpAt is called, while LogCapture shows what was reported on failure. A
// parameterised suite covers how a word maps to flags and sink. Single tests cover flags left from
// an earlier set-up, log paths that cannot be used, and a second set-up on the same path, where
// TraceWrite and TracePrintf write to the sink just chosen.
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

    // An absent word leaves the flags as they were, so the "Absent" case, which expects 0, also
    // relies on g_debug.flags being 0 on entry.
    DebugSetUpAt(log.c_str());

    EXPECT_EQ(g_debug.flags, c.flags);
    EXPECT_EQ(LogCapture::Dump(), "");
    switch (c.sink) {
        case Sink::None:
            EXPECT_EQ(g_debug.sink, nullptr);
            break;
        case Sink::Stderr:
            EXPECT_EQ(g_debug.sink, stderr);
            break;
        case Sink::LogFile:
            // ASSERT rather than EXPECT: a null sink would also differ from stderr, so the next
            // check alone would accept a log that was never opened.
            ASSERT_NE(g_debug.sink, nullptr);
            EXPECT_NE(g_debug.sink, stderr);
            break;
    }
    // The debug log file is created (empty) only when it becomes the sink.
    EXPECT_EQ(std::filesystem::exists(log), c.sink == Sink::LogFile);
    // file_size throws for a path that does not exist, so the size is asked for only where the log
    // should have been created.
    if (c.sink == Sink::LogFile) {
        EXPECT_EQ(std::filesystem::file_size(log), 0u);
    }
}

// Bit 0 picks stderr, any other nonzero word the log file, and 0 no sink. " -3" becomes
// 0xFFFFFFFD, whose lowest bit is set, hence stderr; 257 is 256 + 1, so stderr wins over the file;
// 32 has no named flag here but still opens the log. Hex words stop at the "x" and leave 0, and
// 4294967297 is 2^32 + 1, which keeps 1.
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
    // Stands in for the sink of an earlier set-up: a real stream that is neither null nor stderr,
    // so a replaced sink can be told from a kept one.
    FILE *earlier = tmpfile();
    ASSERT_NE(earlier, nullptr);
    g_debug = {DBG_PEER, earlier};
    unsetenv(DEBUG_ENV_NAME);
    DebugSetUpAt(log.c_str());
    EXPECT_EQ(g_debug.flags, DBG_PEER);
    // Only the flags survive. The sink is chosen anew from them, and DBG_PEER without the stderr
    // bit leads to the log file.
    EXPECT_NE(g_debug.sink, earlier);
    EXPECT_TRUE(std::filesystem::exists(log));
}

TEST(DebugSetUp, MissingLogDirectoryDisablesEveryFlag) {
    // DebugSetUp works on the fixed path, so the open fails only on a host without that directory;
    // elsewhere the test would write to the real log.
    if (std::filesystem::exists(std::filesystem::path(DEBUG_LOG_PATH).parent_path()))
        GTEST_SKIP() << "the debug log directory exists on this host";
    // 268 is 256 + 8 + 4. The number must be even, since bit 0 would choose stderr and the log
    // path would not be tried.
    setenv(DEBUG_ENV_NAME, "268", 1);  // DBG_CHECK_ALIVE among them
    LogCapture::Clear();
    DebugSetUp();
    EXPECT_EQ(LogCapture::Dump(),
              "[3] Cannot write to /var/log/orel-snmp-agents/zubX.log, disabling debug\n");
    // A failed open clears the whole word, so code that tests a flag finds none set while there is
    // no sink.
    EXPECT_EQ(g_debug.flags, 0u);
    EXPECT_EQ(g_debug.sink, nullptr);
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
    EXPECT_EQ(g_debug.flags, 0u);
    EXPECT_EQ(g_debug.sink, nullptr);
    // The refusal must come before any truncation: an open that emptied the target first and
    // failed afterwards would log the same line but lose this text.
    EXPECT_EQ(ScratchDir::Read(target), "keep me\n");
}

TEST(DebugSetUp, ReopeningEmptiesTheLogAndLeavesTheEarlierStreamOpen) {
    ScratchDir dir;
    const std::string log = dir.Path("zubX.log");
    setenv(DEBUG_ENV_NAME, "16", 1);

    DebugSetUpAt(log.c_str());
    FILE *earlier = g_debug.sink;
    ASSERT_NE(earlier, nullptr);
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds. Group may read the log, others
    // get nothing.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(fcntl(fileno(earlier), F_GETFD) & FD_CLOEXEC, 0);

    // Flushed at once: visible in the file while the stream stays open.
    TraceWrite("first line\n");
    EXPECT_EQ(ScratchDir::Read(log), "first line\n");

    DebugSetUpAt(log.c_str());
    ASSERT_NE(g_debug.sink, nullptr);
    // Comparing the pointers means something only because the earlier stream is still open; a
    // closed FILE could have its memory handed out again.
    EXPECT_NE(g_debug.sink, earlier);
    EXPECT_EQ(ScratchDir::Read(log), "");
    // F_GETFD returns -1 for a closed descriptor, so this asks whether the number is still open
    // without touching the stream.
    EXPECT_NE(fcntl(fileno(earlier), F_GETFD), -1) << "the earlier stream was closed";

    TracePrintf("item %d of %s\n", 7, "nine");
    EXPECT_EQ(ScratchDir::Read(log), "item 7 of nine\n");
}

}  // namespace
