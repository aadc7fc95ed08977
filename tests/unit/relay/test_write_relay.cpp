// RelayWrite against a scripted subagent over real loopback UDP.
#include <atomic>
#include <cstring>

#include "link/exchange.h"
#include "link/subagent_table.h"
#include "relay/answer_cache.h"
#include "relay/write_relay.h"
#include "tests/unit/relay/relay_fixture.h"

namespace {

// What one RelayWrite call did: the status it gave back, and the REQUESTs that reached the
// scripted subagent because of it. An empty sent means the relay decided without asking the
// subagent.
struct WriteCall {
    int status;
    std::vector<LinkMessage> sent;
};

}  // namespace

// Runs single SET phases through RelayWrite. A test first gives subagent_ a script, or leaves it
// silent, then calls Write and compares the status and the datagrams with its table.
class WriteRelayTest : public RelayTest {
protected:
    // One RelayWrite call; returns its status and the REQUESTs it caused.
    WriteCall Write(int action, const void *value, u_char type, size_t len, std::vector<oid> name) {
        // The subagent's list keeps growing through a test, so its length now marks where this
        // call's requests begin: with 3 before and 4 after, sent holds just the fourth.
        size_t before = subagent_.Requests().size();
        // RelayWrite takes a pointer to non-const bytes, so it gets a copy of exactly len bytes.
        // For a length of 0 the vector is empty and its data() may be null.
        std::vector<u_char> copy(static_cast<const u_char *>(value), static_cast<const u_char *>(value) + len);
        int status = RelayWrite(action, copy.data(), type, len, nullptr, name.data(), name.size());
        // One copy of the list, so that both iterators below belong to the same container.
        auto all = subagent_.Requests();
        return {status, std::vector<LinkMessage>(all.begin() + static_cast<long>(before), all.end())};
    }
};

