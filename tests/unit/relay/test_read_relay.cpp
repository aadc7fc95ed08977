// RelayFindVar against a scripted subagent over real loopback UDP, with the
// real Net-SNMP agent library in-process.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "link/exchange.h"
#include "link/subagent_table.h"
#include "trace/debug_trace.h"
#include "relay/answer_scope.h"
#include "relay/read_relay.h"
#include "relay/write_relay.h"
#include "tests/unit/relay/relay_fixture.h"

namespace {

std::vector<uint32_t> RequestOid(const LinkMessage &msg) {
    return std::vector<uint32_t>(msg.oid, msg.oid + (msg.oid_len < LINK_OID_MAX ? msg.oid_len : LINK_OID_MAX));
}

std::vector<uint8_t> Bytes(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(b, b + n);
}

template <typename T>
std::vector<uint8_t> BytesOf(T value) {
    return Bytes(&value, sizeof value);
}

// Fills the cache as a relayed GETNEXT would have: question, answer, value.
void FillCache(const std::vector<oid> &question, const std::vector<oid> &answer, int64_t value, int64_t age_ms) {
    memset(&g_relay.answerCache, 0, sizeof g_relay.answerCache);
    g_relay.answerCache.last_req_len = static_cast<int32_t>(question.size());
    for (size_t i = 0; i < question.size(); i++) g_relay.answerCache.last_req_oid[i] = static_cast<uint32_t>(question[i]);
    g_relay.answerCache.last_resp_len = static_cast<int32_t>(answer.size());
    for (size_t i = 0; i < answer.size(); i++) g_relay.answerCache.last_resp_oid[i] = static_cast<uint32_t>(answer[i]);
    g_relay.answerCache.host_type = 2;
    g_relay.answerCache.value_len = sizeof value;
    memcpy(g_relay.answerCache.value, &value, sizeof value);
    g_relay.answerCache.filled_at_ms = CacheClockMs() - age_ms;
}

bool CacheEquals(const AnswerCache &a, const AnswerCache &b) { return memcmp(&a, &b, sizeof a) == 0; }

WriteMethod *const SENTINEL_WRITE = reinterpret_cast<WriteMethod *>(0x1);

}  // namespace

TEST_F(RelayTest, RequestCarriesOperationPortAndTheOidByThePrefixRule) {
    struct Case {
        const char *what;
        std::vector<oid> vp, request;
        int exact;
        std::vector<oid> sent;
    };
    const Case cases[] = {
        {"GET under the variable", Under749({5, 1}), Under749({5, 1, 0}), 1, Under749({5, 1, 0})},
        {"GETNEXT under the variable", Under749({5}), Under749({5, 1, 7}), 0, Under749({5, 1, 7})},
        {"GETNEXT from an earlier OID", Under749({5, 2}), Under749({5, 1, 7}), 0, Under749({5, 2})},
        {"request shorter than the variable", Under749({5, 2, 1}), Under749({5, 2}), 0, Under749({5, 2, 1})},
        {"request of 30 components", Under749({5}), Under749({5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                                            16, 17, 18, 19, 20, 21, 22}),
         0, Under749({5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22})},
    };
    subagent_.SetScript([](const LinkMessage &) { return Response(Under749({6}), 1, 1); });
    size_t seen = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        memset(&g_relay.answerCache, 0, sizeof g_relay.answerCache);
        struct variable vp = Variable(c.vp);
        Find(vp, c.request, c.exact);
        auto requests = subagent_.Requests();
        ASSERT_EQ(requests.size(), seen + 1);
        const LinkMessage &sent = requests[seen++];
        EXPECT_EQ(sent.command, REQUEST);
        EXPECT_EQ(sent.port, subagent_.port());
        EXPECT_EQ(sent.operation, c.exact ? OP_GET : OP_GETNEXT);
        EXPECT_EQ(RequestOid(sent), Link(c.sent));
        EXPECT_EQ(sent.int_value, 0);
        EXPECT_EQ(sent.data_len, 0u);
        EXPECT_EQ(sent.value_type, 0u);
        for (uint32_t i = sent.oid_len; i < LINK_OID_MAX; i++) EXPECT_EQ(sent.oid[i], 0u);
    }
}

