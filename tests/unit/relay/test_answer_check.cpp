// The answer check through the real relays: a scripted subagent answers over
// loopback UDP, and every accepted value is carried through Net-SNMP's own
// reply encoder and manager-side decoder.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/host_reply.h"
#include "link/exchange.h"
#include "link/subagent_table.h"
#include "trace/peer_log.h"
#include "relay/answer_check.h"
#include "protocol/answer_rules.h"
#include "relay/read_relay.h"
#include "relay/write_relay.h"
#include "tests/unit/relay/relay_fixture.h"

namespace {

// The OID of nearly every question here. ASKED_TEXT below must stay its dotted form, because log
// lines are compared in full.
const std::vector<oid> ASKED = Under749({5, 1, 0});
const std::string ASKED_TEXT = "1.3.6.1.4.1.749.5.1.0";

std::vector<uint8_t> Bytes(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(b, b + n);
}

// The 8 bytes of a host long. Comparing against them checks the length handed over as well as the
// value.
std::vector<uint8_t> Long(int64_t value) { return Bytes(&value, sizeof value); }

// Built from iterators, so zero bytes inside the value survive on their way into Response.
std::string Text(const std::vector<uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

// An OID value as a RESPONSE carries it: 8-byte host components.
std::vector<uint8_t> HostOidValue(std::initializer_list<oid> comps) {
    std::vector<oid> v(comps);
    return Bytes(v.data(), v.size() * sizeof(oid));
}


// Covers the whole record, with its time stamp and the unused tail of the value, so even a partial
// store by a refused answer shows.
bool CacheEquals(const AnswerCache &a, const AnswerCache &b) { return memcmp(&a, &b, sizeof a) == 0; }

// Fills the cache with a range that covers nothing asked here.
void FillUnrelatedCache() {
    memset(&g_relay.answerCache, 0, sizeof g_relay.answerCache);
    g_relay.answerCache.last_req_len = 8;
    g_relay.answerCache.last_resp_len = 9;
    const uint32_t req[] = {1, 3, 6, 1, 4, 1, 749, 4}, resp[] = {1, 3, 6, 1, 4, 1, 749, 4, 1};
    memcpy(g_relay.answerCache.last_req_oid, req, sizeof req);
    memcpy(g_relay.answerCache.last_resp_oid, resp, sizeof resp);
    g_relay.answerCache.host_type = ASN_INTEGER;
    g_relay.answerCache.value_len = 1;
    g_relay.answerCache.value[0] = 7;
}

}  // namespace

class AnswerCheckTest : public RelayTest {
protected:
    // One GET of ASKED, answered with `answer`.
    FindResult Get(const LinkMessage &answer, struct variable &vp) {
        // The answer is captured by value because the script runs in the subagent's thread and
        // stays installed after this call returns.
        subagent_.SetScript([answer](const LinkMessage &) { return answer; });
        // Hands RelayWrite in as the write method, so a refusal has something to clear and the
        // tests can see that it did.
        return Find(vp, ASKED, 1, RelayWrite);
    }
    // The refusal line; `subagent` as the line names it, the fixture's sub5
    // when empty.
    std::string Refused(const std::string &op, const std::string &answered, const std::string &reason,
                        const std::string &subagent = "") {
        return "zubX: " + (subagent.empty() ? Sub5() : subagent) + " answered " + op + " " + ASKED_TEXT +
               " with " + answered + "; refused (" + reason + ")\n";
    }
    // For an answer that names the right OID but carries a bad value: the line then shows the same
    // OID as asked and as answered.
    std::string RefusedValue(const std::string &reason) { return Refused("GET", ASKED_TEXT, reason); }
};

// Regression: an INTEGER of 41 to 256 data bytes was handed to snmpd as is;
// Net-SNMP refused the size, left the value NULL and dereferenced it while
// encoding the reply (SIGSEGV). 3, 5-7 and 9-40 bytes gave genErr, an
// IpAddress of other than 4 bytes a reply no manager could parse.
TEST_F(AnswerCheckTest, ValuesAreAcceptedExactlyWhenTheHostEncodesThem) {
    // A non-empty `reason` marks a row as refused; host_type and bytes count only when it is
    // empty.
    struct Case {
        std::string what;
        uint32_t value_type;
        std::vector<uint8_t> data;
        int32_t int_value;
        // Accepted: the host type and the bytes handed over. Refused: the reason.
        int host_type;
        std::vector<uint8_t> bytes;
        std::string reason;
    };
    std::vector<Case> cases;
    // Sign-extended least significant byte first, as a 4-byte value was read before.
    const std::vector<uint8_t> negative = {0x81, 0x82, 0x83, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Indexed by length. One byte 0x81 is -127; 0x81 0x82 reads as 0x8281, which is -32127; four
    // bytes give -2071756159. The bytes after that are 0xFF, plain sign extension, so longer
    // values stay the same. Entry 0 is a filler, as a length of 0 is refused.
    const int64_t widened[] = {0, -127, -32127, -8158591, -2071756159, -2071756159, -2071756159, -2071756159,
                               -2071756159};
    for (uint32_t type : {VT_INTEGER_DATA, 0u, 10u}) {
        for (uint32_t len : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 9u, 41u, 256u}) {
            // Starts as all 0xFF and then takes up to nine bytes of the pattern, so lengths 41 and
            // 256 end in 0xFF bytes.
            std::vector<uint8_t> data(len, 0xFF);
            std::copy_n(negative.begin(), std::min<size_t>(len, negative.size()), data.begin());
            // The 77 in int_value is a decoy: these types take their value from the data, so a 77
            // in the result would mean that the wrong field was read.
            Case c{"type " + std::to_string(type) + ", " + std::to_string(len) + " bytes", type, data, 77, 0, {}, ""};
            if (len >= 1 && len <= 8) {
                c.host_type = ASN_INTEGER;
                c.bytes = Long(widened[len]);
            } else {
                c.reason = "INTEGER of " + std::to_string(len) + " bytes, not 1 to 8";
            }
            cases.push_back(c);
        }
    }
    // These rows sit on the edges of each rule. Five bytes 0, 0, 0, 0, 1 are 2^32, a permitted
    // length that fails on range. An OID's first two components are encoded as one number, 40
    // times the first plus the second: 2.4294967215 gives 4294967295, which still fits 32 bits,
    // while 2.4294967216 gives 2^32. Twelve bytes are not a multiple of the 8-byte component, so
    // an OID in link form is refused by its length.
    const std::vector<Case> more = {
        // RFC 2578 7.1.1: Integer32. Net-SNMP would cut 2^32 to 0 and encode -2^31-1 as -2^31+1.
        {"Integer32 top", 4, {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, 0, ASN_INTEGER, Long(INT32_MAX), ""},
        {"Integer32 bottom", 4, {0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}, 0, ASN_INTEGER, Long(INT32_MIN), ""},
        {"2^31", 4, {0, 0, 0, 0x80, 0, 0, 0, 0}, 0, 0, {}, "INTEGER 2147483648 outside Integer32"},
        {"-2^31-1", 4, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0, {},
         "INTEGER -2147483649 outside Integer32"},
        {"2^32 in 5 bytes", 0, {0, 0, 0, 0, 1}, 0, 0, {}, "INTEGER 4294967296 outside Integer32"},
        {"positive 3 bytes", 10, {0x01, 0x02, 0x03}, 0, ASN_INTEGER, Long(0x030201), ""},
        {"IpAddress of 3 bytes", VT_IPADDRESS, {10, 0, 1}, 0, 0, {}, "IpAddress of 3 bytes, not 4"},
        {"IpAddress of 4 bytes", VT_IPADDRESS, {10, 0, 0, 1}, 0, ASN_IPADDRESS, {10, 0, 0, 1}, ""},
        {"IpAddress of 5 bytes", VT_IPADDRESS, {10, 0, 0, 1, 2}, 0, 0, {}, "IpAddress of 5 bytes, not 4"},
        {"IpAddress of 0 bytes", VT_IPADDRESS, {}, 0, 0, {}, "IpAddress of 0 bytes, not 4"},
        {"OID 1.3.6.1.4.1.749.2^32-1", VT_OBJECT_ID, HostOidValue({1, 3, 6, 1, 4, 1, 749, 4294967295u}), 0,
         ASN_OBJECT_ID, HostOidValue({1, 3, 6, 1, 4, 1, 749, 4294967295u}), ""},
        {"OID of 32 components", VT_OBJECT_ID, std::vector<uint8_t>(256, 0), 0, ASN_OBJECT_ID,
         std::vector<uint8_t>(256, 0), ""},
        {"OID 0.0", VT_OBJECT_ID, HostOidValue({0, 0}), 0, ASN_OBJECT_ID, HostOidValue({0, 0}), ""},
        {"OID 1.39", VT_OBJECT_ID, HostOidValue({1, 39}), 0, ASN_OBJECT_ID, HostOidValue({1, 39}), ""},
        {"OID 2.(2^32-81)", VT_OBJECT_ID, HostOidValue({2, 4294967215u}), 0, ASN_OBJECT_ID,
         HostOidValue({2, 4294967215u}), ""},
        {"OID of 20 bytes", VT_OBJECT_ID, std::vector<uint8_t>(20, 1), 0, 0, {},
         "OBJECT IDENTIFIER of 20 bytes, not whole components"},
        {"OID in link form", VT_OBJECT_ID, {1, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0}, 0, 0, {},
         "OBJECT IDENTIFIER of 12 bytes, not whole components"},
        {"OID of no components", VT_OBJECT_ID, {}, 0, 0, {}, "OBJECT IDENTIFIER of 0 components, fewer than 2"},
        {"OID of one component", VT_OBJECT_ID, HostOidValue({1}), 0, 0, {},
         "OBJECT IDENTIFIER of 1 components, fewer than 2"},
        {"OID 3.1", VT_OBJECT_ID, HostOidValue({3, 1}), 0, 0, {}, "OBJECT IDENTIFIER starting 3.1"},
        {"OID 1.40", VT_OBJECT_ID, HostOidValue({1, 40, 1}), 0, 0, {}, "OBJECT IDENTIFIER starting 1.40"},
        {"OID 0.40", VT_OBJECT_ID, HostOidValue({0, 40}), 0, 0, {}, "OBJECT IDENTIFIER starting 0.40"},
        {"OID 2.(2^32-80)", VT_OBJECT_ID, HostOidValue({2, 4294967216u}), 0, 0, {},
         "OBJECT IDENTIFIER starting 2.4294967216"},
        {"OID with a 33-bit component", VT_OBJECT_ID, HostOidValue({1, 3, 4294967296u}), 0, 0, {},
         "OBJECT IDENTIFIER component 4294967296 above 32 bits"},
        {"empty OCTET STRING", VT_OCTETS, {}, 0, ASN_OCTET_STR, {}, ""},
        {"OCTET STRING of 256 bytes", VT_STRING, std::vector<uint8_t>(256, 'x'), 0, ASN_OCTET_STR,
         std::vector<uint8_t>(256, 'x'), ""},
        {"Counter32 from int_value", VT_COUNTER, {}, -1, ASN_COUNTER, Long(4294967295), ""},
        {"INTEGER from int_value", VT_INTEGER, std::vector<uint8_t>(41, 1), INT32_MIN, ASN_INTEGER,
         Long(INT32_MIN), ""},  // data not read
    };
    cases.insert(cases.end(), more.begin(), more.end());

    // RWRITE, and one level above ASKED, whose last component 0 is the instance. The same record
    // serves every case.
    struct variable vp = Variable(Under749({5, 1}), RWRITE);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case a fresh budget of refusal lines; without it the later refusals would be
        // rate-limited and their lines missing.
        ResetPeerLog();
        LogCapture::Clear();
        FillUnrelatedCache();
        // Taken after the fill and before the question, so that any change in between is the
        // relay's.
        const AnswerCache before = g_relay.answerCache;
        FindResult r = Get(Response(ASKED, c.value_type, c.int_value, Text(c.data)), vp);
        if (!c.reason.empty()) {
            // A refusal looks like no object: no value, the write method cleared and the name left
            // as it was asked.
            EXPECT_EQ(r.value, nullptr);
            EXPECT_EQ(r.write_method, nullptr);
            EXPECT_EQ(r.name, ASKED);
            EXPECT_TRUE(CacheEquals(g_relay.answerCache, before));  // nothing of it kept for later either
            // The total is checked beside the exact text, so a second line of any other wording
            // fails too.
            EXPECT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
            EXPECT_EQ(LogCapture::Count(LOG_ERR, RefusedValue(c.reason)), 1) << LogCapture::Dump();
            continue;
        }
        ASSERT_NE(r.value, nullptr) << LogCapture::Dump();
        // The relay writes the host type into the variable's record, and snmpd encodes the reply
        // by it.
        EXPECT_EQ(vp.type, c.host_type);
        EXPECT_EQ(Bytes(r.value, r.var_len), c.bytes);
        EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
        // What snmpd then does with it: the manager reads back this very value.
        EXPECT_STREQ(HostReplyName(HostReplyRoundTrip(vp.type, r.value, r.var_len, r.name.data(), r.name.size())),
                     HostReplyName(HOST_REPLY_SAME));
        // A 1-, 2-, 4- or 8-byte integer keeps the value Net-SNMP itself made
        // of the bytes when they were handed over unwidened.
        if (IntegerFromData(c.value_type) && (c.data.size() == 1 || c.data.size() == 2 || c.data.size() == 4 ||
                                              c.data.size() == 8)) {
            netsnmp_variable_list raw;
            // Net-SNMP frees an earlier value it finds in the variable, so the structure has to be
            // zero before the call.
            memset(&raw, 0, sizeof raw);
            ASSERT_EQ(snmp_set_var_typed_value(&raw, ASN_INTEGER, c.data.data(), c.data.size()), 0);
            EXPECT_EQ(Bytes(raw.val.integer, sizeof(long)), c.bytes);
        }
    }
}

// Exact equality is needed for a GET: a longer OID, a shorter one and a sibling are all refused,
// each with its own OID in the line.
TEST_F(AnswerCheckTest, GetAnsweredForAnotherOidIsRefused) {
    struct Case {
        const char *what;
        std::vector<oid> answer;
        std::string answered;  // empty: accepted
    };
    const Case cases[] = {
        {"the OID asked", ASKED, ""},
        {"another instance of the variable", Under749({5, 1, 1}), "1.3.6.1.4.1.749.5.1.1"},
        {"below the OID asked", Under749({5, 1, 0, 4}), "1.3.6.1.4.1.749.5.1.0.4"},
        {"the variable itself", Under749({5, 1}), "1.3.6.1.4.1.749.5.1"},
        {"another variable", Under749({5, 2, 0}), "1.3.6.1.4.1.749.5.2.0"},
        {"another subMIB", Under749({20, 1, 0}), "1.3.6.1.4.1.749.20.1.0"},  // judged before the subMIB clamp
    };
    // The record is writable, so the accepted row can expect RelayWrite to survive while the
    // refused rows expect it cleared.
    struct variable vp = Variable(Under749({5, 1}), RWRITE);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::Clear();
        FillUnrelatedCache();
        // The peer log is not reset in this loop: the five refusals share the budget that SetUp
        // restored. Further refused rows may need a reset of their own.
        const AnswerCache before = g_relay.answerCache;
        FindResult r = Get(Response(c.answer, VT_INTEGER, 5), vp);
        if (c.answered.empty()) {
            ASSERT_NE(r.value, nullptr);
            EXPECT_EQ(r.write_method, RelayWrite);
            EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
            continue;
        }
        EXPECT_EQ(r.value, nullptr);
        EXPECT_EQ(r.write_method, nullptr);
        EXPECT_EQ(r.name, ASKED);
        EXPECT_TRUE(CacheEquals(g_relay.answerCache, before));
        ASSERT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
        EXPECT_EQ(LogCapture::Count(LOG_ERR, Refused("GET", c.answered, "not the OID asked")), 1)
            << LogCapture::Dump();
    }
    // The empty answer stays what it was: no object, no line.
    LogCapture::Clear();
    FindResult r = Get(EmptyResponse(), vp);
    EXPECT_EQ(r.value, nullptr);
    // Find starts var_len at 0xBAD, so the 0 shows that the relay itself set it for an empty
    // answer.
    EXPECT_EQ(r.var_len, 0u);
    EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
}

