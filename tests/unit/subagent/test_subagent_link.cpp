// The subagent library: datagram checks, builders, REQUEST to RESPONSE, the
// receive path on a real loopback socket, and the loop with batching on and
// off against a module played by a loopback peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "protocol/link_register_ack.h"
#include "subagent/lib/zubsub_codec.h"
#include "subagent/lib/zubsub_handler.h"
#include "subagent/lib/zubsub_loop.h"
#include "subagent/lib/zubsub_sender.h"
#include "subagent/lib/zubsub_socket.h"
#include "tests/support/udp_peer.h"

using namespace zubsub;

namespace {

// The message is zeroed as a whole first, so every field that a test does not set afterwards, such
// as int_value, value_type and data_len, goes out as 0.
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
    // Together with sets this records what reached Set, so a test can tell a write that was
    // refused by the handler from one that never got there.
    SetPhase last_phase = SetPhase::OTHER;

    bool Get(const Oid &oid, Value *value) override {
        if (oid == counter) {
            value->value_type = VT_COUNTER;
            // As a Counter32 this is 4294967295, the value with all bits set; it would show a sign
            // or width mistake on the way out.
            value->int_value = -1;
            return true;
        }
        // These OIDs exist so that a name of any length has a value. An empty answer to a very
        // long one is then due to its length and not to a missing object. The empty check must
        // come first, as oid[0] needs a component.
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
    // OIDs compare component by component and a prefix sorts before its extensions. So
    // 1.3.6.1.4.1.749.22 leads to the counter, the counter to the name, and the name to an empty
    // OID, which stands for the end and makes the call return false.
    bool GetNext(const Oid &oid, Oid *next, Value *value) override {
        *next = oid < counter ? counter : oid < name ? name : Oid();
        return !next->empty() && Get(*next, value);
    }
    // The call is counted before the OID is judged, so a refused phase counts too and sets == 0
    // means that Set was never reached.
    bool Set(SetPhase phase, const Oid &oid, const WriteValue &) override {
        last_phase = phase;
        sets++;
        return oid == name;
    }
    int sets = 0;
};

// INTEGER k at 1.3.6.1.4.1.749.22.k.0 for k = 1..200: long runs.
class ManyObjects : public Handler {
public:
    static Oid At(uint32_t k) { return {1, 3, 6, 1, 4, 1, 749, 22, k, 0}; }
    bool Get(const Oid &oid, Value *value) override {
        for (uint32_t k = 1; k <= 200; k++)
            if (oid == At(k)) {
                value->value_type = VT_INTEGER;
                value->int_value = static_cast<int32_t>(k);
                return true;
            }
        return false;
    }
    // The OIDs ascend with k, so the first one above the OID asked is also the nearest. At(1)
    // leads to At(2), a prefix of them all to At(1), and At(200) to false.
    bool GetNext(const Oid &oid, Oid *next, Value *value) override {
        for (uint32_t k = 1; k <= 200; k++)
            if (oid < At(k)) {
                *next = At(k);
                return Get(*next, value);
            }
        return false;
    }
    bool Set(SetPhase, const Oid &, const WriteValue &) override { return false; }
};

constexpr int WAIT_MS = 5000;  // bound for any one event

// RunSubagent on a thread of its own, with a UdpPeer as the module; its log
// lines are kept. Stopped (DISCONNECT) when the test ends.
class LoopbackSubagent {
public:
    LoopbackSubagent(Handler &handler, uint32_t batch_max,
                     std::vector<std::string> module_users = DEFAULT_MODULE_USERS, bool register_ack = true,
                     const std::function<void(LinkConfig &)> &adjust = nullptr) {
        config_.module_users = std::move(module_users);
        config_.name = "loop";
        config_.register_ack = register_ack;
        config_.submib = 22;
        config_.port = 0;
        config_.module_port = module_.port();
        config_.batch_max = batch_max;
        // No REGISTER sent again among a test's answers, unless it asks for that.
        config_.register_ack_wait_ms = config_.register_ack_wait_max_ms = 600000;
        if (adjust) adjust(config_);
        const bool to_module = config_.module_port == module_.port();
        thread_ = std::thread([this, &handler] {
            RunSubagent(config_, handler, [this](std::string_view text) {
                // A batch's lines come as one block, as they reach a log file.
                std::lock_guard<std::mutex> hold(mutex_);
                for (size_t start = 0;;) {
                    size_t end = text.find('\n', start);
                    lines_.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
                    if (end == std::string_view::npos) break;
                    start = end + 1;
                }
            });
        });
        // A test that moved the module elsewhere takes the REGISTER itself.
        auto reg = to_module ? module_.Receive(WAIT_MS) : std::nullopt;
        if (reg && reg->size() == sizeof registration_) memcpy(&registration_, reg->data(), reg->size());
    }
    ~LoopbackSubagent() {
        RequestStop();
        thread_.join();
        ClearStop();
    }
    // The REGISTER it sent first (all zero when none came).
    const LinkMessage &registration() const { return registration_; }
    uint16_t port() const { return static_cast<uint16_t>(registration_.reg_port); }
    UdpPeer &module() { return module_; }