TEST_F(RelayTest, CacheAnswersOnlyInsideTheFreshRange) {
    // Cached: question 749.5.1 answered with 749.5.3.0 holding 7.
    const auto question = Under749({5, 1}), answer = Under749({5, 3, 0});
    struct Case {
        const char *what;
        std::vector<oid> request;
        int exact;
        int64_t age_ms;
        bool hit;
    };
    const Case cases[] = {
        {"equal to the question", Under749({5, 1}), 0, 0, true},
        {"inside the range", Under749({5, 2, 7}), 0, 0, true},
        {"filled 0.9 s ago", Under749({5, 1}), 0, 900, true},
        {"filled 1.1 s ago", Under749({5, 1}), 0, 1100, false},
        {"filled two seconds ago", Under749({5, 1}), 0, 2000, false},
        {"equal to the answer", Under749({5, 3, 0}), 0, 0, false},
        {"beyond the answer", Under749({5, 4}), 0, 0, false},
        {"below the question", Under749({5, 0, 9}), 0, 0, false},
        {"proper prefix of the question", Under749({5}), 0, 0, false},
        {"a GET inside the range", Under749({5, 2}), 1, 0, false},
    };
    // A GET is answered for the OID asked (any other answer is refused).
    subagent_.SetScript([](const LinkMessage &req) {
        return req.operation == OP_GET ? Response(std::vector<oid>(req.oid, req.oid + req.oid_len), 1, 99)
                                       : Response(Under749({5, 9, 0}), 1, 99);
    });
    size_t seen = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto relayed_answer = c.exact ? c.request : Under749({5, 9, 0});
        FillCache(question, answer, 7, c.age_ms);
        const int64_t filled_at = g_relay.answerCache.filled_at_ms;
        struct variable vp = Variable(Under749({5}), RWRITE);
        FindResult r = Find(vp, c.request, c.exact);
        size_t relayed = subagent_.Requests().size() - seen;
        seen += relayed;
        ASSERT_NE(r.value, nullptr);
        if (c.hit) {
            EXPECT_EQ(relayed, 0u);
            EXPECT_EQ(r.name, answer);
            EXPECT_EQ(*reinterpret_cast<int64_t *>(r.value), 7);
            EXPECT_EQ(r.var_len, 8u);
            EXPECT_EQ(r.write_method, nullptr);  // no SET from a cached answer
            EXPECT_EQ(g_relay.answerCache.filled_at_ms, filled_at);  // a hit does not renew the fill
        } else {
            EXPECT_EQ(relayed, 1u);
            EXPECT_EQ(r.name, relayed_answer);
            EXPECT_EQ(*reinterpret_cast<int64_t *>(r.value), 99);
            EXPECT_EQ(r.write_method, RelayWrite);
            // The relayed answer refills the cache.
            EXPECT_EQ(std::vector<uint32_t>(g_relay.answerCache.last_resp_oid,
                                            g_relay.answerCache.last_resp_oid + g_relay.answerCache.last_resp_len),
                      Link(relayed_answer));
        }
    }
}