TEST_F(AnswerCheckTest, WritePhaseAnsweredForAnotherOidFailsLikeNoAnswer) {
    struct Case {
        int action;
        const char *op;
    };
    // Action 7 has no name of its own and is logged as SET_OTHER; the check applies to it as to
    // the named phases.
    const Case phases[] = {{RESERVE1, "RESERVE1"}, {RESERVE2, "RESERVE2"}, {ACTION, "ACTION"},
                           {COMMIT, "COMMIT"},     {FREE, "FREE"},         {UNDO, "UNDO"},
                           {7, "SET_OTHER"}};
    struct Answer {
        const char *what;
        LinkMessage answer;
        std::string answered;  // empty: not refused
    };
    LinkMessage long_count = Response(ASKED, 0);
    // The first ten components still equal ASKED. What makes it another OID is the count, which
    // the relay clamps to the field before it writes the line.
    long_count.oid_len = 0xFFFFFFFF;  // never read past the field
    const Answer answers[] = {
        {"the OID asked", Response(ASKED, 0), ""},
        {"another OID", Response(Under749({9, 9}), 0), "1.3.6.1.4.1.749.9.9"},
        {"the OID asked and one more", Response(Under749({5, 1, 0, 1}), 0), "1.3.6.1.4.1.749.5.1.0.1"},
        {"a count beyond the field", long_count, [] {
             std::string shown = ASKED_TEXT;  // the whole field, the rest of it zero
             // ASKED has ten components, so LINK_OID_MAX - 10 zeros complete the field.
             for (int i = 0; i < LINK_OID_MAX - 10; i++) shown += ".0";
             return shown;
         }()},
        {"empty", EmptyResponse(), ""},
    };
    long one = 1;
    for (const auto &a : answers) {
        for (const auto &p : phases) {
            SCOPED_TRACE(std::string(a.what) + ", " + p.op);
            // Every answer is tried in every phase, and the refused ones log each time, so the
            // budget starts anew for each pair.
            ResetPeerLog();
            LogCapture::Clear();
            std::vector<oid> name = ASKED;
            subagent_.SetScript([&](const LinkMessage &) { return a.answer; });
            int status = RelayWrite(p.action, reinterpret_cast<u_char *>(&one), ASN_INTEGER, sizeof one, nullptr,
                                    name.data(), name.size());
            // Tested first, because the empty answer also has no `answered` text and would
            // otherwise be expected to succeed. Its status depends on the phase, and
            // EmptyAnswerStatus supplies it.
            if (a.answer.oid[0] == 0) {
                EXPECT_EQ(status, EmptyAnswerStatus(p.action));
                EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
            } else if (a.answered.empty()) {
                // The OID matches and everything else in the answer but the command is zero, which
                // the relay reports as success.
                EXPECT_EQ(status, SNMP_ERR_NOERROR);
                EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
            } else {
                // The status of an exchange that got no answer.
                EXPECT_EQ(status, SNMP_ERR_NOSUCHNAME);
                EXPECT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
                EXPECT_EQ(LogCapture::Count(LOG_ERR, Refused(p.op, a.answered, "not the OID asked")), 1)
                    << LogCapture::Dump();
            }
        }
    }
}

