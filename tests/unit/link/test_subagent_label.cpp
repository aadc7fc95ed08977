// The label by which log lines name a subagent: one form from an entry, a
// port's entries, or what is left of an entry asked before it went.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/subagent_label.h"
#include "link/subagent_table.h"
#include "tests/support/subagent_label_text.h"
#include "tests/unit/link/link_test_support.h"

namespace {

// The entries live in the global g_link, so they are cleared before and after each test; one left
// over would add its subMIB to the label of a port it shares.
class SubagentLabelTest : public ::testing::Test {
protected:
    void SetUp() override { ResetLoadState(); }
    void TearDown() override { ResetLoadState(); }
    // Returns void because ASSERT_EQ needs that. A failed assertion leaves this helper, not the
    // test that called it.
    static void Add(int32_t subMIB, int32_t port, const char *name, int32_t pid) {
        LinkMessage msg = Register(subMIB, port, name, pid);
        ASSERT_EQ(AddSubagent(&msg), 1);
    }
};

TEST_F(SubagentLabelTest, EveryPartIsNamedOrLeftOutByRule) {
    Add(30, 25377, "hello-python", 4242);
    Add(31, 25377, "hello-python", 4242);  // one process, two subMIBs on one port
    // The newline and the backslash must come out as \x0a and \x5c, or the name could start a log
    // line that looks like the module's own.
    Add(22, 25376, "evil\nzubX: forged\\", 77);
    Add(40, 25378, "", 88);
    for (int32_t subMIB = 50; subMIB < 58; subMIB++) Add(subMIB, 25380, "many", 99);
    const SubagentEntry *evil = FindSubagent(22);
    LinkMessage asked = Request(25377);
    // The length has to reach past the subMIB component for it to count. The short question below
    // leaves it as Request() made it and gets the label of its port instead.
    asked.oid_len = 9;
    asked.oid[LINK_SUBMIB_INDEX] = 31;
    LinkMessage short_question = Request(25376);  // no subMIB component
    // A REGISTER's name may fill its 84 bytes with no zero: cut to 83, as
    // the entry would hold it.
    LinkMessage claim = Register(60, 25381, std::string(LINK_NAME_SIZE, 'n').c_str(), 555);

    // Every label is made while this array is filled, and its text copied. An asked subagent is
    // matched by subMIB and port together: 31 on 25377 is there, so its entry's name replaces "old
    // name", while subMIB 30 exists on 25377 but not on 25379, so the name passed in is used,
    // escaped, and the pid is left out.
    struct Case {
        const char *what;
        std::string got, expected;
    } cases[] = {
        {"an entry: its own subMIB", LabelSubagent(FindSubagent(30)).text,
         LabelText("hello-python", 30, 25377, 4242)},
        {"a name is escaped as peer text", LabelSubagent(evil).text,
         LabelText("evil\\x0azubX: forged\\x5c", 22, 25376, 77)},
        {"an empty name is left out", LabelSubagent(FindSubagent(40)).text,
         "subagent (subMIB 40, port 25378, pid 88)"},
        {"a port of one entry", LabelPortSubagent(25376).text,
         LabelText("evil\\x0azubX: forged\\x5c", 22, 25376, 77)},
        {"a port of two entries lists both", LabelPortSubagent(25377).text,
         "subagent hello-python (subMIBs 30, 31, port 25377, pid 4242)"},
        {"a port of eight lists six and counts the rest", LabelPortSubagent(25380).text,
         "subagent many (subMIBs 50, 51, 52, 53, 54, 55 and 2 more, port 25380, pid 99)"},
        {"a port without entries", LabelPortSubagent(25390).text, "subagent on port 25390"},
        {"asked and still there: its entry", LabelAskedSubagent(31, 25377, "old name").text,
         LabelText("hello-python", 31, 25377, 4242)},
        {"asked by a question", LabelAskedSubagent(&asked, "old name").text,
         LabelText("hello-python", 31, 25377, 4242)},
        {"asked, and the entry went: no pid", LabelAskedSubagent(30, 25379, "gone\tname").text,
         "subagent gone\\x09name (subMIB 30, port 25379)"},
        {"a REGISTER, taken or not, as it claims", LabelRegisteringSubagent(&claim).text,
         LabelText(std::string(LINK_NAME_SIZE - 1, 'n'), 60, 25381, 555)},
        {"a question without a subMIB: its port", LabelAskedSubagent(&short_question, "x").text,
         LabelText("evil\\x0azubX: forged\\x5c", 22, 25376, 77)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got, c.expected);
    }
}

TEST_F(SubagentLabelTest, TheLongestNameAndNumbersFit) {
    // 83 bytes that each escape to four, and numbers of the most digits.
    std::string name(LINK_NAME_SIZE - 1, '\x7f');
    // The lowest 32-bit value, written as a difference because 2147483648 does not fit an int. It
    // takes 11 characters, sign included.
    Add(-2147483647 - 1, 25376, name.c_str(), -2147483647 - 1);
    std::string escaped;
    for (size_t i = 0; i < name.size(); i++) escaped += "\\x7f";
    // The table was emptied in SetUp, so the first entry is the one just added. Its name alone
    // takes 83 * 4 = 332 characters, and a buffer too small for the whole label would lose the
    // end, where the pid stands.
    EXPECT_EQ(std::string(LabelSubagent(g_link.subagents.first).text),
              LabelText(escaped, -2147483647 - 1, 25376, -2147483647 - 1));
}

}  // namespace