TEST_F(RelayTest, OneAnswerServesTheWalkAcrossTheRegistrationsBeforeIt) {
    // The host agent walks 749.5.1, 749.5.2, 749.5.3 (each its own
    // registration) with the request OID left at 749.5.1 for each.
    subagent_.SetScript([](const LinkMessage &) { return Response(Under749({5, 3, 0}), 8, 3); });
    struct variable v51 = Variable(Under749({5, 1})), v52 = Variable(Under749({5, 2})),
                    v53 = Variable(Under749({5, 3}));
    TraceCapture trace;
    g_traceMapping.debug.flags = DBG_REQUESTS;

    FindResult first = Find(v51, Under749({5, 1}), 0);
    EXPECT_EQ(first.value, nullptr);  // the answer lies beyond 749.5.1
    EXPECT_EQ(first.name, Under749({5, 3, 0}));
    EXPECT_NE(trace.Text().find("!!!!!mismatched req after-----\n"), std::string::npos);

    FindResult second = Find(v52, Under749({5, 1}), 0);
    EXPECT_EQ(second.value, nullptr);
    FindResult third = Find(v53, Under749({5, 1}), 0);
    ASSERT_NE(third.value, nullptr);
    EXPECT_EQ(third.name, Under749({5, 3, 0}));
    EXPECT_EQ(*reinterpret_cast<uint64_t *>(third.value), 3u);
    EXPECT_EQ(v53.type, ASN_GAUGE);
    EXPECT_EQ(subagent_.Requests().size(), 1u);
    g_traceMapping.debug.flags = 0;
}

std::string OutsideLine(const std::string &subagent, const std::string &oid) {
    return "zubX: " + subagent + " answered OID " + oid +
           " outside its subMIB; taken as the end of its subMIB\n";
}