TEST_F(AnswerCheckTest, RefusalLinesEscapeTheNameAndAreRateLimited) {
    // Takes out sub5, so that the entry registered next is the one serving subMIB 5.
    EmptySubagentTable();
    // The newline would start a second, forged log line if the name were written as it is; the
    // expected label has it as the four characters \x0a.
    Register(5, subagent_.port(), "evil\nzubX: forged", getpid());
    struct variable vp = Variable(Under749({5, 1}));
    // Reset only after Register, so nothing logged before this point counts towards the budget or
    // the lines.
    ResetPeerLog();
    LogCapture::Clear();
    const LinkMessage bad = Response(ASKED, VT_INTEGER_DATA, 0, std::string(41, '\x7f'));
    // Five more than the budget: each is refused alike, but the last five leave no line.
    for (int i = 0; i < PEER_LOG_BURST + 5; i++) EXPECT_EQ(Get(bad, vp).value, nullptr);
    const std::string evil = LabelText("evil\\x0azubX: forged", 5, subagent_.port(), getpid());
    EXPECT_EQ(LogCapture::Count(LOG_ERR, Refused("GET", ASKED_TEXT, "INTEGER of 41 bytes, not 1 to 8", evil)),
              PEER_LOG_BURST)
        << LogCapture::Dump();
    EXPECT_EQ(LogCapture::Lines().size(), static_cast<size_t>(PEER_LOG_BURST)) << LogCapture::Dump();
    EXPECT_EQ(subagent_.Requests().size(), static_cast<size_t>(PEER_LOG_BURST + 5));  // each one relayed
}