// Integer types travel in int_value with data_len 4 and data left zero. The other types travel in
// data, with int_value 0 and data_len giving the bytes used.
TEST_F(WriteRelayTest, ValueEncodingPerType) {
    const long minus5 = -5;
    // The link's int_value is a signed 32-bit field, so the counter 4294967295 (all 32 bits set)
    // must arrive as -1, while 360000 fits unchanged.
    const unsigned long counter = 4294967295ul, ticks = 360000;
    oid ten[11], sixty_four[64];  // ten and a spare, so 84 bytes can be read
    for (int i = 0; i < 11; i++) ten[i] = 0x100000000ul + static_cast<oid>(i);  // cut to the low 32 bits
    for (int i = 0; i < 64; i++) sixty_four[i] = static_cast<oid>(i + 1);
    std::vector<uint8_t> ten_link, sixty_four_link;
    // Each component becomes four bytes, lowest first: ten[3] is 0x100000003, is cut to 3 and is
    // expected as 3, 0, 0, 0. The values stay below 256, so the low byte alone is ever non-zero.
    for (int i = 0; i < 10; i++) for (int b = 0; b < 4; b++) ten_link.push_back(b == 0 ? i : 0);
    for (int i = 0; i < 64; i++) for (int b = 0; b < 4; b++) sixty_four_link.push_back(b == 0 ? i + 1 : 0);
    const uint8_t ip[] = {10, 1, 2, 3};
    const std::string text(256, 't');
    struct Case {
        const char *what;
        u_char type;
        const void *value;
        size_t len;
        int32_t int_value;
        std::vector<uint8_t> data;
    };
    // len counts bytes, with 8 to an OID component: 80 gives 10 components, and 84 gives 10 as
    // well, the odd 4 bytes being dropped. 64 components make 64 * 4 = 256 bytes on the link, as
    // many as the longest string here.
    const Case cases[] = {
        {"INTEGER -5", ASN_INTEGER, &minus5, sizeof minus5, -5, {}},
        {"Counter32 all bits", ASN_COUNTER, &counter, sizeof counter, -1, {}},
        {"Gauge32", ASN_GAUGE, &ticks, sizeof ticks, 360000, {}},
        {"TimeTicks", ASN_TIMETICKS, &ticks, sizeof ticks, 360000, {}},
        {"OID of 10 components", ASN_OBJECT_ID, ten, 80, 0, ten_link},
        {"OID length not a multiple of 8", ASN_OBJECT_ID, ten, 84, 0, ten_link},
        {"OID of 64 components", ASN_OBJECT_ID, sixty_four, sizeof sixty_four, 0, sixty_four_link},
        {"empty OCTET STRING", ASN_OCTET_STR, "", 0, 0, {}},
        {"OCTET STRING of 256 bytes", ASN_OCTET_STR, text.data(), 256, 0,
         std::vector<uint8_t>(text.begin(), text.end())},
        {"IpAddress", ASN_IPADDRESS, ip, sizeof ip, 0, {10, 1, 2, 3}},
        {"BOOLEAN", ASN_BOOLEAN, "\x01", 1, 0, {1}},
    };
    // An answer that names an object counts as success whatever its value type, so the status is
    // noError and the test can look at the request alone.
    subagent_.SetScript([](const LinkMessage &req) { return Response(Under749({5, 1, 0}), 0, req.operation); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteCall call = Write(RESERVE1, c.value, c.type, c.len, Under749({5, 1, 0}));
        EXPECT_EQ(call.status, SNMP_ERR_NOERROR);
        ASSERT_EQ(call.sent.size(), 1u);
        const LinkMessage &req = call.sent[0];
        EXPECT_EQ(req.command, REQUEST);
        EXPECT_EQ(req.port, subagent_.port());
        EXPECT_EQ(req.operation, OP_RESERVE1);
        EXPECT_EQ(std::vector<uint32_t>(req.oid, req.oid + req.oid_len), Link(Under749({5, 1, 0})));
        // The request does not tell the subagent the value's ASN type: value_type stays 0 for each
        // row of the table.
        EXPECT_EQ(req.value_type, 0u);
        EXPECT_EQ(req.int_value, c.int_value);
        bool integer = c.type == ASN_INTEGER || c.type == ASN_COUNTER || c.type == ASN_GAUGE ||
                       c.type == ASN_TIMETICKS;
        // For integers data_len is 4 although c.data is empty: the number itself is checked
        // through int_value above.
        EXPECT_EQ(req.data_len, integer ? 4u : c.data.size());
        EXPECT_EQ(std::vector<uint8_t>(req.data, req.data + c.data.size()), c.data);
        // Bytes past the value must be zero, so nothing of an earlier request shows. The order of
        // the rows helps: the empty string follows the 256 bytes of the 64-component OID, and the
        // IpAddress follows the 256-byte string.
        for (size_t i = c.data.size(); i < LINK_DATA_MAX; i++) ASSERT_EQ(req.data[i], 0) << i;
    }
}

// Each action, even one outside snmpd's phases such as 7 or -1, causes exactly one REQUEST. An
// answer with an object gives noError; an empty one gives the phase's own failure status, except
// for FREE, which cannot fail.
TEST_F(WriteRelayTest, OperationAndResultPerPhase) {
    struct Case {
        int action;
        int32_t operation;
        int empty_status;
    };
    const Case cases[] = {
        {RESERVE1, OP_RESERVE1, SNMP_ERR_RESOURCEUNAVAILABLE},
        {RESERVE2, OP_RESERVE2, SNMP_ERR_RESOURCEUNAVAILABLE},
        {ACTION, OP_ACTION, SNMP_ERR_RESOURCEUNAVAILABLE},
        {COMMIT, OP_COMMIT, SNMP_ERR_COMMITFAILED},
        {FREE, OP_FREE, SNMP_ERR_NOERROR},
        {UNDO, OP_UNDO, SNMP_ERR_UNDOFAILED},
        {7, OP_SET_OTHER, SNMP_ERR_NOSUCHNAME},
        {-1, OP_SET_OTHER, SNMP_ERR_NOSUCHNAME},
    };
    const long one = 1;
    for (bool empty : {false, true}) {
        subagent_.SetScript([empty](const LinkMessage &req) {
            return empty ? EmptyResponse() : Response(Under749({5, 1, 0}), 1, req.operation);
        });
        for (const auto &c : cases) {
            SCOPED_TRACE("action " + std::to_string(c.action) + (empty ? ", empty answer" : ""));
            WriteCall call = Write(c.action, &one, ASN_INTEGER, sizeof one, Under749({5, 1, 0}));
            // Stops the test here if nothing was sent, since the next line indexes sent[0].
            ASSERT_EQ(call.sent.size(), 1u);
            EXPECT_EQ(call.sent[0].operation, c.operation);
            EXPECT_EQ(call.status, empty ? c.empty_status : SNMP_ERR_NOERROR);
        }
    }
}

TEST_F(WriteRelayTest, ARefusalStatusReachesTheManagerOnlyFromReservesWithTheExtension) {
    struct Case {
        int action;
        int32_t carried;  // int_value of the empty answer
        bool extension;
        int status;
    };
    // The carried status counts in the RESERVE phases: 0 means none was given and leaves the usual
    // resourceUnavailable, while 99 and commitFailed are not statuses a refusal may carry and
    // become genErr. ACTION and COMMIT ignore the carried value.
    const Case cases[] = {
        {RESERVE1, SNMP_ERR_WRONGVALUE, true, SNMP_ERR_WRONGVALUE},
        {RESERVE2, SNMP_ERR_NOTWRITABLE, true, SNMP_ERR_NOTWRITABLE},
        {RESERVE1, 0, true, SNMP_ERR_RESOURCEUNAVAILABLE},
        {RESERVE1, 99, true, SNMP_ERR_GENERR},
        {RESERVE1, SNMP_ERR_COMMITFAILED, true, SNMP_ERR_GENERR},  // no refusal's status
        {ACTION, SNMP_ERR_WRONGVALUE, true, SNMP_ERR_RESOURCEUNAVAILABLE},
        {COMMIT, SNMP_ERR_WRONGVALUE, true, SNMP_ERR_COMMITFAILED},
        {RESERVE1, SNMP_ERR_WRONGVALUE, false, SNMP_ERR_RESOURCEUNAVAILABLE},
    };
    const long one = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE("action " + std::to_string(c.action) + " int_value " + std::to_string(c.carried) +
                     (c.extension ? "" : " without the extension"));
        // Written into the live table entry, so it holds until set again; each case therefore sets
        // or clears it before its write.
        FindSubagent(5)->features = c.extension ? LINK_FEATURE_STATUS : 0;
        // Captured by value, because the script stays installed after this iteration ends and must
        // not refer to the loop's variables.
        const int32_t carried = c.carried;
        subagent_.SetScript([carried](const LinkMessage &) {
            LinkMessage refusal = EmptyResponse();
            refusal.int_value = carried;
            return refusal;
        });
        EXPECT_EQ(Write(c.action, &one, ASN_INTEGER, sizeof one, Under749({5, 1, 0})).status, c.status);
    }
    // The row with commitFailed also ends in genErr, but its line would carry another status, so
    // this text is expected once.
    EXPECT_EQ(LogCapture::Count(LOG_ERR, "zubX: " + Sub5() +
                                             " refused RESERVE1 1.3.6.1.4.1.749.5.1.0 with status 99, "
                                             "which no refusal may give; genErr\n"),
              1)
        << LogCapture::Dump();
}