// A subagent of subMIB 5 that answered GETNEXT with an OID of subMIB 6 had
// that answer cached, and the walk served it for 6's objects: the subagent
// of 6 was never asked. A jump beyond 18 was cut to 749.18, hiding every
// subMIB up to 18; one past the arc ended the walk of the arc.
TEST_F(RelayTest, AnAnswerOutsideItsSubMIBIsTheEndOfThatSubMIB) {
    ScriptedSubagent six;
    six.SetModulePort(g_linkMapping.settings.basePort);
    six.SetScript([](const LinkMessage &) { return Response(Under749({6, 1, 0}), VT_INTEGER, 61); });
    Register(6, six.port(), "sub6", getpid());
    struct Case {
        const char *what;
        std::vector<oid> answer;
        std::string text;
    };
    const Case cases[] = {
        {"the next subMIB's first object", Under749({6, 1, 0}), "1.3.6.1.4.1.749.6.1.0"},
        {"an object deeper in the next subMIB", Under749({6, 5, 0}), "1.3.6.1.4.1.749.6.5.0"},
        {"beyond subMIB 18", Under749({20, 1, 0}), "1.3.6.1.4.1.749.20.1.0"},
        {"past the arc", {1, 3, 6, 1, 4, 1, 750, 1, 0}, "1.3.6.1.4.1.750.1.0"},
    };
    struct variable v51 = Variable(Under749({5, 1})), v52 = Variable(Under749({5, 2})),
                    v61 = Variable(Under749({6, 1}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ClearAnswerCache();
        ResetOutsideNotices();
        LogCapture::Clear();
        const size_t asked5 = subagent_.Requests().size(), asked6 = six.Requests().size();
        subagent_.SetScript([&](const LinkMessage &) { return Response(c.answer, VT_INTEGER, 666); });

        // The walk: each registration gets the request OID 749.5.1.
        EXPECT_EQ(Find(v51, Under749({5, 1}), 0).value, nullptr);
        EXPECT_EQ(g_relay.answerCache.last_resp_len, 0) << "nothing outside subMIB 5 is cached";
        EXPECT_EQ(Find(v52, Under749({5, 1}), 0).value, nullptr);
        FindResult r = Find(v61, Under749({5, 1}), 0);
        ASSERT_NE(r.value, nullptr);
        EXPECT_EQ(r.name, Under749({6, 1, 0}));
        EXPECT_EQ(*reinterpret_cast<int64_t *>(r.value), 61) << "subagent 6's own value";
        EXPECT_EQ(subagent_.Requests().size() - asked5, 2u);
        EXPECT_EQ(six.Requests().size() - asked6, 1u);
        // Once per subagent, however often it does it.
        EXPECT_EQ(LogCapture::Count(LOG_WARNING, OutsideLine(Sub5(), c.text)), 1)
            << LogCapture::Dump();
    }
}

TEST_F(RelayTest, GetAnsweredWithItsOwnOidLeavesNoRangeToServe) {
    subagent_.SetScript([](const LinkMessage &req) { return Response(Under749({5, 1, 0}), 1, req.operation); });
    struct variable vp = Variable(Under749({5, 1}));
    ASSERT_NE(Find(vp, Under749({5, 1, 0}), 1).value, nullptr);
    EXPECT_EQ(g_relay.answerCache.last_req_len, 10);
    EXPECT_EQ(g_relay.answerCache.last_resp_len, 10);
    // The next GETNEXT of that OID is asked, not served from the fill (and
    // the answer, equal to the question, is then refused).
    Find(vp, Under749({5, 1, 0}), 0);
    EXPECT_EQ(subagent_.Requests().size(), 2u);
}

// The clamp kept an 8-component answer's count, so a run that looked for a
// change of count went on past a clamped slot.
TEST(SubMIBClamp, ReportsWhetherItClamped) {
    struct Case {
        const char *what;
        std::vector<oid> question, answer, expected;
        bool clamped;
    };
    const Case cases[] = {
        {"5 to 20", Under749({5, 2}), Under749({20, 1, 0}), Under749({18}), true},
        {"17 to 19, 8 components", Under749({17, 1}), Under749({19}), Under749({18}), true},
        {"from 18", Under749({18, 1}), Under749({20, 1}), Under749({20, 1}), false},
        {"to 18", Under749({5, 1}), Under749({18, 1}), Under749({18, 1}), false},
        {"within 5", Under749({5, 1}), Under749({5, 2, 0}), Under749({5, 2, 0}), false},
        {"answer of 7 components", Under749({5, 1}), {1, 3, 6, 1, 4, 1, 750}, {1, 3, 6, 1, 4, 1, 750}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LinkMessage question = Response(c.question, VT_INTEGER), answer = Response(c.answer, VT_INTEGER);
        EXPECT_EQ(ClampSubMIB(&question, &answer), c.clamped);
        EXPECT_EQ(std::vector<uint32_t>(answer.oid, answer.oid + answer.oid_len), Link(c.expected));
    }
}

TEST_F(RelayTest, ValueTypeGivesHostTypeAndValueBytes) {
    const oid host_oid[] = {1, 3, 6, 1, 4, 1, 749, 4294967295u};
    struct Case {
        uint32_t value_type;
        int32_t int_value;
        std::string data;
        int host_type;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {1, -1, "", ASN_INTEGER, BytesOf<int64_t>(-1)},
        {1, 5, "ignored", ASN_INTEGER, BytesOf<int64_t>(5)},
        {6, -1, "", ASN_COUNTER, BytesOf<uint64_t>(4294967295u)},
        {8, -1, "", ASN_GAUGE, BytesOf<uint64_t>(4294967295u)},
        {9, 360000, "", ASN_TIMETICKS, BytesOf<uint64_t>(360000)},
        // An INTEGER from data is widened to the host's 8-byte long.
        {4, 77, "\x01\x02\x03\x04", ASN_INTEGER, BytesOf<int64_t>(0x04030201)},  // int_value ignored
        {0, 77, "\x05", ASN_INTEGER, BytesOf<int64_t>(5)},
        {10, 77, "\x06\x07", ASN_INTEGER, BytesOf<int64_t>(0x0706)},
        {0xFFFFFFFF, 0, "\x08", ASN_INTEGER, BytesOf<int64_t>(8)},
        {2, 0, "abc", ASN_OCTET_STR, {'a', 'b', 'c'}},
        {2, 0, "", ASN_OCTET_STR, {}},
        {5, 0, std::string("x\0y", 3), ASN_OCTET_STR, {'x', 0, 'y'}},
        {3, 0, std::string(reinterpret_cast<const char *>(host_oid), sizeof host_oid), ASN_OBJECT_ID,
         Bytes(host_oid, sizeof host_oid)},  // host-form components, passed on as they came
        {7, 0, std::string("\x7f\x00\x00\x01", 4), ASN_IPADDRESS, {127, 0, 0, 1}},
    };
    struct variable vp = Variable(Under749({5, 1}));
    for (const auto &c : cases) {
        SCOPED_TRACE("value_type " + std::to_string(c.value_type));
        subagent_.SetScript([&](const LinkMessage &) { return Response(Under749({5, 1, 0}), c.value_type,
                                                                      c.int_value, c.data); });
        FindResult r = Find(vp, Under749({5, 1, 0}), 1);
        ASSERT_NE(r.value, nullptr);
        EXPECT_EQ(vp.type, c.host_type);
        EXPECT_EQ(Bytes(r.value, r.var_len), c.bytes);
        EXPECT_EQ(g_relay.answerCache.host_type, c.host_type);
        EXPECT_EQ(g_relay.answerCache.value_len, static_cast<int32_t>(c.bytes.size()));
    }
}

TEST_F(RelayTest, EmptyAnswerClearsTheCache) {
    FillCache(Under749({5, 1}), Under749({5, 3, 0}), 7, 0);
    subagent_.SetScript([](const LinkMessage &) { return EmptyResponse(); });
    struct variable vp = Variable(Under749({5}), RWRITE);
    TraceCapture trace;
    g_traceMapping.debug.flags = DBG_REQUESTS;
    FindResult r = Find(vp, Under749({5, 3, 0}), 0);
    g_traceMapping.debug.flags = 0;
    const std::string text = trace.Text();
    EXPECT_NE(text.find("req after: (1): 0 \n!!!!!empty response\n-----\n"), std::string::npos) << text;
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(r.var_len, 0u);
    EXPECT_EQ(r.write_method, nullptr);
    EXPECT_EQ(r.name, std::vector<oid>{0});  // the empty answer's OID stays in name
    AnswerCache zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_TRUE(CacheEquals(g_relay.answerCache, zero));
    // With the cache cleared, the question that it would have served is asked.
    Find(vp, Under749({5, 1}), 0);
    EXPECT_EQ(subagent_.Requests().size(), 2u);
}

TEST_F(RelayTest, AnswerWithBadLengthsIsRefusedAndChangesNothing) {
    struct Case {
        const char *what;
        uint32_t oid_len, value_type, data_len;
        std::string logged;  // empty: accepted
    };
    const std::string too_long = "zubX: Bad data length 257 returned by " + Sub5() + "\n";
    const Case cases[] = {
        {"29 components", 29, 2, 3, ""},
        {"30 components", 30, 2, 3, "zubX: Bad OID length returned by subagent\n"},
        {"negative count", 0xFFFFFFFF, 2, 3, "zubX: Bad OID length returned by subagent\n"},
        {"256 data bytes", 12, 2, 256, ""},
        {"257 data bytes", 12, 2, 257, too_long},
        {"257 data bytes, type 0", 12, 0, 257, too_long},
        {"data_len unused by an integer", 12, 6, 5000, ""},
    };
    struct variable vp = Variable(Under749({5}), RWRITE);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FillCache(Under749({4}), Under749({4, 1}), 7, 0);  // a fill that covers nothing asked here
        const AnswerCache before = g_relay.answerCache;
        LogCapture::Clear();
        subagent_.SetScript([&](const LinkMessage &) {
            LinkMessage m = Response(Under749({5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                               20, 21, 22}),
                                     c.value_type, 1, std::string(256, 'v'));
            m.oid_len = c.oid_len;
            m.data_len = c.data_len;
            return m;
        });
        FindResult r = Find(vp, Under749({5}), 0);
        if (!c.logged.empty()) {
            EXPECT_EQ(r.value, nullptr);
            EXPECT_EQ(r.write_method, nullptr);
            EXPECT_EQ(r.name, Under749({5}));
            EXPECT_TRUE(CacheEquals(g_relay.answerCache, before));
            EXPECT_EQ(LogCapture::Count(LOG_ERR, c.logged), 1) << LogCapture::Dump();
        } else {
            EXPECT_NE(r.value, nullptr);
            EXPECT_EQ(r.name.size(), c.oid_len);
            EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
        }
    }
}

TEST_F(RelayTest, GetnextAnswerNotAfterTheQuestionIsRefused) {
    // A subagent that answers GETNEXT with the OID asked (or an earlier one)
    // would make every walk through it loop.
    struct Case {
        std::vector<oid> answer;
        bool refused;
    };
    const Case cases[] = {
        {Under749({5, 1, 0}), true},
        {Under749({5, 0, 9}), true},
        {Under749({5, 1}), true},
        {Under749({5, 1, 0, 1}), false},
    };
    struct variable vp = Variable(Under749({5}));
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.answer));
        FillCache(Under749({4}), Under749({4, 1}), 7, 0);
        const AnswerCache before = g_relay.answerCache;
        LogCapture::Clear();
        subagent_.SetScript([&](const LinkMessage &) { return Response(c.answer, 1, 1); });
        FindResult r = Find(vp, Under749({5, 1, 0}), 0);
        if (c.refused) {
            EXPECT_EQ(r.value, nullptr);
            EXPECT_EQ(r.name, Under749({5, 1, 0}));
            EXPECT_TRUE(CacheEquals(g_relay.answerCache, before));  // never served later
            std::string answered;
            for (size_t i = 0; i < c.answer.size(); i++) answered += (i ? "." : "") + std::to_string(c.answer[i]);
            const std::string line = "zubX: " + Sub5() + " answered GETNEXT 1.3.6.1.4.1.749.5.1.0 with " +
                                     answered + ", not after it; ignored\n";
            EXPECT_EQ(LogCapture::Count(LOG_ERR, line), 1) << LogCapture::Dump();
        } else {
            EXPECT_NE(r.value, nullptr);
            EXPECT_EQ(r.name, c.answer);
        }
    }
}