// The check on its own: what it reads of a question and an answer.
TEST(CheckAnswer, VerdictPerOperation) {
    // Questions and answers share one record type, so a RESPONSE for ASKED becomes a question by
    // changing its command and operation.
    LinkMessage get = Response(ASKED, 0), getnext = get, reserve = get;
    get.command = getnext.command = reserve.command = REQUEST;
    get.operation = OP_GET;
    getnext.operation = OP_GETNEXT;
    reserve.operation = OP_RESERVE1;
    // Seven components of the prefix and 23 more make 30.
    LinkMessage thirty = Response(Under749({5, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                            19, 20}),
                                  VT_INTEGER, 1);
    // Carries the same OID as `thirty`, so the write row compares two equal OIDs of 30 components.
    LinkMessage thirty_question = thirty;
    thirty_question.command = REQUEST;
    thirty_question.operation = OP_RESERVE1;
    LinkMessage empty_long = EmptyResponse();
    // Empty by its first component but with a count of 30: a GET is refused for the count, while a
    // write accepts it as empty.
    empty_long.oid_len = 30;
    LinkMessage huge_data = Response(Under749({5, 1, 0, 1}), VT_OCTETS);
    // Only the count is huge; the data field itself stays zero. The check must decide from the
    // count without reading that far.
    huge_data.data_len = 0xFFFFFFFF;
    struct Case {
        const char *what;
        const LinkMessage *question;
        LinkMessage answer;
        AnswerVerdict verdict;
    };
    // Order matters where an answer breaks two rules. `thirty` is not the OID a GET asked for
    // either, yet the verdict is the length. GETNEXT demands an OID strictly after the one asked
    // and then judges the value, so three bytes of IpAddress fail there. A write judges the OID
    // alone, and the same three bytes pass.
    const Case cases[] = {
        {"GET, same OID", &get, Response(ASKED, VT_INTEGER, 1), ANSWER_ACCEPTED},
        {"GET, 30 components", &get, thirty, ANSWER_OID_TOO_LONG},
        {"GET, empty of 30 components", &get, empty_long, ANSWER_OID_TOO_LONG},
        {"GETNEXT, after", &getnext, Response(Under749({5, 1, 0, 1}), VT_INTEGER, 1), ANSWER_ACCEPTED},
        {"GETNEXT, same", &getnext, Response(ASKED, VT_INTEGER, 1), ANSWER_NOT_AFTER},
        {"GETNEXT, data_len beyond the field", &getnext, huge_data, ANSWER_DATA_TOO_LONG},
        {"GETNEXT, bad value after the OID asked", &getnext,
         Response(Under749({5, 2, 0}), VT_IPADDRESS, 0, "abc"), ANSWER_IPADDRESS_LENGTH},
        {"write, same OID of 30 components", &thirty_question, thirty, ANSWER_ACCEPTED},
        {"write, value not judged", &reserve, Response(ASKED, VT_IPADDRESS, 0, "abc"), ANSWER_ACCEPTED},
        {"write, empty of 30 components", &reserve, empty_long, ANSWER_ACCEPTED},
        {"write, another OID", &reserve, Response(Under749({5, 1, 1}), 0), ANSWER_NOT_THE_OID_ASKED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Called directly with the two records: no socket, cache or log takes part, so a failure
        // here points at the rules and not at the relays.
        EXPECT_EQ(CheckAnswer(c.question, &c.answer), c.verdict);
    }
}
