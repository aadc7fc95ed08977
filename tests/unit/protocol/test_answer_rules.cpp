// The answer rules (protocol/answer_rules.h) over the shared table of
// cases, answer_rules.cases, which the Python port is tested against too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/answer_rules.h"
#include "protocol/link_names.h"

namespace {

// In the order of AnswerVerdict.
const char *const VERDICT_NAMES[] = {
    "ANSWER_ACCEPTED",         "ANSWER_OID_TOO_LONG",       "ANSWER_DATA_TOO_LONG",
    "ANSWER_NOT_AFTER",        "ANSWER_NOT_THE_OID_ASKED",  "ANSWER_INTEGER_LENGTH",
    "ANSWER_INTEGER_RANGE",    "ANSWER_IPADDRESS_LENGTH",   "ANSWER_OID_VALUE_LENGTH",
    "ANSWER_OID_VALUE_TOO_SHORT", "ANSWER_OID_VALUE_START", "ANSWER_OID_VALUE_COMPONENT",
};
// The array is indexed by verdict, so twelve names require the last verdict to be 11. This checks
// the count only; the order has to be kept by hand.
static_assert(sizeof VERDICT_NAMES / sizeof VERDICT_NAMES[0] == ANSWER_OID_VALUE_COMPONENT + 1);

// Splits at " | " and returns the rest of the line as the last field, so a line without a
// separator gives one field. "a | b" is cut at 1, and the next field starts at 1 + 3 = 4.
std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t end = line.find(" | ", start);
        fields.push_back(line.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return fields;
        start = end + 3;
    }
}

// Below the arc, or all zero for "-"; returns the count.
uint32_t SetOid(LinkMessage *msg, const std::string &text) {
    if (text == "-") return 0;
    // Seven components come first, so "30.2.0" gives a count of 10. The caller zeroes the message
    // beforehand, as only the components named are written.
    const uint32_t arc[] = {1, 3, 6, 1, 4, 1, 749};
    uint32_t n = 0;
    for (uint32_t c : arc) msg->oid[n++] = c;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, '.')) msg->oid[n++] = static_cast<uint32_t>(std::stoul(part));
    return n;
}

int32_t Operation(const std::string &name) {
    // LinkOperationName gives null for a number without a name, which has to be ruled out before
    // the comparison. An unknown name fails the test but does not stop it.
    for (int32_t op = 0; op < 32; op++)
        if (LinkOperationName(op) && name == LinkOperationName(op)) return op;
    ADD_FAILURE() << "no operation " << name;
    return -1;
}

TEST(AnswerRules, EachCaseOfTheSharedTableGetsItsVerdictAndReason) {
    std::ifstream table(ZUBX_ANSWER_RULES_CASES);
    ASSERT_TRUE(table.good()) << ZUBX_ANSWER_RULES_CASES;
    int cases = 0;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = Fields(line);
        // Stops before f[9] could be read past the end of a malformed row.
        ASSERT_EQ(f.size(), 10u) << line;
        SCOPED_TRACE(f[0]);
        LinkMessage question, answer;
        memset(&question, 0, sizeof question);
        memset(&answer, 0, sizeof answer);
        question.command = REQUEST;
        // The field holds the operation's name, a space and the OID asked; an OID of "-" leaves
        // the question with length 0.
        const size_t space = f[1].find(' ');
        question.operation = Operation(f[1].substr(0, space));
        question.oid_len = SetOid(&question, f[1].substr(space + 1));
        answer.command = RESPONSE;
        const uint32_t count = SetOid(&answer, f[2]);
        // A number here overrides the real count, so a row can claim an OID longer than the one
        // filled in. The data length below works the same way.
        answer.oid_len = f[3] == "-" ? count : static_cast<uint32_t>(std::stoul(f[3]));
        answer.value_type = static_cast<uint32_t>(std::stoul(f[4]));
        answer.int_value = std::stoi(f[5]);
        const std::string hex = f[6] == "-" ? "" : f[6];
        // Two digits make one byte: "c00002" gives 192, 0, 2.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            answer.data[i / 2] = static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16));
        answer.data_len = f[7] == "-" ? static_cast<uint32_t>(hex.size() / 2) : static_cast<uint32_t>(std::stoul(f[7]));
        AnswerVerdict verdict = CheckAnswer(&question, &answer);
        EXPECT_STREQ(VERDICT_NAMES[verdict], f[8].c_str());
        char reason[128];
        // The returned pointer is compared, not the buffer, so the check does not depend on where
        // the text is stored.
        EXPECT_STREQ(AnswerVerdictReason(reason, sizeof reason, verdict, &answer), f[9].c_str());
        // The rules that need no question agree wherever the OID asked plays no part.
        const bool read = question.operation == OP_GET || question.operation == OP_GETNEXT;
        if (read && verdict != ANSWER_NOT_AFTER && verdict != ANSWER_NOT_THE_OID_ASKED) {
            EXPECT_EQ(CheckAnswerValue(&answer), verdict);
        }
        cases++;
    }
    // Without a floor, a table that had lost its rows would pass with nothing checked.
    EXPECT_GE(cases, 30);
}

}  // namespace