// Regression: the entry was read after the wait, when a DISCONNECT taken in
// during the wait had already released it.
TEST_F(RelayTest, DisconnectDuringTheWaitDoesNotLeaveTheRelayWithAReleasedEntry) {
    LinkMessage disconnect;
    memset(&disconnect, 0, sizeof disconnect);
    disconnect.command = DISCONNECT;
    disconnect.disc_submib = 5;
    subagent_.SetPrelude(disconnect);
    // The answer comes back before the question, so the log line names the
    // subagent: by name, subMIB and port, its entry and so its pid gone.
    subagent_.SetScript([](const LinkMessage &) { return Response(Under749({5, 1}), 1, 1); });
    struct variable vp = Variable(Under749({5}));
    EXPECT_EQ(Find(vp, Under749({5, 1, 0}), 0).value, nullptr);
    EXPECT_EQ(FindSubagent(5), nullptr);
    const std::string port = std::to_string(subagent_.port());
    EXPECT_EQ(LogCapture::Count(LOG_ERR, "zubX: subagent sub5 (subMIB 5, port " + port +
                                             ") answered GETNEXT 1.3.6.1.4.1.749.5.1.0 with "
                                             "1.3.6.1.4.1.749.5.1, not after it; ignored\n"),
              1)
        << LogCapture::Dump();
}

