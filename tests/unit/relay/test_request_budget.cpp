// The relays' hooks into the link: the request a relay serves shares one wait
// budget over all its relays (keyed by the PDU that snmpd's access check
// showed last), spent requests give no object at once while SET clean-up
// phases still reach the subagent, and the once-per-subagent notice about
// GETNEXT answers that name registered objects themselves.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include "protocol/link_names.h"
#include "link/exchange.h"
#include "link/link_callback.h"
#include "link/holdoff.h"
#include "link/inflight.h"
#include "link/pdu_budget.h"
#include "link/subagent_table.h"
#include "link/link_socket.h"
#include "trace/peer_log.h"
#include "link/settings.h"
#include "relay/own_oid_notice.h"
#include "relay/read_relay.h"
#include "relay/request_pdu.h"
#include "relay/write_relay.h"
#include "tests/support/link_seam.h"
#include "tests/unit/relay/relay_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Clean-up phases still waiting for their answer, or to be sent.
bool LinkPending() { return InflightPending() != 0; }

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits (bounded) until `subagent` has received `count` REQUESTs.
bool AwaitRequests(ScriptedSubagent &subagent, size_t count) {
    for (int i = 0; i < 200 && subagent.Requests().size() < count; i++) poll(nullptr, 0, 5);
    return subagent.Requests().size() >= count;
}

class RequestBudgetTest : public RelayTest {
protected:
    void SetUp() override {
        RelayTest::SetUp();
        ResetLinkExchange();
        ClearAnswerCache();
        ResetOwnOidNotices();
        ResetPeerLog();
        LogCapture::Clear();
        memset(&pdu_, 0, sizeof pdu_);
        pdu_.version = SNMP_VERSION_2c;
        pdu_.command = SNMP_MSG_GET;
        pdu_.transid = 500;
        pdu_.reqid = 9;
    }
    void TearDown() override {
        RelayTest::TearDown();
    }
    // snmpd starts a new request in the same PDU record, and the module's
    // handler notes it before the relays.
    void NextPdu() {
        pdu_.transid++;
        NoteRequest(&pdu_);
    }

    netsnmp_pdu pdu_;
};

// A second subagent, on subMIB 6, answering every REQUEST for its object.
LinkMessage Answer61(const LinkMessage &) { return Response(Under749({6, 1, 0}), VT_INTEGER, 61); }

// A request used to wait up to the bound on each of its relays: one GETNEXT
// across thousands of objects, or a GETBULK, held snmpd for seconds. And once
// a silent subagent had spent the request's one budget, every subagent after
// it gave no object too: a walk lost their objects without a word.
TEST_F(RequestBudgetTest, ASilentSubagentSpendsOnlyItsOwnBudget) {
    ScriptedSubagent six;
    six.SetModulePort(g_linkMapping.settings.basePort);
    six.SetScript(Answer61);
    Register(6, six.port(), "sub6", getpid());
    struct variable silent = Variable(Under749({5, 1})), answering = Variable(Under749({6, 1}));

    NextPdu();
    EXPECT_EQ(Find(silent, Under749({5, 1, 0}), 1).value, nullptr);  // subagent 5 says nothing
    ASSERT_TRUE(AwaitRequests(subagent_, 1));

    // The same request: subagent 6 is asked and answers; subagent 5 gives
    // no object at once, also once its hold-off is over.
    for (int i = 0; i < 3; i++) {
        FindResult r = Find(answering, Under749({6, 1, 0}), 1);
        ASSERT_NE(r.value, nullptr) << LogCapture::Dump();
        EXPECT_EQ(*reinterpret_cast<int64_t *>(r.value), 61);
        ClearHoldoffs();
        auto at = Clock::now();
        r = Find(silent, Under749({5, 1, 0}), 1);
        EXPECT_EQ(r.value, nullptr);
        EXPECT_EQ(r.write_method, nullptr);
        EXPECT_LT(MsSince(at), LINK_WAIT_MS / 2);  // no wait: one would run to its bound
    }
    EXPECT_EQ(six.Requests().size(), 3u);
    EXPECT_EQ(subagent_.Requests().size(), 1u);

    // The next request has subagent 5's budget again.
    NextPdu();
    subagent_.SetScript([](const LinkMessage &) { return Response(Under749({5, 1, 0}), VT_INTEGER, 51); });
    ASSERT_NE(Find(silent, Under749({5, 1, 0}), 1).value, nullptr) << LogCapture::Dump();

    // With no request noted (forgotten, as at unload) each relay is a
    // request of its own.
    ForgetRequest();
    EXPECT_NE(Find(answering, Under749({6, 1, 0}), 1).value, nullptr);
}