    // Sends `slots` as one datagram, plus `extra` bytes of a partial slot.
    bool Send(const std::vector<LinkMessage> &slots, size_t extra = 0) {
        std::vector<uint8_t> bytes(slots.size() * sizeof(LinkMessage) + extra, 0xEE);
        if (!slots.empty()) memcpy(bytes.data(), slots.data(), slots.size() * sizeof(LinkMessage));
        return module_.SendTo(port(), bytes.data(), bytes.size());
    }
    // The next datagram as slots; nullopt when none came or it is not whole slots.
    std::optional<std::vector<LinkMessage>> Answer(int timeout_ms = WAIT_MS) {
        // Room for the largest answer and one slot more, to see one too long.
        std::vector<LinkMessage> slots(LINK_BATCH_MAX + 1);
        size_t sent = 0;
        ssize_t n = LinkUdpReceive(module_.fd(), slots.data(), slots.size() * sizeof(LinkMessage), timeout_ms,
                                   nullptr, &sent);
        if (n < 0 || sent % sizeof(LinkMessage) != 0 || sent > static_cast<size_t>(n)) return std::nullopt;
        slots.resize(sent / sizeof(LinkMessage));
        return slots;
    }
    size_t CountLines(const std::string &prefix) {
        std::lock_guard<std::mutex> hold(mutex_);
        size_t n = 0;
        for (const std::string &l : lines_) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    // The lines that start with `prefix`, in order.
    std::vector<std::string> Lines(const std::string &prefix) {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<std::string> found;
        for (const std::string &l : lines_)
            if (l.rfind(prefix, 0) == 0) found.push_back(l);
        return found;
    }
    bool WaitLine(const std::string &line) {
        for (int ms = 0; ms < WAIT_MS; ms += 10) {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                for (const std::string &l : lines_)
                    if (l == line) return true;
            }
            timespec ts{0, 10 * 1000000L};
            nanosleep(&ts, nullptr);
        }
        return false;
    }
    std::string Log() {
        std::lock_guard<std::mutex> hold(mutex_);
        std::string all;
        for (const std::string &l : lines_) all += l + "\n";
        return all;
    }

private:
    UdpPeer module_;
    LinkConfig config_;
    LinkMessage registration_{};
    // Started in the constructor's body, when the mutex and the lines declared below it already
    // exist, and joined in the destructor's body, before any member is destroyed.
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

LinkMessage RunSlot(const Oid &oid, int32_t run) {
    // For a run, int_value in the request is the number of GETNEXT steps wanted.
    LinkMessage msg = Request(OP_GETNEXT_RUN, oid);
    msg.int_value = run;
    return msg;
}

// The OIDs of answer slots, an empty slot as {}.
std::vector<Oid> Oids(const std::vector<LinkMessage> &slots) {
    std::vector<Oid> oids;
    for (const LinkMessage &m : slots) oids.push_back(IsEmptyAnswer(m) ? Oid() : MessageOid(m));
    return oids;
}

}  // namespace

// Each refusal must give its exact reason, and a message with several faults gives all of them,
// joined by a semicolon. The counts are tested at their largest accepted values, 30 and 256, and
// at one above.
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
        // The buffer is longer than the longest case of 500 bytes, so every length passed to
        // DecodeMessage stays inside it, and what follows the 404 bytes is filler rather than
        // zeros.
        uint8_t bytes[600];
        memset(bytes, 0x5A, sizeof bytes);
        LinkMessage msg;
        memset(&msg, 0, sizeof msg);
        msg.command = c.command;
        msg.oid_len = c.oid_len;
        msg.data_len = c.data_len;
        memcpy(bytes, &msg, sizeof msg);
        // Not initialised here, so the zeros found after a refusal must have been written by
        // DecodeMessage itself.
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
    // The name field runs from byte 8 to byte 91, 84 bytes, so of 100 letters 83 remain, followed
    // by the zero. A longer copy would run into the port at byte 92.
    std::string long_name(100, 'n');
    std::vector<uint8_t> reg = EncodeMessage(MakeRegister(long_name.c_str(), 25376, 22, 4242));
    ASSERT_EQ(reg.size(), 404u);
    EXPECT_EQ(reg[0], REGISTER);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&reg[8])), std::string(83, 'n'));
    EXPECT_EQ(reg[8 + 83], 0) << "the name keeps its terminating zero";
    // Three 32-bit fields, lowest byte first: 25376 is 0x6320 and gives 0x20, 0x63; then subMIB
    // 22; then 4242, which is 0x1092 and gives 0x92, 0x10. They end at byte 103, and all that
    // follows, the extension fields included, must be zero.
    const uint8_t port_submib_pid[] = {0x20, 0x63, 0, 0, 22, 0, 0, 0, 0x92, 0x10, 0, 0};
    EXPECT_EQ(memcmp(&reg[92], port_submib_pid, sizeof port_submib_pid), 0);
    for (size_t i = 104; i < reg.size(); i++) ASSERT_EQ(reg[i], 0) << "byte " << i;

    std::vector<uint8_t> disc = EncodeMessage(MakeDisconnect(23));
    EXPECT_EQ(disc[0], DISCONNECT);
    // In a DISCONNECT the subMIB stands at byte 8, where a REGISTER has its name. Apart from the
    // command it is the only byte set, since 23 fits the lowest byte of the field.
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
    // One leading dot is accepted and is gone when the OID is written out again. Every other
    // irregular form is refused: an empty component, a sign, a space or a letter. 4294967295 is
    // the largest component, and one more is an error instead of wrapping round to 0.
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
    // The view covers only the first three characters, so the result must be 1.3; reading on to
    // the end of the literal would give 1.3.6.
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

    // A GETNEXT answer carries the OID that was found, not the one asked. The string that comes
    // next also shows the other value field in use.
    a = AnswerRequest(h, Request(OP_GETNEXT, h.counter));
    EXPECT_EQ(MessageOid(a), h.name);
    EXPECT_EQ(a.value_type, VT_STRING);
    // The handler left 99 in int_value next to its string. The answer must carry 0, because for a
    // string only data and data_len are taken over.
    EXPECT_EQ(a.int_value, 0);
    ASSERT_EQ(a.data_len, 3u);
    EXPECT_EQ(memcmp(a.data, "abc", 3), 0);
}

TEST(SubagentAnswer, RefusalsAndUnknownsAreEmptyResponses) {
    TwoObjects h;
    // One component more than the last object: GET finds nothing there although the OID begins
    // with one that exists.
    Oid past = h.name;
    past.push_back(1);
    // The handler does have a value for this OID, so the empty answer comes from the check of its
    // length, LINK_OID_MAX components, and not from an unknown object.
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
        // The whole message is compared, so a refused request must leave no trace in the answer,
        // neither the OID asked nor part of a value.
        EXPECT_EQ(memcmp(&a, &empty, sizeof a), 0);
    }
}

