// zubXWaitMs: the bound of each wait and each request's budget, read at load.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdlib>
#include <string>

#include "link/pdu_budget.h"
#include "link/wait_setting.h"
#include "tests/support/agent_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

TEST(WaitSetting, ReadAtLoadWithinItsRangeElseTheDefaultWithANotice) {
    // The range includes its ends: 10 and 10000 are taken, 9 and 10001 are not. "1e3" and
    // "0002000" are refused for their form, though as numbers they would lie inside. The notices
    // spell out 500, so they hold only while LINK_WAIT_MS is 500.
    const struct {
        const char *file;
        int ms;
        const char *notice;  // null: none
    } cases[] = {
        {"", LINK_WAIT_MS, nullptr},
        {"zubXWaitMs 2000\n", 2000, nullptr},
        {"zubXWaitMs 10\n", 10, nullptr},
        {"zubXWaitMs 10000\n", 10000, nullptr},
        {"zubXWaitMs 9\n", LINK_WAIT_MS,
         "zubX: zubXWaitMs \"9\" refused: not a number of milliseconds from 10 to 10000; using 500\n"},
        {"zubXWaitMs 10001\n", LINK_WAIT_MS,
         "zubX: zubXWaitMs \"10001\" refused: not a number of milliseconds from 10 to 10000; using 500\n"},
        {"zubXWaitMs 1e3\n", LINK_WAIT_MS,
         "zubX: zubXWaitMs \"1e3\" refused: not a number of milliseconds from 10 to 10000; using 500\n"},
        {"zubXWaitMs 0002000\n", LINK_WAIT_MS,
         "zubX: zubXWaitMs \"0002000\" refused: not a number of milliseconds from 10 to 10000; using 500\n"},
    };
    ScratchDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        setenv("ZUBCONF_FILE", dir.Write("zubconf.conf", c.file).c_str(), 1);
        // No row expects 1234, so a read that left the old value in place would fail in every row,
        // including the empty file's.
        SetLinkWaitMs(1234);  // what an earlier load read: every load starts afresh
        LogCapture::Clear();
        ReadWaitSetting();
        EXPECT_EQ(LinkWaitMs(), c.ms);
        // The request's budget per port is the same bound.
        EXPECT_EQ(PduBudgetLeftMs(nullptr, 25376), c.ms);
        if (c.notice)
            EXPECT_EQ(LogCapture::Count(LOG_NOTICE, c.notice), 1) << LogCapture::Dump();
        else
            EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
    }
    // The bound outlives the test in this process, so the default is put back for whatever runs
    // next.
    SetLinkWaitMs(LINK_WAIT_MS);
}

}  // namespace