TEST_F(RelayTest, LivenessTestOnlyUnderItsFlag) {
    pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);  // reaped: getsid now fails
    struct Case {
        const char *what;
        uint32_t flags;
        pid_t pid;
        bool removed;
        const char *name = "seven";
        const char *logged = "seven";
    };
    const Case cases[] = {
        {"dead, flag set", DBG_CHECK_ALIVE, child, true},
        {"alive, flag set", DBG_CHECK_ALIVE, getpid(), false},
        {"dead, flag clear", 0, child, false},
        // A name with a line end used to write a line of its own into the log.
        {"dead, a forging name", DBG_CHECK_ALIVE, child, true, "seven\nDe-init zubX.", "seven\\x0aDe-init zubX."},
    };
    subagent_.SetScript([](const LinkMessage &) { return Response(Under749({7, 1, 0}), 1, 1); });
    size_t seen = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EmptySubagentTable();
        Register(7, subagent_.port(), c.name, c.pid);
        LogCapture::Clear();
        g_traceMapping.debug.flags = c.flags;
        struct variable vp = Variable(Under749({7, 1}));
        FindResult r = Find(vp, Under749({7, 1, 0}), 1, SENTINEL_WRITE);
        size_t relayed = subagent_.Requests().size() - seen;
        seen += relayed;
        if (c.removed) {
            EXPECT_EQ(r.value, nullptr);
            EXPECT_EQ(r.write_method, nullptr);
            EXPECT_EQ(relayed, 0u);
            EXPECT_EQ(FindSubagent(7), nullptr);
            EXPECT_EQ(LogCapture::Count(LOG_ERR, std::string("\nzubX: ") + c.logged + " seems to have died\n"), 1)
                << LogCapture::Dump();
            EXPECT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
        } else {
            EXPECT_NE(r.value, nullptr);
            EXPECT_EQ(relayed, 1u);
            EXPECT_NE(FindSubagent(7), nullptr);
        }
    }
    g_traceMapping.debug.flags = 0;
}