// A handler that answers every read with one value at one OID, whatever
// was asked: a faulty subagent's.
class OneAnswer : public Handler {
public:
    OneAnswer(Oid at, Value value) : at_(std::move(at)), value_(value) {}
    bool Get(const Oid &, Value *value) override {
        *value = value_;
        return true;
    }
    bool GetNext(const Oid &, Oid *next, Value *value) override {
        *next = at_;
        *value = value_;
        return true;
    }
    bool Set(SetPhase, const Oid &, const WriteValue &) override { return false; }

private:
    Oid at_;
    Value value_;
};

// The library judges its answers by the module's rules (answer_rules.h):
// what the module would refuse goes out empty, what it takes goes out.
TEST(SubagentAnswer, WhatTheModuleWouldRefuseGoesOutEmpty) {
    const Oid at{1, 3, 6, 1, 4, 1, 749, 22, 5, 0};
    auto data = [](uint32_t type, std::vector<uint8_t> bytes) {
        Value v;
        v.value_type = type;
        memcpy(v.data, bytes.data(), bytes.size());
        v.data_len = static_cast<uint32_t>(bytes.size());
        return v;
    };
    // The bytes are read lowest first. {0, 0, 0, 0, 0, 1, 0, 0} is 2 to the power of 40, which no
    // Integer32 can hold, while the three bytes {1, 0, 0x80} stay in range. So a length other than
    // 4 is no reason for refusal; only the value is.
    const struct {
        const char *what;
        int32_t operation;
        Value value;
        bool sent;
    } cases[] = {
        {"IpAddress of 3 bytes", OP_GET, data(VT_IPADDRESS, {10, 0, 0}), false},
        {"INTEGER in data beyond Integer32", OP_GET, data(VT_INTEGER_DATA, {0, 0, 0, 0, 0, 1, 0, 0}), false},
        {"INTEGER in data of 3 bytes", OP_GET, data(VT_INTEGER_DATA, {1, 0, 0x80}), true},
        {"GETNEXT answered at the OID asked", OP_GETNEXT, data(VT_STRING, {'x'}), false},
        {"GETNEXT answered after the OID asked", OP_GETNEXT, data(VT_STRING, {'x'}), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OneAnswer h(at, c.value);
        Oid asked = at;
        // Without its last component the OID asked sorts before the one answered, which makes the
        // answer a true successor. In the other GETNEXT case both are equal, and that must be
        // refused, or a walk would never move on.
        if (c.operation == OP_GETNEXT && c.sent) asked.pop_back();
        LinkMessage a = AnswerRequest(h, Request(c.operation, asked));
        EXPECT_EQ(IsEmptyAnswer(a), !c.sent);
        if (c.sent) {
            EXPECT_EQ(MessageOid(a), at);
        }
    }
}

TEST(SubagentAnswer, WritePhasesGoToTheHandlerByOperationCode) {
    // Every operation code of a write has its own phase. A code that is none of them, here 77,
    // still reaches the handler, as OTHER.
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

// A handler that refuses every write phase with one status.
class Refusing : public Handler {
public:
    explicit Refusing(int status) : status_(status) {}
    bool Get(const Oid &, Value *) override { return false; }
    bool GetNext(const Oid &, Oid *, Value *) override { return false; }
    // Overrides the variant that returns a status code, where the other handlers here implement
    // the yes-or-no Set. This way a refusal can state its reason, or one that no refusal may give.
    int SetStatus(SetPhase, const Oid &, const WriteValue &) override { return status_; }

private:
    int status_;
};

TEST(SubagentAnswer, ARefusalStatusTravelsOnlyForReservesAndOnlyWhenAnnounced) {
    const Oid oid = {1, 3, 6, 1, 4, 1, 749, 22, 8, 0};
    const LinkMessage refusal = MakeRefusal(LINK_STATUS_WRONG_VALUE), empty = MakeEmptyResponse();
    // (status the handler gives, operation, status extension, the answer)
    struct Case {
        int status;
        int32_t operation;
        bool status_codes;
        // Refers to one of the two messages built above, which outlive the table, so a case needs
        // no copy of a whole message.
        const LinkMessage &answer;
    } cases[] = {
        {LINK_STATUS_WRONG_VALUE, OP_RESERVE1, true, refusal},
        {LINK_STATUS_WRONG_VALUE, OP_RESERVE2, true, refusal},
        {LINK_STATUS_WRONG_VALUE, OP_ACTION, true, empty},
        {LINK_STATUS_WRONG_VALUE, OP_RESERVE1, false, empty},
        {SET_REFUSED, OP_RESERVE1, true, empty},
        {99, OP_RESERVE1, true, empty},  // no status a refusal may give
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + OperationText(c.operation) + (c.status_codes ? " on" : " off"));
        Refusing h(c.status);
        // The third argument says whether the status extension is on. With it off, even a valid
        // status on a RESERVE turns into the plain empty answer.
        LinkMessage a = AnswerRequest(h, Request(c.operation, oid), c.status_codes);
        EXPECT_EQ(memcmp(&a, &c.answer, sizeof a), 0);
    }
}

// Status codes are announced by default, but a refusal carries its status
// only once the module's acknowledgement took the extension: a module
// without it sends no acknowledgement and gets the base format's zeros.
TEST(SubagentLoop, ARefusalStatusGoesOutOnlyOnceTheModuleTookTheExtension) {
    const Oid oid = {1, 3, 6, 1, 4, 1, 749, 22, 8, 0};
    const LinkMessage refusal = MakeRefusal(LINK_STATUS_WRONG_VALUE), empty = MakeEmptyResponse();
    Refusing h(LINK_STATUS_WRONG_VALUE);
    LoopbackSubagent sub(h, LINK_BATCH_MAX);
    ASSERT_EQ(sub.registration().command, REGISTER) << sub.Log();
    ASSERT_TRUE(sub.registration().reg_features & LINK_FEATURE_STATUS);
    // (features the acknowledgement took, none sent before the first; the answer)
    const struct {
        const char *what;
        bool ack;
        uint32_t features;
        const LinkMessage &answer;
    } cases[] = {
        {"no acknowledgement yet", false, 0, empty},
        {"acknowledged without the extension", true, LINK_FEATURE_REGISTER_ACK, empty},
        {"acknowledged with it", true, LINK_FEATURE_REGISTER_ACK | LINK_FEATURE_STATUS, refusal},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.ack) {
            ASSERT_TRUE(
                sub.Send({MakeRegisterAck(22, sub.port(), LINK_ACK_ACCEPTED, LINK_ACK_REASON_NONE, c.features, 0, "")}));
        }
        ASSERT_TRUE(sub.Send({Request(OP_RESERVE1, oid)}));
        auto answer = sub.Answer();
        ASSERT_TRUE(answer && answer->size() == 1) << sub.Log();
        EXPECT_EQ(memcmp(&(*answer)[0], &c.answer, sizeof c.answer), 0);
    }
}