// Regression: the subagent's name and extensions were read after the wait,
// when a DISCONNECT taken in during the wait had already released the entry.
TEST_F(WriteRelayTest, DisconnectDuringTheWaitDoesNotLeaveTheRelayWithAReleasedEntry) {
    struct Case {
        const char *what;
        int32_t carried;  // int_value of the refusal
        int status;
    };
    const Case cases[] = {
        // Passed on only for a subagent that announced the extension.
        {"the extensions", SNMP_ERR_NOTWRITABLE, SNMP_ERR_NOTWRITABLE},
        // The log line names the subagent.
        {"the name", 99, SNMP_ERR_GENERR},
    };
    LinkMessage disconnect;
    memset(&disconnect, 0, sizeof disconnect);
    disconnect.command = DISCONNECT;
    disconnect.disc_submib = 5;
    // The subagent sends this DISCONNECT ahead of its answer, so the relay takes it in while still
    // waiting for the response.
    subagent_.SetPrelude(disconnect);
    const long one = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The case before ended with the entry released, so the subagent has to be registered
        // again before the next write.
        if (!FindSubagent(5)) Register(5, subagent_.port(), "sub5", getpid());
        ASSERT_NE(FindSubagent(5), nullptr);
        // Must be set before the write: by the time the refusal is judged the entry is gone, and
        // notWritable gets through only if the relay noted the extension before it began to wait.
        FindSubagent(5)->features = LINK_FEATURE_STATUS;
        const int32_t carried = c.carried;
        subagent_.SetScript([carried](const LinkMessage &) {
            LinkMessage refusal = EmptyResponse();
            refusal.int_value = carried;
            return refusal;
        });
        EXPECT_EQ(Write(RESERVE1, &one, ASN_INTEGER, sizeof one, Under749({5, 1, 0})).status, c.status);
        // Shows that the DISCONNECT was really handled inside the write. Without this the status
        // could be right merely because the entry was still there.
        EXPECT_EQ(FindSubagent(5), nullptr);
    }
    // Its entry gone, the line names it by what it was asked under, without a pid.
    const std::string port = std::to_string(subagent_.port());
    EXPECT_EQ(LogCapture::Count(LOG_ERR, "zubX: subagent sub5 (subMIB 5, port " + port +
                                             ") refused RESERVE1 1.3.6.1.4.1.749.5.1.0 with status 99, "
                                             "which no refusal may give; genErr\n"),
              1)
        << LogCapture::Dump();
}