TEST_F(RelayTest, NoObjectWithoutAnExchangeForWhatCannotBeRouted) {
    struct Case {
        const char *what;
        std::vector<oid> vp, request;
        const char *logged;
    };
    std::vector<oid> long_request = Under749({5});
    for (int i = 0; i < 23; i++) long_request.push_back(i);  // 31 components
    const Case cases[] = {
        {"no subagent for the subMIB", Under749({9, 1}), Under749({9, 1, 0}), nullptr},
        {"variable at the enterprise base", Under749({}), Under749({5, 1}), nullptr},
        {"request longer than the link carries", Under749({5}), long_request,
         "zubX: request OID of 31 components is longer than the link carries (30); no object\n"},
    };
    for (const auto &c : cases) {
        for (int exact : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (exact ? " GET" : " GETNEXT"));
            LogCapture::Clear();
            struct variable vp = Variable(c.vp, RWRITE);
            FindResult r = Find(vp, c.request, exact, SENTINEL_WRITE);
            EXPECT_EQ(r.value, nullptr);
            EXPECT_EQ(r.write_method, nullptr);
            EXPECT_EQ(r.name, c.request);
            // A GET (a SET's look-up too) of a subMIB no subagent serves says
            // so; a walk passes such objects by without a word.
            const bool unserved = exact && c.vp.size() > LINK_SUBMIB_INDEX && c.vp[LINK_SUBMIB_INDEX] == 9;
            if (c.logged)
                EXPECT_EQ(LogCapture::Count(LOG_NOTICE, c.logged), 1) << LogCapture::Dump();
            else if (unserved)
                EXPECT_EQ(LogCapture::Count(LOG_WARNING,
                                            "zubX: no subagent serves subMIB 9; no object for a GET or SET there\n"),
                          1)
                    << LogCapture::Dump();
            else
                EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
        }
    }
    EXPECT_TRUE(subagent_.Requests().empty());
}