TEST(SubagentNotify, TheDatagramIsTheModulesOrTheModulesReason) {
    const Oid trap = {1, 3, 6, 1, 4, 1, 749, 22, 0, 1}, object = {1, 3, 6, 1, 4, 1, 749, 22, 8, 0};
    Value value;
    value.value_type = VT_INTEGER;
    value.int_value = 5;
    std::vector<uint8_t> bytes;
    std::string why;
    ASSERT_TRUE(EncodeNotificationDatagram(22, trap, {Varbind{object, value}}, &bytes, &why)) << why;
    // One slot for the notification's OID and one for each varbind. The varbind therefore sits in
    // slots[1], and the limit of 31 varbinds means 32 slots.
    ASSERT_EQ(bytes.size(), 2u * LINK_MESSAGE_SIZE);
    LinkNotification checked;
    EXPECT_EQ(CheckNotification(bytes.data(), bytes.size(), 22, &checked).verdict, LINK_NOTIFY_OK);
    EXPECT_EQ(checked.slots[1].int_value, 5);

    // The same OID that was accepted for subMIB 22 is refused for 23. The bytes still hold the
    // datagram of the successful call, so finding them empty shows that a failed call clears them.
    EXPECT_FALSE(EncodeNotificationDatagram(23, trap, {}, &bytes, &why));
    EXPECT_EQ(why, "notification OID 1.3.6.1.4.1.749.22.0.1 not under the sender's subMIB");
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(EncodeNotificationDatagram(22, trap, std::vector<Varbind>(32, Varbind{object, value}), &bytes, &why));
    EXPECT_EQ(why, "32 varbinds, at most 31");
    // No subagent runs in this process: nothing is sent.
    EXPECT_FALSE(Notify(trap, {}, &why));
    EXPECT_EQ(why, "no subagent runs");
}

// The fault guarded: Notify from on_register, documented as the way to say
// "up" once the module took the REGISTER, had never been tried.
TEST(SubagentNotify, OnRegisterMayNotifyFromTheSubagentsSocket) {
    const Oid trap = {1, 3, 6, 1, 4, 1, 749, 22, 0, 3};
    TwoObjects handler;
    // Written on the subagent's thread: read only once it says it is done
    // (the log line comes before the callback returns).
    std::string why = "not called";
    std::promise<void> called;
    std::future<void> done = called.get_future();
    LoopbackSubagent sub(handler, 0, {std::to_string(getuid())}, true, [&](LinkConfig &c) {
        c.notifications = true;
        c.on_register = [&](const RegisterOutcome &outcome) {
            if (outcome.accepted && Notify(trap, {}, &why)) why.clear();
            called.set_value();
        };
    });
    ASSERT_EQ(sub.registration().command, REGISTER);
    ASSERT_TRUE(sub.registration().reg_features & LINK_FEATURE_NOTIFY);
    LinkMessage ack = MakeRegisterAck(22, sub.port(), LINK_ACK_ACCEPTED, LINK_ACK_REASON_NONE,
                                      LINK_FEATURE_NOTIFY | LINK_FEATURE_REGISTER_ACK, 0, "ok");
    ASSERT_TRUE(sub.Send({ack}));
    sockaddr_in from{};
    LinkMessage got{};
    size_t sent = 0;
    ASSERT_GE(LinkUdpReceive(sub.module().fd(), &got, sizeof got, WAIT_MS, &from, &sent), 0) << sub.Log();
    EXPECT_EQ(sent, sizeof got);
    EXPECT_EQ(got.command, SEND_TRAP);
    EXPECT_EQ(MessageOid(got), trap);
    EXPECT_EQ(ntohs(from.sin_port), sub.port());
    EXPECT_TRUE(sub.WaitLine("notify oid=1.3.6.1.4.1.749.22.0.3 varbinds=0")) << sub.Log();
    ASSERT_EQ(done.wait_for(std::chrono::milliseconds(WAIT_MS)), std::future_status::ready) << sub.Log();
    EXPECT_EQ(why, "");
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

    // The first byte is a valid command, so only the length can be at fault. The reason must give
    // the real size of 500, although a message takes just 404 bytes.
    std::vector<uint8_t> big(500, 0);
    big[0] = REQUEST;
    ASSERT_TRUE(peer.SendTo(port, big.data(), big.size()));
    ASSERT_EQ(ReceiveMessage(fd, 5000, &out, &from, &why), Received::IGNORED);
    EXPECT_EQ(why, "datagram of 500 bytes, expected 404");
    ASSERT_TRUE(peer.SendTo(port, big.data(), 10));
    ASSERT_EQ(ReceiveMessage(fd, 5000, &out, &from, &why), Received::IGNORED);
    EXPECT_EQ(why, "datagram of 10 bytes, expected 404");

    // With a timeout of 0 and nothing queued the call returns at once. It also proves that the two
    // ignored datagrams were taken off the socket.
    EXPECT_EQ(ReceiveMessage(fd, 0, &out, &from, &why), Received::TIMEOUT);
    // The stop is requested before the call, so a wait of up to 60 seconds must end without any
    // datagram. It is cleared afterwards because later tests run loops in this same process.
    RequestStop();
    EXPECT_EQ(ReceiveMessage(fd, 60000, &out, &from, &why), Received::STOPPED);
    ClearStop();
    close(fd);
}

