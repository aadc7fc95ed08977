// The subagent library: datagram checks, builders, REQUEST to RESPONSE, and
// the receive path on a real loopback socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "subagent/lib/zubsub_codec.h"
#include "subagent/lib/zubsub_handler.h"
#include "subagent/lib/zubsub_socket.h"
#include "tests/support/udp_peer.h"

using namespace zubsub;

namespace {

LinkMessage Request(int32_t op, const Oid &oid) {
    LinkMessage msg;
    memset(&msg, 0, sizeof msg);
    msg.command = REQUEST;
    msg.operation = op;
    SetMessageOid(&msg, oid);
    return msg;
}

// Serves one counter and one string, and an INTEGER at any OID that starts
// with 9; refuses writes to the counter.
class TwoObjects : public Handler {
public:
    const Oid counter{1, 3, 6, 1, 4, 1, 749, 22, 1, 0};
    const Oid name{1, 3, 6, 1, 4, 1, 749, 22, 2, 0};
    SetPhase last_phase = SetPhase::OTHER;

    bool Get(const Oid &oid, Value *value) override {
        if (oid == counter) {
            value->value_type = VT_COUNTER;
            value->int_value = -1;
            return true;
        }
        if (!oid.empty() && oid[0] == 9) {
            value->value_type = VT_INTEGER;
            return true;
        }
        if (oid != name) return false;
        value->value_type = VT_STRING;
        memcpy(value->data, "abc", 3);
        value->data_len = 3;
        value->int_value = 99;  // not sent: strings travel in data
        return true;
    }
    bool GetNext(const Oid &oid, Oid *next, Value *value) override {
        *next = oid < counter ? counter : oid < name ? name : Oid();
        return !next->empty() && Get(*next, value);
    }
    bool Set(SetPhase phase, const Oid &oid, const WriteValue &) override {
        last_phase = phase;
        return oid == name;
    }
};

}  // namespace

TEST(SubagentCodec, OnlyDatagramsOfExactly404BytesWithCountsInsideTheirFieldsAreTaken) {
    struct Case {
        const char *what;
        size_t length;
        uint8_t command;
        uint32_t oid_len, data_len;
        const char *why;  // nullptr: accepted
    };
    const Case cases[] = {
        {"empty", 0, REQUEST, 0, 0, "datagram of 0 bytes, expected 404"},
        {"one short", 403, REQUEST, 0, 0, "datagram of 403 bytes, expected 404"},
        {"one long", 405, REQUEST, 0, 0, "datagram of 405 bytes, expected 404"},
        {"exact", 404, REQUEST, 30, 256, nullptr},
        {"oid_len past its field", 404, REQUEST, 31, 0, "oid_len 31 above 30"},
        {"data_len past its field", 404, RESPONSE, 3, 257, "data_len 257 above 256"},
        // REGISTER and DISCONNECT carry other fields in those bytes.
        {"overlay bytes not counts", 404, REGISTER, 0xFFFFFFFF, 0xFFFFFFFF, nullptr},
        // Every problem is named, not only the first.
        {"long, with a count past its field", 500, REQUEST, 31, 0,
         "datagram of 500 bytes, expected 404; oid_len 31 above 30"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t bytes[600];
        memset(bytes, 0x5A, sizeof bytes);
        LinkMessage msg;
        memset(&msg, 0, sizeof msg);
        msg.command = c.command;
        msg.oid_len = c.oid_len;
        msg.data_len = c.data_len;
        memcpy(bytes, &msg, sizeof msg);
        LinkMessage out;
        std::string why;
        bool ok = DecodeMessage(bytes, c.length, &out, &why);
        EXPECT_EQ(ok, c.why == nullptr);
        if (c.why) {
            EXPECT_EQ(why, c.why);
            LinkMessage zero;
            memset(&zero, 0, sizeof zero);
            EXPECT_EQ(memcmp(&out, &zero, sizeof out), 0) << "a refused datagram leaves nothing behind";
        } else {
            EXPECT_EQ(memcmp(&out, bytes, sizeof out), 0);
        }
    }
}

TEST(SubagentCodec, RegisterAndDisconnectOnTheWire) {
    std::string long_name(100, 'n');
    std::vector<uint8_t> reg = EncodeMessage(MakeRegister(long_name.c_str(), 25376, 22, 4242));
    ASSERT_EQ(reg.size(), 404u);
    EXPECT_EQ(reg[0], REGISTER);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&reg[8])), std::string(83, 'n'));
    EXPECT_EQ(reg[8 + 83], 0) << "the name keeps its terminating zero";
    const uint8_t port_submib_pid[] = {0x20, 0x63, 0, 0, 22, 0, 0, 0, 0x92, 0x10, 0, 0};
    EXPECT_EQ(memcmp(&reg[92], port_submib_pid, sizeof port_submib_pid), 0);
    for (size_t i = 104; i < reg.size(); i++) ASSERT_EQ(reg[i], 0) << "byte " << i;

    std::vector<uint8_t> disc = EncodeMessage(MakeDisconnect(23));
    EXPECT_EQ(disc[0], DISCONNECT);
    EXPECT_EQ(disc[8], 23);
    for (size_t i = 1; i < disc.size(); i++) {
        if (i == 8) continue;
        ASSERT_EQ(disc[i], 0) << "byte " << i;
    }

    LinkMessage back;
    std::string why;
    ASSERT_TRUE(DecodeMessage(reg.data(), reg.size(), &back, &why)) << why;
    EXPECT_EQ(back.reg_port, 25376);
    EXPECT_EQ(back.reg_submib, 22);
    EXPECT_EQ(back.reg_pid, 4242);
}