// With the subagent's budget spent, RESERVE1, RESERVE2 and ACTION fail
// without a datagram; COMMIT, UNDO and FREE still reach the subagent, so it
// can release what it reserved, but are not waited for.
TEST_F(RequestBudgetTest, SpentSetStillSendsItsCleanUpPhases) {
    ScriptedSubagent six;  // silent to the GET: spends its budget
    six.SetModulePort(g_linkMapping.settings.basePort);
    six.SetScript([](const LinkMessage &req) -> std::optional<LinkMessage> {
        if (req.operation == OP_GET) return std::nullopt;
        return Response(Under749({6, 1, 0}), VT_INTEGER, req.operation);
    });
    Register(6, six.port(), "sub6", getpid());
    struct Case {
        int action;
        int status;
    } cases[] = {
        {RESERVE1, SNMP_ERR_NOSUCHNAME}, {RESERVE2, SNMP_ERR_NOSUCHNAME}, {ACTION, SNMP_ERR_NOSUCHNAME},
        {COMMIT, SNMP_ERR_COMMITFAILED}, {UNDO, SNMP_ERR_UNDOFAILED},    {FREE, SNMP_ERR_NOERROR},
    };
    long value = 3;
    oid name[] = {1, 3, 6, 1, 4, 1, 749, 6, 1, 0};
    auto write = [&](int action) {
        return RelayWrite(action, reinterpret_cast<u_char *>(&value), ASN_INTEGER, sizeof value, nullptr,
                          name, OID_LENGTH(name));
    };
    struct variable silent = Variable(Under749({6, 1}));
    NextPdu();
    Find(silent, Under749({6, 1, 0}), 1);
    ASSERT_TRUE(AwaitRequests(six, 1));
    ClearHoldoffs();  // the spent budget alone decides
    for (const Case &c : cases) {
        SCOPED_TRACE(LinkOperationName(WriteOperation(c.action)));
        auto at = Clock::now();
        EXPECT_EQ(write(c.action), c.status);
        EXPECT_LT(MsSince(at), LINK_WAIT_MS / 2);  // no wait: one would run to its bound
    }
    // One at a time, each once the one before was answered: snmpd's loop
    // (the socket callback and the link's timer) sends the next. In order:
    // a RESERVE phase sent would come before COMMIT.
    LogCapture::Clear();
    for (int turns = 0; turns < 400 && (six.Requests().size() < 4 || LinkPending()); turns++) {
        pollfd p{g_link.linkSocket.fd, POLLIN, 0};
        if (poll(&p, 1, 5) == 1) ReceiveUDPRequests(g_link.linkSocket.fd, nullptr);
        run_alarms();
    }
    std::vector<int32_t> sent;
    for (const LinkMessage &m : six.Requests()) sent.push_back(m.operation);
    EXPECT_EQ(sent, (std::vector<int32_t>{OP_GET, OP_COMMIT, OP_UNDO, OP_FREE}));
    EXPECT_TRUE(subagent_.Requests().empty());
    // Their answers came when nobody waited: a registered subagent's, taken
    // without a line.
    pollfd p{g_link.linkSocket.fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "every answer was taken in";
    EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
}

// The request noted is the one of the call in progress, not the last one
// snmpd started: with requests held at once (a queued one, a delegated one)
// their calls interleave. The fault guarded: an access-control callback
// noted every PDU snmpd received, the queued ones too, so a relay of one
// request ran on another's budget and batch.
TEST_F(RequestBudgetTest, TheRequestNotedIsTheCallsOwn) {
    netsnmp_pdu other;
    memset(&other, 0, sizeof other);
    other.command = SNMP_MSG_GETNEXT;
    other.transid = 900;
    other.reqid = 77;
    NoteRequest(&pdu_);
    EXPECT_EQ(g_relay.requestPdu.key.transid, pdu_.transid);
    EXPECT_EQ(g_relay.requestPdu.command, SNMP_MSG_GET);
    NoteRequest(&other);
    EXPECT_EQ(g_relay.requestPdu.key.transid, 900);
    EXPECT_EQ(g_relay.requestPdu.command, SNMP_MSG_GETNEXT);
    NoteRequest(&pdu_);
    EXPECT_EQ(g_relay.requestPdu.key.transid, pdu_.transid);
    EXPECT_EQ(g_relay.requestPdu.command, SNMP_MSG_GET);
    NoteRequest(nullptr);  // nothing to note: the call's own stays
    EXPECT_EQ(g_relay.requestPdu.key.transid, pdu_.transid);
    ForgetRequest();
    EXPECT_EQ(RequestBudgetKey(), nullptr);
}

std::string OwnOidNotice(const std::string &subagent, const std::string &oid) {
    return "zubX: " + subagent + " answers GETNEXT with " + oid +
           ", a registered object's own OID, not an instance under it (such as .0); a GETNEXT then costs one "
           "exchange per registered object and finds none of them. Register objects without an instance part "
           "and serve their instances (OID.0)\n";
}

// Objects served without an instance part: every GETNEXT answer is the next
// object's own OID, so each registered object costs an exchange. Said once
// per subagent; what is served does not change.
TEST_F(RequestBudgetTest, AnswersNamingRegisteredObjectsAreNoticedOncePerSubagent) {
    struct Case {
        const char *what;
        bool instances;  // the subagent answers with OID.0 under each object
        int notices;
    } cases[] = {
        {"objects' own OIDs", false, 1},
        {"instances", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClearAnswerCache();
        ResetOwnOidNotices();
        LogCapture::Clear();
        bool instances = c.instances;
        subagent_.SetScript([instances](const LinkMessage &req) -> std::optional<LinkMessage> {
            uint32_t k = req.oid_len > 8 ? req.oid[8] : 0;
            if (req.operation == OP_GET) return Response(Under749({5, k}), VT_INTEGER, 1);
            // GETNEXT of 749.5.k or of anything under it: the next object's
            // own OID, 749.5.(k+1); served with instances, 749.5.k.0 for
            // 749.5.k itself and 749.5.(k+1).0 for what lies under it.
            if (!instances) return Response(Under749({5, k + 1}), VT_INTEGER, 1);
            if (req.oid_len == 9) return Response(Under749({5, k, 0}), VT_INTEGER, 1);
            return Response(Under749({5, k + 1, 0}), VT_INTEGER, 1);
        });
        std::vector<struct variable> vars;
        for (oid k = 1; k <= 5; k++) vars.push_back(Variable(Under749({5, k})));
        // A walk's step from 5.1's last answer: snmpd offers each following
        // registration the same request OID.
        for (int walk = 0; walk < 2; walk++) {
            for (auto &vp : vars) Find(vp, Under749({5, 1, 7}), 0);
        }
        EXPECT_EQ(LogCapture::Count(LOG_NOTICE, OwnOidNotice(Sub5(), "1.3.6.1.4.1.749.5.2")), c.notices)
            << LogCapture::Dump();
        // What is served stays the same: a GET of an object answers.
        EXPECT_NE(Find(vars[0], Under749({5, 1}), 1).value, nullptr);
    }
}

TEST_F(RequestBudgetTest, TheNoticeEscapesTheNameAndComesAgainAfterALoad) {
    EmptySubagentTable();
    Register(5, subagent_.port(), "bad\nname", getpid());
    subagent_.SetScript([](const LinkMessage &req) {
        uint32_t k = req.oid_len > 8 ? req.oid[8] : 0;
        return Response(Under749({5, k + 1}), VT_INTEGER, 1);
    });
    struct variable a = Variable(Under749({5, 1})), b = Variable(Under749({5, 2}));
    struct variable c = Variable(Under749({5, 3}));
    const std::string line =
        OwnOidNotice(LabelText("bad\\x0aname", 5, subagent_.port(), getpid()), "1.3.6.1.4.1.749.5.2");
    for (int load = 1; load <= 2; load++) {
        SCOPED_TRACE("load " + std::to_string(load));
        ClearAnswerCache();
        for (int i = 0; i < 3; i++)
            for (struct variable *vp : {&a, &b, &c}) Find(*vp, Under749({5}), 0);
        EXPECT_EQ(LogCapture::Count(LOG_NOTICE, line), load) << LogCapture::Dump();
        ResetOwnOidNotices();  // what the load does
    }
}

}  // namespace