TEST(SubagentSocket, ABadAddressOrABusyPortIsReported) {
    std::string why;
    // Only a numeric IPv4 address is accepted; a host name is refused and not looked up.
    EXPECT_EQ(OpenSubagentSocket("localhost", 0, &why), -1);
    EXPECT_EQ(why, "not an IPv4 address: localhost");
    UdpPeer busy;
    ASSERT_TRUE(busy.ok());
    EXPECT_EQ(OpenSubagentSocket("127.0.0.1", busy.port(), &why), -1);
    // The text is searched for a part, as the message has more than this in it. 98 is the number
    // of EADDRINUSE on Linux.
    EXPECT_NE(why.find("bind: Address already in use (errno=98)"), std::string::npos) << why;
}

TEST(SubagentBatch, TheAnswerHoldsTheRequestSlotsAnswersInOrderAndARunEndsAtItsEmptySlot) {
    TwoObjects h;
    LoopbackSubagent sub(h, LINK_BATCH_MAX);
    ASSERT_EQ(sub.registration().command, REGISTER) << sub.Log();
    // Refusal statuses are announced by default, notifications only when asked for.
    EXPECT_EQ(sub.registration().reg_features, LINK_FEATURE_BATCH | LINK_FEATURE_REGISTER_ACK | LINK_FEATURE_STATUS);
    EXPECT_EQ(sub.registration().reg_batch_max, LINK_BATCH_MAX);
    const Oid submib{1, 3, 6, 1, 4, 1, 749, 22};
    Oid unknown = h.name;
    unknown.push_back(7);
    LinkMessage write = Request(OP_RESERVE1, h.name);
    write.data_len = 2;
    ASSERT_TRUE(sub.Send({Request(OP_GET, h.counter), RunSlot(submib, 5), Request(OP_GETNEXT, h.counter), write,
                          Request(OP_GET, unknown)}));
    auto answer = sub.Answer();
    ASSERT_TRUE(answer) << sub.Log();
    // GET, then the run: two objects and the empty slot that ends it early,
    // then GETNEXT; a write phase in a batch and a GET of nothing are empty.
    EXPECT_EQ(Oids(*answer), (std::vector<Oid>{h.counter, h.counter, h.name, {}, h.name, {}, {}}));
    for (const LinkMessage &m : *answer) EXPECT_EQ(m.command, RESPONSE);
    EXPECT_EQ((*answer)[0].value_type, VT_COUNTER);
    EXPECT_EQ((*answer)[2].value_type, VT_STRING);
    EXPECT_EQ((*answer)[2].data_len, 3u);
    EXPECT_EQ(h.sets, 0) << "writes travel alone: a batch never reaches Set";
    EXPECT_TRUE(sub.WaitLine("answer slots=7 empty=3")) << sub.Log();
    EXPECT_TRUE(sub.WaitLine("batch slots=5")) << sub.Log();
    EXPECT_TRUE(sub.WaitLine("slot 2/5 op=GETNEXT_RUN oid=1.3.6.1.4.1.749.22 run=5")) << sub.Log();
    EXPECT_TRUE(sub.WaitLine("slot 4/5 op=RESERVE1 oid=1.3.6.1.4.1.749.22.2.0")) << sub.Log();

    // A run alone in a 404-byte datagram is answered with its slots too; a
    // run below 1 is a run of 1.
    for (auto [run, oids] : {std::pair<int32_t, std::vector<Oid>>{2, {h.counter, h.name}},
                             {0, {h.counter}},
                             {-5, {h.counter}}}) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(sub.Send({RunSlot(submib, run)}));
        answer = sub.Answer();
        ASSERT_TRUE(answer) << sub.Log();
        EXPECT_EQ(Oids(*answer), oids);
    }
    // A single GET and a write phase in 404 bytes are answered as ever.
    ASSERT_TRUE(sub.Send({Request(OP_GET, h.name)}));
    answer = sub.Answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(Oids(*answer), (std::vector<Oid>{h.name}));
    ASSERT_TRUE(sub.Send({write}));
    answer = sub.Answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(Oids(*answer), (std::vector<Oid>{h.name}));
    EXPECT_EQ(h.last_phase, SetPhase::RESERVE1);
    EXPECT_TRUE(sub.WaitLine("request op=RESERVE1 oid=1.3.6.1.4.1.749.22.2.0")) << sub.Log();
}

TEST(SubagentBatch, NoAnswerHoldsMoreSlotsThanTheLimitAndNoMoreSlotsAreTaken) {
    ManyObjects h;
    {
        // Announced and cut at 128, whatever is configured above it.
        LoopbackSubagent sub(h, 1000);
        EXPECT_EQ(sub.registration().reg_batch_max, LINK_BATCH_MAX) << sub.Log();
        ASSERT_TRUE(sub.Send({RunSlot(ManyObjects::At(1), 200)}));
        auto answer = sub.Answer();
        ASSERT_TRUE(answer) << sub.Log();
        // Of the 200 steps asked, 128 fit. A run starts after the OID given, so they are At(2) to
        // At(129).
        ASSERT_EQ(answer->size(), LINK_BATCH_MAX);
        EXPECT_EQ(MessageOid(answer->back()), ManyObjects::At(129));
    }
    LoopbackSubagent sub(h, 4);
    EXPECT_EQ(sub.registration().reg_batch_max, 4u);
    // A run that would pass the limit is cut there, and the slots after it
    // get nothing.
    ASSERT_TRUE(sub.Send({Request(OP_GET, ManyObjects::At(1)), RunSlot(ManyObjects::At(1), 10),
                          Request(OP_GET, ManyObjects::At(9))}));
    // The GET uses one of the four slots and leaves three for the run of 10, which yields At(2) to
    // At(4). Nothing is left for the last GET, so At(9) does not appear, not even as an empty
    // slot.
    auto answer = sub.Answer();
    ASSERT_TRUE(answer) << sub.Log();
    EXPECT_EQ(Oids(*answer), (std::vector<Oid>{ManyObjects::At(1), ManyObjects::At(2), ManyObjects::At(3),
                                               ManyObjects::At(4)}));
    // Six slots to a limit of four: the first four are answered.
    std::vector<LinkMessage> six;
    // Here the request itself is over the limit: slots five and six are not looked at, and the log
    // gives their number, 6 - 4 = 2.
    for (uint32_t k = 1; k <= 6; k++) six.push_back(Request(OP_GET, ManyObjects::At(k)));
    ASSERT_TRUE(sub.Send(six));
    answer = sub.Answer();
    ASSERT_TRUE(answer) << sub.Log();
    EXPECT_EQ(Oids(*answer), (std::vector<Oid>{ManyObjects::At(1), ManyObjects::At(2), ManyObjects::At(3),
                                               ManyObjects::At(4)}));
    EXPECT_TRUE(sub.WaitLine("ignored: 2 slots above batch_max 4")) << sub.Log();
}