TEST_F(RelayTest, WriteCallbackFollowsAccessAndOutcome) {
    struct Case {
        const char *what;
        u_short acl;
        std::vector<oid> answer;
        WriteMethod *expected;
    };
    const Case cases[] = {
        {"read-write, matching answer", RWRITE, Under749({5, 1, 0}), RelayWrite},
        {"read-only, matching answer", RONLY, Under749({5, 1, 0}), SENTINEL_WRITE},
        {"read-write, answer beyond the variable", RWRITE, Under749({5, 2, 0}), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        subagent_.SetScript([&](const LinkMessage &) { return Response(c.answer, 1, 1); });
        struct variable vp = Variable(Under749({5, 1}), c.acl);
        EXPECT_EQ(Find(vp, Under749({5, 1, 0}), 1, SENTINEL_WRITE).write_method, c.expected);
    }
}

TEST_F(RelayTest, ExchangeWithoutAResponseGivesNoObjectWithinTheBound) {
    FillCache(Under749({4}), Under749({4, 1}), 7, 0);
    const AnswerCache before = g_relay.answerCache;
    // The subagent sends only a SEND_TRAP, which is no answer.
    subagent_.SetScript([](const LinkMessage &) {
        LinkMessage trap;
        memset(&trap, 0, sizeof trap);
        trap.command = SEND_TRAP;
        return trap;
    });
    struct variable vp = Variable(Under749({5, 1}), RWRITE);
    auto start = std::chrono::steady_clock::now();
    FindResult r = Find(vp, Under749({5, 1}), 0);
    auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(r.write_method, nullptr);
    EXPECT_EQ(r.name, Under749({5, 1}));
    EXPECT_TRUE(CacheEquals(g_relay.answerCache, before));
    EXPECT_LT(spent, std::chrono::milliseconds(3 * LINK_WAIT_MS));
    EXPECT_EQ(subagent_.Requests().size(), 1u);
}

TEST_F(RelayTest, TraceOfARelayedGetnextAndOfTheCacheHitAfterIt) {
    subagent_.SetScript([](const LinkMessage &) { return Response(Under749({5, 1, 0}), 1, 42); });
    struct variable vp = Variable(Under749({5, 1}), RONLY, 7);
    TraceCapture trace;
    g_traceMapping.debug.flags = DBG_REQUESTS | DBG_CACHE;
    const std::string head = "-----\nmagic:  7\nmethod:GETNEXT\n"
                             "vp: (9): 1 3 6 1 4 1 749 5 1 \n"
                             "name: (9): 1 3 6 1 4 1 749 5 1 \n";
    const std::string ret = "ret:\n00000000  2a 00 00 00 00 00 00 00   " + std::string(24, ' ') +
                            "*.......\n-----\n";

    ASSERT_NE(Find(vp, Under749({5, 1}), 0).value, nullptr);
    const std::string relayed = trace.Text();
    EXPECT_EQ(relayed, head +
                           "req before: (9): 1 3 6 1 4 1 749 5 1 \n"
                           "req after: (10): 1 3 6 1 4 1 749 5 1 0 \n" +
                           ret);

    // The same question again lies in [749.5.1, 749.5.1.0): served from the cache.
    ASSERT_NE(Find(vp, Under749({5, 1}), 0).value, nullptr);
    EXPECT_EQ(trace.Text().substr(relayed.size()),
              head +
                  "check trans:\n"
                  "oid32(9): 1 3 6 1 4 1 749 5 1 \n"
                  "req(9): 1 3 6 1 4 1 749 5 1 \n"
                  "resp(10): 1 3 6 1 4 1 749 5 1 0 \n"
                  "-> 0\n"
                  "!!!!!cached data being returned\n"
                  "req: (9): 1 3 6 1 4 1 749 5 1 \n"
                  "resp & req after: (10): 1 3 6 1 4 1 749 5 1 0 \n" +
                  ret + ret);
    EXPECT_EQ(subagent_.Requests().size(), 1u);
    g_traceMapping.debug.flags = 0;
}