TEST(SubagentCodec, OidText) {
    struct Case {
        const char *text;
        bool ok;
        Oid oid;
    };
    const Case cases[] = {
        {"1.3.6.1.4.1.749.22.1.0", true, {1, 3, 6, 1, 4, 1, 749, 22, 1, 0}},
        {".1.3", true, {1, 3}},
        {"4294967295", true, {4294967295u}},
        {"4294967296", false, {}},
        {"", false, {}},
        {"1..3", false, {}},
        {"1.3.", false, {}},
        {"-1", false, {}},
        {"+1", false, {}},
        {"1.a", false, {}},
        {"1. 3", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Oid oid;
        EXPECT_EQ(ParseOid(c.text, &oid), c.ok);
        if (c.ok) {
            EXPECT_EQ(oid, c.oid);
            EXPECT_EQ(OidText(oid), std::string(c.text[0] == '.' ? c.text + 1 : c.text));
        }
    }
    // A piece of a longer line: a zero byte in it is no end of the text.
    Oid oid;
    EXPECT_FALSE(ParseOid(std::string_view("1.3\0", 4), &oid));
    EXPECT_TRUE(ParseOid(std::string_view("1.3.6", 3), &oid));
    EXPECT_EQ(oid, (Oid{1, 3}));
    // OID values are longer than any name: up to the 64 components of `data`.
    std::string longest = "4294967295";
    for (int i = 1; i < 64; i++) longest += ".4294967295";
    ASSERT_TRUE(ParseOid(longest, &oid));
    EXPECT_EQ(oid.size(), 64u);
    EXPECT_EQ(OidText(oid), longest);
    EXPECT_FALSE(ParseOid(longest + ".1", &oid));
}

TEST(SubagentAnswer, ReadsCarryTheObjectAndItsValueInTheFieldOfItsType) {
    TwoObjects h;
    LinkMessage a = AnswerRequest(h, Request(OP_GET, h.counter));
    EXPECT_EQ(a.command, RESPONSE);
    EXPECT_EQ(MessageOid(a), h.counter);
    EXPECT_EQ(a.value_type, VT_COUNTER);
    EXPECT_EQ(static_cast<uint32_t>(a.int_value), 0xFFFFFFFFu);
    EXPECT_EQ(a.data_len, 0u);

    a = AnswerRequest(h, Request(OP_GETNEXT, h.counter));
    EXPECT_EQ(MessageOid(a), h.name);
    EXPECT_EQ(a.value_type, VT_STRING);
    EXPECT_EQ(a.int_value, 0);
    ASSERT_EQ(a.data_len, 3u);
    EXPECT_EQ(memcmp(a.data, "abc", 3), 0);
}

TEST(SubagentAnswer, RefusalsAndUnknownsAreEmptyResponses) {
    TwoObjects h;
    Oid past = h.name;
    past.push_back(1);
    Oid too_long(LINK_OID_MAX, 9);
    struct Case {
        const char *what;
        LinkMessage request;
    };
    const Case cases[] = {
        {"GET of an unknown OID", Request(OP_GET, past)},
        {"GETNEXT past the last object", Request(OP_GETNEXT, h.name)},
        {"refused write phase", Request(OP_RESERVE1, h.counter)},
        {"empty OID", Request(OP_GET, {})},
        // The module refuses answers of 30 components; an empty one is honest.
        {"answer too long for the module", Request(OP_GET, too_long)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LinkMessage a = AnswerRequest(h, c.request);
        LinkMessage empty = MakeEmptyResponse();
        EXPECT_EQ(memcmp(&a, &empty, sizeof a), 0);
    }
}

TEST(SubagentAnswer, WritePhasesGoToTheHandlerByOperationCode) {
    const std::pair<int32_t, SetPhase> phases[] = {
        {OP_RESERVE1, SetPhase::RESERVE1}, {OP_RESERVE2, SetPhase::RESERVE2},
        {OP_ACTION, SetPhase::ACTION},     {OP_COMMIT, SetPhase::COMMIT},
        {OP_UNDO, SetPhase::UNDO},         {OP_FREE, SetPhase::FREE},
        {OP_SET_OTHER, SetPhase::OTHER},   {77, SetPhase::OTHER},
    };
    TwoObjects h;
    for (auto [op, phase] : phases) {
        SCOPED_TRACE(op);
        LinkMessage req = Request(op, h.name);
        memcpy(req.data, "xy", 2);
        req.data_len = 2;
        LinkMessage a = AnswerRequest(h, req);
        EXPECT_EQ(h.last_phase, phase);
        EXPECT_EQ(a.command, RESPONSE);
        EXPECT_EQ(MessageOid(a), h.name) << "an accepted phase answers with the OID written";
        EXPECT_EQ(a.value_type, 0u);
    }
}

TEST(SubagentSocket, ReceiveTakesWholeDatagramsAndReportsTheRest) {
    std::string why;
    int fd = OpenSubagentSocket("127.0.0.1", 0, &why);
    ASSERT_GE(fd, 0) << why;
    uint16_t port = BoundPort(fd);
    UdpPeer peer;
    ASSERT_TRUE(peer.ok());
    LinkMessage out;
    sockaddr_in from;

    LinkMessage cold;
    memset(&cold, 0, sizeof cold);
    cold.command = COLD_START;
    cold.port = port;
    ASSERT_TRUE(peer.SendTo(port, cold));
    ASSERT_EQ(ReceiveMessage(fd, 5000, &out, &from, &why), Received::MESSAGE) << why;
    EXPECT_EQ(out.command, COLD_START);
    EXPECT_EQ(ntohs(from.sin_port), peer.port()) << "the sender is known, so the answer can go back";

    std::vector<uint8_t> big(500, 0);
    big[0] = REQUEST;
    ASSERT_TRUE(peer.SendTo(port, big.data(), big.size()));
    ASSERT_EQ(ReceiveMessage(fd, 5000, &out, &from, &why), Received::IGNORED);
    EXPECT_EQ(why, "datagram of 500 bytes, expected 404");
    ASSERT_TRUE(peer.SendTo(port, big.data(), 10));
    ASSERT_EQ(ReceiveMessage(fd, 5000, &out, &from, &why), Received::IGNORED);
    EXPECT_EQ(why, "datagram of 10 bytes, expected 404");

    EXPECT_EQ(ReceiveMessage(fd, 0, &out, &from, &why), Received::TIMEOUT);
    RequestStop();
    EXPECT_EQ(ReceiveMessage(fd, 60000, &out, &from, &why), Received::STOPPED);
    ClearStop();
    close(fd);
}

TEST(SubagentSocket, ABadAddressOrABusyPortIsReported) {
    std::string why;
    EXPECT_EQ(OpenSubagentSocket("localhost", 0, &why), -1);
    EXPECT_EQ(why, "not an IPv4 address: localhost");
    UdpPeer busy;
    ASSERT_TRUE(busy.ok());
    EXPECT_EQ(OpenSubagentSocket("127.0.0.1", busy.port(), &why), -1);
    EXPECT_NE(why.find("bind: Address already in use (errno=98)"), std::string::npos) << why;
}