TEST(SubagentBatch, BytesAfterTheLastWholeSlotAreIgnoredAndAFirstSlotThatAsksNothingIgnoresAll) {
    TwoObjects h;
    LoopbackSubagent sub(h, LINK_BATCH_MAX);
    struct Case {
        const char *what;
        std::vector<LinkMessage> slots;
        size_t extra;
        std::vector<Oid> answer;
        const char *line;
    };
    LinkMessage cold = MakeColdStart(0);
    const Case cases[] = {
        {"two slots and 100 bytes",
         {Request(OP_GET, h.counter), Request(OP_GET, h.name)},
         100,
         {h.counter, h.name},
         "ignored: 100 bytes after the last whole slot"},
        {"one slot and 1 byte", {Request(OP_GETNEXT, h.counter)}, 1, {h.name}, "ignored: 1 bytes after the last whole slot"},
        // The layout stays slot by slot: a slot that is no REQUEST is an empty one.
        {"a COLD_START among the slots",
         {Request(OP_GET, h.counter), cold},
         0,
         {h.counter, {}},
         "slot 2/2 refused: command=138"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one subagent, so each must take its own answer off the socket, or the
        // next case would read it as its own.
        ASSERT_TRUE(sub.Send(c.slots, c.extra));
        auto answer = sub.Answer();
        ASSERT_TRUE(answer) << sub.Log();
        EXPECT_EQ(Oids(*answer), c.answer);
        EXPECT_TRUE(sub.WaitLine(c.line)) << sub.Log();
    }
    // A count past its field spoils only its own slot. The first slot is still answered and the
    // bad one gets an empty slot, so the positions of the answers keep matching the questions.
    LinkMessage bad = Request(OP_GET, h.counter);
    bad.oid_len = 31;
    ASSERT_TRUE(sub.Send({Request(OP_GET, h.counter), bad}));
    auto answer = sub.Answer();
    ASSERT_TRUE(answer) << sub.Log();
    EXPECT_EQ(Oids(*answer), (std::vector<Oid>{h.counter, {}}));
    EXPECT_TRUE(sub.WaitLine("slot 2/2 refused: oid_len 31 above 30")) << sub.Log();

    // Not a batch of questions at all: nothing is answered.
    ASSERT_TRUE(sub.Send({cold, Request(OP_GET, h.counter)}));
    EXPECT_TRUE(sub.WaitLine("ignored: command=138 in a datagram of 808 bytes")) << sub.Log();
    // This asks for the name while the ignored datagram asked for the counter. An answer sent by
    // mistake would be read first and show the counter.
    ASSERT_TRUE(sub.Send({Request(OP_GET, h.name)}));
    answer = sub.Answer();
    ASSERT_TRUE(answer) << sub.Log();
    EXPECT_EQ(Oids(*answer), (std::vector<Oid>{h.name})) << "the first answer after the ignored datagram";
}

TEST(SubagentBatch, WithBatchingOffTheLinkIsTheBaseFormatByteForByte) {
    for (uint32_t batch_max : {0u, 1u}) {
        SCOPED_TRACE(batch_max);
        TwoObjects h;
        // Every extension off, the acknowledgement too.
        LoopbackSubagent sub(h, batch_max, DEFAULT_MODULE_USERS, false, [](LinkConfig &c) {
            c.status_codes = false;
            c.notifications = false;
        });
        ASSERT_EQ(sub.registration().command, REGISTER) << sub.Log();
        LinkMessage base = MakeRegister("loop", sub.port(), 22, getpid());
        EXPECT_EQ(memcmp(&sub.registration(), &base, sizeof base), 0) << "the REGISTER of before batching";
        EXPECT_TRUE(sub.WaitLine("register name=loop submib=22 port=" + std::to_string(sub.port()) +
                                 " pid=" + std::to_string(getpid())))
            << sub.Log();
        // Two slots are a datagram of the wrong size, as they always were.
        ASSERT_TRUE(sub.Send({Request(OP_GET, h.counter), Request(OP_GET, h.name)}));
        EXPECT_TRUE(sub.WaitLine("ignored: datagram of 808 bytes, expected 404")) << sub.Log();
        ASSERT_TRUE(sub.Send({Request(OP_GET, h.name)}));
        auto answer = sub.Answer();
        ASSERT_TRUE(answer) << sub.Log();
        EXPECT_EQ(Oids(*answer), (std::vector<Oid>{h.name})) << "nothing was answered for the two slots";
    }
}

// The sender of a REQUEST or COLD_START, judged with one exact lookup of
// the socket at the module's port.
TEST(SubagentSender, OnlyTheModulesSocketOwnedByAModuleUserIsHeard) {
    // Three real sockets, all owned by the user who runs the test: the check looks up the owner of
    // the sender's socket in the system, so made-up ports would not do.
    UdpPeer module, stranger, subagent;
    const uid_t self = getuid();
    auto rules = [&](const std::vector<std::string> &users) {
        SenderRules r{};
        r.module_address = LinkLoopback();
        r.module_port = module.port();
        r.local_address = LinkLoopback();
        r.local_port = subagent.port();
        r.users = ResolveModuleUsers(users, [](std::string_view) {});
        return r;
    };
    auto from = [](uint16_t port, const char *address = "127.0.0.1") {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        return a;
    };
    const std::string me = std::to_string(self);
    const uint16_t closed = UdpPeer::FreePort();
    // The port and address are judged before the owner, so a stranger's port gives NOT_MODULE_PORT
    // although its user is a configured one. A user written as a number, such as 65533, is taken
    // as a uid.
    const struct {
        const char *what;
        std::vector<std::string> users;
        sockaddr_in sender;
        SenderVerdict verdict;
    } cases[] = {
        {"the module's socket, owned by a module user", {"Debian-snmp", me}, from(module.port()), SenderVerdict::MODULE},
        {"another port", {me}, from(stranger.port()), SenderVerdict::NOT_MODULE_PORT},
        {"the module's port on another address", {me}, from(module.port(), "127.0.0.2"),
         SenderVerdict::NOT_MODULE_PORT},
        {"the module's port, but not a module user's socket", {"65533"}, from(module.port()),
         SenderVerdict::WRONG_USER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Preset to a different number, so finding the test's own uid shows that CheckSender wrote
        // it. For a wrong port the owner is not looked at and has no defined value here.
        uid_t owner = 99999;
        EXPECT_EQ(CheckSender(rules(c.users), c.sender, &owner), c.verdict);
        if (c.verdict == SenderVerdict::MODULE || c.verdict == SenderVerdict::WRONG_USER) {
            EXPECT_EQ(owner, self);
        }
    }
    // The module gone: nothing holds its port any more.
    SenderRules gone = rules({me});
    // Sender and configured port agree, so the port check passes; the verdict then comes from the
    // lookup, which finds no socket at that port.
    gone.module_port = closed;
    uid_t owner = 0;
    EXPECT_EQ(CheckSender(gone, from(closed), &owner), SenderVerdict::NO_SOCKET);

    std::vector<std::string> lines;
    // An unknown name is reported and takes up no place in the list, so "0", second in the input,
    // ends up at index 0.
    ModuleUsers users = ResolveModuleUsers({"no-such-user-here", "0", "Debian-snmp"},
                                           [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(lines, (std::vector<std::string>{"module user no-such-user-here unknown; skipped"}));
    ASSERT_EQ(users.count, 2);
    EXPECT_EQ(users.uids[0], 0u);
}

// Before the sender check any local process could send the subagent a
// write phase, and its handler committed it; before the socket was
// connected, a flood of such datagrams kept the module's own from being read
// and wrote a line for each.
TEST(SubagentSender, RequestsAndColdStartsFromAnyoneElseAreDroppedWithARateLimitedLine) {
    LinkMessage cold;
    memset(&cold, 0, sizeof cold);
    cold.command = COLD_START;
    // (address the subagent listens on, whether anything of the stranger's reaches it)
    const struct {
        const char *address;
        bool reaches;
    } cases[] = {{"127.0.0.1", false}, {"0.0.0.0", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        TwoObjects h;
        LoopbackSubagent sub(h, LINK_BATCH_MAX, DEFAULT_MODULE_USERS, true,
                             [&](LinkConfig &config) { config.address = c.address; });
        ASSERT_EQ(sub.registration().command, REGISTER) << sub.Log();
        UdpPeer stranger;
        const std::string where = "127.0.0.1:" + std::to_string(stranger.port());
        const std::string module_port = std::to_string(sub.module().port());
        LinkMessage write = Request(OP_COMMIT, h.name);
        std::vector<LinkMessage> batch = {Request(OP_GET, h.name), Request(OP_GET, h.counter)};
        const uint8_t junk[3] = {1, 2, 3};
        // A write phase, a batch, a COLD_START and junk, a few times over (not
        // so many that they fill the wildcard socket's queue); on the wildcard
        // only the first makes a line within the second.
        for (int i = 0; i < 10; i++) {
            stranger.SendTo(sub.port(), write);
            stranger.SendTo(sub.port(), batch.data(), batch.size() * sizeof(LinkMessage));
            stranger.SendTo(sub.port(), cold);
            stranger.SendTo(sub.port(), junk, sizeof junk);
        }
        // The module's own GET is answered meanwhile, and the stranger got nothing.
        ASSERT_TRUE(sub.Send({Request(OP_GET, h.name)}));
        auto answer = sub.Answer();
        ASSERT_TRUE(answer) << sub.Log();
        EXPECT_EQ(Oids(*answer), (std::vector<Oid>{h.name}));
        EXPECT_FALSE(stranger.Receive(100).has_value());
        EXPECT_EQ(h.sets, 0);
        EXPECT_FALSE(sub.module().Receive(100).has_value()) << "no REGISTER after the stranger's COLD_START";
        EXPECT_EQ(sub.CountLines("cold_start"), 0u) << sub.Log();
        EXPECT_EQ(sub.CountLines("ignored: "), 0u) << sub.Log();
        EXPECT_EQ(sub.CountLines("refused: "), c.reaches ? 1u : 0u) << "one line a second: " << sub.Log();
        if (c.reaches) {
            EXPECT_EQ(sub.Lines("refused: ")[0], "refused: REQUEST from " + where + ", not the module's port " +
                                                     module_port);
        }
    }

    // The module's port, but a socket of a user not configured.
    TwoObjects other;
    LinkMessage write = Request(OP_COMMIT, other.name);
    LoopbackSubagent strict(other, LINK_BATCH_MAX, {"65533"});
    ASSERT_EQ(strict.registration().command, REGISTER) << strict.Log();
    ASSERT_TRUE(strict.Send({write}));
    EXPECT_TRUE(strict.WaitLine("refused: REQUEST from 127.0.0.1:" + std::to_string(strict.module().port()) +
                                ": a socket of uid " + std::to_string(getuid()) + ", not a module user"))
        << strict.Log();
    EXPECT_FALSE(strict.Answer(100).has_value());
    EXPECT_EQ(other.sets, 0);
}

// The fault guarded: a REGISTER that asked for an acknowledgement and got
// none (the module drops REGISTERs under a flood) was never sent again.
TEST(SubagentLoop, AnUnacknowledgedRegisterIsSentAgainLaterEachTimeUntilTheModuleAnswers) {
    TwoObjects h;
    LoopbackSubagent sub(h, LINK_BATCH_MAX, DEFAULT_MODULE_USERS, true, [](LinkConfig &c) {
        c.register_ack_wait_ms = 50;
        c.register_ack_wait_max_ms = 200;
    });
    ASSERT_EQ(sub.registration().command, REGISTER) << sub.Log();
    // The module stand-in drops the first four.
    for (int i = 0; i < 4; i++) {
        auto again = sub.module().ReceiveMessage(WAIT_MS);
        ASSERT_TRUE(again.has_value()) << sub.Log();
        EXPECT_EQ(again->command, REGISTER);
    }
    EXPECT_EQ(sub.Lines("register unacknowledged"),
              (std::vector<std::string>{"register unacknowledged after 50 ms; sending it again",
                                        "register unacknowledged after 100 ms; sending it again",
                                        "register unacknowledged after 200 ms; sending it again",
                                        "register unacknowledged after 200 ms; sending it again"}))
        << "doubled up to the most";
    ASSERT_TRUE(sub.Send({MakeRegisterAck(22, sub.port(), LINK_ACK_ACCEPTED, LINK_ACK_REASON_NONE,
                                          LINK_FEATURE_REGISTER_ACK, 0, "ok")}));
    ASSERT_TRUE(sub.WaitLine("registered submib=22 port=" + std::to_string(sub.port()))) << sub.Log();
    while (sub.module().Receive(0)) {
    }  // what went out before the acknowledgement was read
    EXPECT_FALSE(sub.module().Receive(600).has_value()) << "acknowledged: no more REGISTERs\n" << sub.Log();

    // A COLD_START starts afresh; a REQUEST from the module says it was taken.
    LinkMessage cold;
    memset(&cold, 0, sizeof cold);
    cold.command = COLD_START;
    ASSERT_TRUE(sub.Send({cold}));
    auto reg = sub.module().ReceiveMessage(WAIT_MS);
    ASSERT_TRUE(reg.has_value() && reg->command == REGISTER) << sub.Log();
    reg = sub.module().ReceiveMessage(WAIT_MS);
    ASSERT_TRUE(reg.has_value() && reg->command == REGISTER) << sub.Log();
    EXPECT_EQ(sub.Lines("register unacknowledged").back(), "register unacknowledged after 50 ms; sending it again");
    ASSERT_TRUE(sub.Send({Request(OP_GET, h.name)}));
    std::optional<LinkMessage> got;
    for (int i = 0; i < 20 && (got = sub.module().ReceiveMessage(WAIT_MS)) && got->command == REGISTER; i++) {
    }
    ASSERT_TRUE(got.has_value() && got->command == RESPONSE) << sub.Log();
    EXPECT_FALSE(sub.module().Receive(600).has_value()) << "asked by the module: no more REGISTERs\n" << sub.Log();
}

// While snmpd is down a REGISTER to the module's port comes back refused
// (ECONNREFUSED on the connected socket): one line, no spinning, and the
// REGISTER goes out again until a module listens there.
TEST(SubagentLoop, NothingListeningAtTheModulesPortIsOneLineAndTheRegisterFindsTheModuleLater) {
    TwoObjects h;
    const uint16_t closed = UdpPeer::FreePort();
    LoopbackSubagent sub(h, LINK_BATCH_MAX, DEFAULT_MODULE_USERS, true, [&](LinkConfig &c) {
        c.module_port = closed;
        c.register_ack_wait_ms = 50;
        c.register_ack_wait_max_ms = 100;
    });
    const std::string absent = "nothing listens at the module's port 127.0.0.1:" + std::to_string(closed);
    ASSERT_TRUE(sub.WaitLine(absent)) << sub.Log();
    ASSERT_TRUE(sub.WaitLine("register unacknowledged after 100 ms; sending it again")) << sub.Log();
    UdpPeer module(closed);
    ASSERT_TRUE(module.ok());
    auto reg = module.ReceiveMessage(WAIT_MS);
    ASSERT_TRUE(reg.has_value() && reg->command == REGISTER) << sub.Log();
    EXPECT_EQ(sub.CountLines(absent), 1u) << sub.Log();
    EXPECT_EQ(sub.CountLines("send failed"), 0u) << sub.Log();
    const uint16_t port = static_cast<uint16_t>(reg->reg_port);
    ASSERT_TRUE(module.SendTo(port, MakeRegisterAck(22, port, LINK_ACK_ACCEPTED, LINK_ACK_REASON_NONE,
                                                    LINK_FEATURE_REGISTER_ACK, 0, "ok")));
    EXPECT_TRUE(sub.WaitLine("registered submib=22 port=" + std::to_string(port))) << sub.Log();
}

TEST(SubagentSender, EachRefusalNamesWhyAndTheFirstAfterAQuietSecondCountsTheOthers) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_port = htons(25375);
    from.sin_addr.s_addr = LinkLoopback();
    const struct {
        SenderVerdict verdict;
        const char *line;
    } cases[] = {
        {SenderVerdict::NOT_MODULE_PORT, "refused: REQUEST from 127.0.0.1:25375, not the module's port 25999"},
        {SenderVerdict::WRONG_USER, "refused: REQUEST from 127.0.0.1:25375: a socket of uid 65534, not a module user"},
        {SenderVerdict::NO_SOCKET, "refused: REQUEST from 127.0.0.1:25375: no socket there any more"},
        {SenderVerdict::UNREADABLE, "refused: REQUEST from 127.0.0.1:25375: its owner cannot be read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> lines;
        LogFn log = [&](std::string_view l) { lines.emplace_back(l); };
        // The limit on lines is kept in this state and not in the function, so each case starts
        // afresh and its first refusal is logged at once.
        RefusalLog state;
        // The uid 65534 and the module's port 25999 are passed for every verdict, but each appears
        // only in the line that it explains: the uid for WRONG_USER, the port for NOT_MODULE_PORT.
        LogRefusal(&state, log, "REQUEST", from, c.verdict, 65534, 25999);
        LogRefusal(&state, log, "REQUEST", from, c.verdict, 65534, 25999);
        EXPECT_EQ(lines, (std::vector<std::string>{c.line})) << "the second within the second is counted";
        EXPECT_EQ(state.left_out, 1u);
        // Moving the time of the last line back by 1000 ms stands in for a real wait. The next
        // refusal is then logged again and adds the one left out, as "(1 more refused)".
        state.last_ms -= 1000;  // a second later
        LogRefusal(&state, log, "REQUEST", from, c.verdict, 65534, 25999);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], std::string(c.line) + " (1 more refused)");
    }
}