TEST_F(WriteRelayTest, RefusedWithoutADatagram) {
    std::vector<oid> long_name = Under749({5});
    // Under749({5}) is 1.3.6.1.4.1.749.5, 8 components, and 23 more make 31.
    for (int i = 0; i < 23; i++) long_name.push_back(1);  // 31 components
    oid sixty_five[65] = {};
    const std::string too_long(257, 'x');
    const long one = 1;
    struct Case {
        const char *what;
        std::vector<oid> name;
        u_char type;
        const void *value;
        size_t len;
        int status;
    };
    // The status tells what was wrong: noSuchName when no subagent can be found for the name,
    // noCreation when the name is too long, wrongLength when the value is. 257 bytes and 65
    // components are each one past the largest accepted in ValueEncodingPerType.
    const Case cases[] = {
        {"no subagent for the subMIB", Under749({9, 1, 0}), ASN_INTEGER, &one, sizeof one, SNMP_ERR_NOSUCHNAME},
        {"name without a subMIB", Under749({}), ASN_INTEGER, &one, sizeof one, SNMP_ERR_NOSUCHNAME},
        {"name longer than the link carries", long_name, ASN_INTEGER, &one, sizeof one, SNMP_ERR_NOCREATION},
        {"OCTET STRING of 257 bytes", Under749({5, 1, 0}), ASN_OCTET_STR, too_long.data(), 257,
         SNMP_ERR_WRONGLENGTH},
        {"OID value of 65 components", Under749({5, 1, 0}), ASN_OBJECT_ID, sixty_five, sizeof sixty_five,
         SNMP_ERR_WRONGLENGTH},
    };
    // The subagent would accept whatever it got, so a request let through would show both as
    // noError and as an entry in sent.
    subagent_.SetScript([](const LinkMessage &) { return Response(Under749({5, 1, 0}), 1, 1); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteCall call = Write(RESERVE1, c.value, c.type, c.len, c.name);
        EXPECT_EQ(call.status, c.status);
        EXPECT_TRUE(call.sent.empty());
    }
}

TEST_F(WriteRelayTest, ExchangeWithoutAResponseIsNoSuchName) {
    // The subagent stays silent: no answer, whatever came before.
    const long one = 1;
    // COMMIT tells silence from refusal: an empty answer to it gives commitFailed, no answer gives
    // noSuchName. The single request also shows that nothing is sent again.
    WriteCall call = Write(COMMIT, &one, ASN_INTEGER, sizeof one, Under749({5, 1, 0}));
    EXPECT_EQ(call.status, SNMP_ERR_NOSUCHNAME);
    EXPECT_EQ(call.sent.size(), 1u);
}

// A GETNEXT right after a committed SET was answered from the answer cache
// with the value from before the SET, and no datagram was sent.
TEST_F(WriteRelayTest, EveryRelayedPhaseDropsTheAnswerCache) {
    // Used by both the script and the test body; being atomic, it may be read and written from
    // different threads.
    std::atomic<int32_t> stored{7};
    subagent_.SetScript([&stored](const LinkMessage &req) {
        if (req.operation == OP_GETNEXT) return Response(Under749({5, 3, 0}), VT_INTEGER, stored);
        // COMMIT alone changes the stored value, from 7 to 8. FREE and UNDO run after it in the
        // loop, so for them before_set is already 8.
        if (req.operation == OP_COMMIT) stored = req.int_value;
        return Response(std::vector<oid>(req.oid, req.oid + req.oid_len), 0, 0);
    });
    struct variable vp = Variable(Under749({5}));
    const long value = 8;
    for (int action : {RESERVE1, RESERVE2, ACTION, COMMIT, FREE, UNDO}) {
        SCOPED_TRACE(action);
        // Starts each phase with an empty cache, so that the first Find has to ask the subagent
        // and fills the cache anew.
        ClearAnswerCache();
        const int32_t before_set = stored;
        FindResult r = Find(vp, Under749({5, 1}), 0);  // caches [749.5.1, 749.5.3.0)
        ASSERT_EQ(r.name, Under749({5, 3, 0}));
        ASSERT_EQ(*reinterpret_cast<int64_t *>(r.value), before_set);
        EXPECT_EQ(Write(action, &value, ASN_INTEGER, sizeof value, Under749({5, 3, 0})).status, SNMP_ERR_NOERROR);
        // A length of 0 marks the cache as holding no answer.
        EXPECT_EQ(g_relay.answerCache.last_resp_len, 0);

        // Counted after the write, so that the phase's own REQUEST is not taken for the GETNEXT
        // that follows.
        const size_t asked = subagent_.Requests().size();
        r = Find(vp, Under749({5, 2}), 0);  // inside the range that was cached
        EXPECT_EQ(subagent_.Requests().size() - asked, 1u) << "asked, not served from the cache";
        ASSERT_NE(r.value, nullptr);
        // After COMMIT a stale cache would still give 7; after the other phases the value is the
        // one read before.
        EXPECT_EQ(*reinterpret_cast<int64_t *>(r.value), action == COMMIT ? 8 : before_set);
    }
}

// A SET of more varbinds than the write-type notes once held (32): snmpd
// looks up and reserves each varbind in turn, then frees them all after a
// refusal. The FREE of the varbind refused with wrongType was relayed, its
// note long overwritten, and released what no RESERVE1 had asked for.
TEST_F(WriteRelayTest, AWrongTypeRefusalHoldsInASetOfManyVarbinds) {
    // More than the 32 notes once held, so the first varbind's note would have been overwritten
    // well before its FREE.
    constexpr oid OBJECTS = 40;
    std::vector<std::vector<oid>> names;
    for (oid i = 1; i <= OBJECTS; i++) names.push_back(Under749({5, i, 0}));
    subagent_.SetScript([](const LinkMessage &req) {
        return Response(std::vector<oid>(req.oid, req.oid + req.oid_len), 1, 7);
    });
    StartRequest(SNMP_MSG_SET, names);
    const long one = 1;
    const char text[] = "text";
    for (oid i = 1; i <= OBJECTS; i++) {
        struct variable vp = Variable(Under749({5, i}), RWRITE);
        // The registered type the write is checked against: an OCTET STRING for the first object
        // gives wrongType, an INTEGER for the others passes.
        vp.type = ASN_INTEGER;
        // The lookup has to come before the RESERVE1, as it does in snmpd, since the write's type
        // is judged by what was noted here.
        Find(vp, names[i - 1], 1);
        WriteCall reserve = i == 1 ? Write(RESERVE1, text, ASN_OCTET_STR, 4, names[0])
                                   : Write(RESERVE1, &one, ASN_INTEGER, sizeof one, names[i - 1]);
        SCOPED_TRACE(i);
        EXPECT_EQ(reserve.status, i == 1 ? SNMP_ERR_WRONGTYPE : SNMP_ERR_NOERROR);
        EXPECT_EQ(reserve.sent.size(), i == 1 ? 0u : 1u);
    }
    // Sent after all 40 reserves, when the first note is the oldest. FREE still reports noError,
    // but no datagram may go out.
    WriteCall refused = Write(FREE, text, ASN_OCTET_STR, 4, names[0]);
    EXPECT_EQ(refused.status, SNMP_ERR_NOERROR);
    EXPECT_TRUE(refused.sent.empty()) << "FREE relayed for the varbind refused with wrongType";
    // The counterpart: a varbind that was reserved must have its FREE relayed, so the check above
    // cannot pass just because FREE is never sent.
    WriteCall reserved = Write(FREE, &one, ASN_INTEGER, sizeof one, names[OBJECTS - 1]);
    EXPECT_EQ(reserved.sent.size(), 1u);
}
