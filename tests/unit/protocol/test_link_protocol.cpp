// The link protocol library: what every end of the link builds and checks
// with, so a fault here is a fault in all of them at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/link_batch.h"
#include "protocol/link_codec.h"
#include "protocol/link_names.h"
#include "protocol/link_oid.h"
#include "protocol/link_udp.h"
#include "protocol/value_types.h"
#include "protocol/write_value.h"

namespace {

// Views the message as raw bytes, so a comparison covers unused fields too. A stray value in a
// field that no test names still shows up as a difference.
std::vector<uint8_t> Bytes(const LinkMessage &m) {
    const auto *p = reinterpret_cast<const uint8_t *>(&m);
    return {p, p + sizeof m};
}

// COLD_START is compared as a whole image; the other builders are checked field by field, with
// reg_unused and value_type standing for the parts a builder must leave zero.
TEST(LinkCodec, BuildersLayEveryFieldWhereThePeerReadsIt) {
    // A COLD_START for port 25376: 8A 00 00 00 20 63 00 00 and 396 zeros.
    std::vector<uint8_t> cold(LINK_MESSAGE_SIZE, 0);
    // 25376 is 0x6320, so on a little-endian host the port's low byte 0x20 comes first, at offset
    // 4, and 0x63 follows. The link uses native byte order, and this image is written for such a
    // host.
    cold[0] = 0x8A, cold[4] = 0x20, cold[5] = 0x63;
    EXPECT_EQ(Bytes(MakeColdStart(25376)), cold);

    // 100 characters do not fit the 84-byte name field, so the builder has to cut the name to 83
    // and keep the zero byte.
    LinkMessage reg = MakeRegister(std::string(100, 'n').c_str(), 25377, 23, 4242);
    EXPECT_EQ(reg.command, REGISTER);
    // strnlen stops at the field's end: a name without its zero byte would give 84 and fail here
    // instead of reading on into the next field.
    EXPECT_EQ(strnlen(reg.reg_name, LINK_NAME_SIZE), static_cast<size_t>(LINK_NAME_SIZE - 1));
    EXPECT_EQ((std::vector<int32_t>{reg.reg_port, reg.reg_submib, reg.reg_pid}),
              (std::vector<int32_t>{25377, 23, 4242}));
    for (uint8_t b : reg.reg_unused) EXPECT_EQ(b, 0);

    const uint32_t oid[] = {1, 3, 6, 1, 4, 1, 749, 22, 1, 0};
    LinkMessage req = MakeRequest(25376, OP_GETNEXT, oid, 10);
    EXPECT_EQ(req.command, REQUEST);
    EXPECT_EQ(req.port, 25376);
    EXPECT_EQ(req.operation, OP_GETNEXT);
    EXPECT_EQ(req.oid_len, 10u);
    // The tenth component is itself 0 and looks like the zero fill behind it. Only oid_len 10
    // tells the reader that it belongs to the OID.
    EXPECT_EQ(req.oid[9], 0u);
    EXPECT_EQ(req.value_type, 0u);
    EXPECT_TRUE(IsEmptyAnswer(MakeEmptyResponse()));
    EXPECT_EQ(MakeDisconnect(22).disc_submib, 22);
}

// Builds the plain REGISTER once and compares the batch variant against it byte for byte, so a
// changed byte outside the two feature fields fails the test.
TEST(LinkBatch, RegisterAnnouncesTheFeatureInItsTwoFieldsOnly) {
    const std::vector<uint8_t> base = Bytes(MakeRegister("sub", 25376, 22, 4242));
    struct Case {
        uint32_t batch_max;
        bool announced;
        uint32_t allowed;  // what the module takes of the limit
    };
    // Below 2 there is nothing to negotiate: the base REGISTER, byte for byte.
    const Case cases[] = {{0, false, 0}, {1, false, 0}, {2, true, 2}, {128, true, 128}, {500, true, LINK_BATCH_MAX}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.batch_max);
        LinkMessage reg = MakeBatchRegister("sub", 25376, 22, 4242, c.batch_max);
        std::vector<uint8_t> bytes = Bytes(reg);
        // The limit is cut on reading, not on building: 500 travels as 500 (see the memcpy below),
        // and RegisterBatchMax brings it down to LINK_BATCH_MAX.
        EXPECT_EQ(RegisterBatchMax(reg), c.allowed);
        if (!c.announced) {
            EXPECT_EQ(bytes, base);
            continue;
        }
        // Starting from the plain message means that whatever is not patched in the next two lines
        // is expected unchanged.
        std::vector<uint8_t> expected = base;
        expected[104] = 1;  // LINK_FEATURE_BATCH, native byte order
        // Four bytes in the host's own order, as asked for by the caller, so the row with 500
        // expects 500 here and not the reduced limit.
        memcpy(&expected[108], &c.batch_max, 4);
        EXPECT_EQ(bytes, expected);
    }
    // Bit 0 with a limit below 2 asks for no batches; unknown bits alone neither.
    LinkMessage reg = MakeRegister("sub", 25376, 22, 4242);
    // Set by hand, because MakeBatchRegister leaves the feature bit out for a limit of 1 and so
    // cannot produce this combination.
    reg.reg_features = LINK_FEATURE_BATCH;
    reg.reg_batch_max = 1;
    EXPECT_EQ(RegisterBatchMax(reg), 0u);
    // Each bit but bit 0 is set. The limit of 128 would be accepted with the batch bit, so the 0
    // expected below can come only from the missing bit.
    reg.reg_features = 0xFFFFFFFEu;
    reg.reg_batch_max = 128;
    EXPECT_EQ(RegisterBatchMax(reg), 0u);
}

TEST(LinkBatch, SlotsOfADatagramAndSlotsARequestAsksFor) {
    // Length in bytes, then whole 404-byte slots in it. 807 is one byte short of two slots and
    // counts as 1; 1000 holds two slots, and the 192 bytes left over do not count.
    const std::pair<size_t, size_t> lengths[] = {
        {0, 0}, {403, 0}, {404, 1}, {807, 1}, {808, 2}, {1000, 2}, {LINK_BATCH_BYTES_MAX, 128},
    };
    for (auto [length, slots] : lengths) EXPECT_EQ(LinkSlotCount(length), slots) << length << " bytes";

    const uint32_t oid[] = {1, 3, 6, 1, 4, 1, 749, 22};
    // A run request is an ordinary request with the run operation and the wanted number of slots
    // in int_value. The comparison below is over the full message, so the builder may set nothing
    // else.
    LinkMessage run = MakeRunRequest(25376, oid, 8, 3);
    LinkMessage same = MakeRequest(25376, OP_GETNEXT_RUN, oid, 8);
    same.int_value = 3;
    EXPECT_EQ(Bytes(run), Bytes(same)) << "every other field zero";
    EXPECT_STREQ(LinkOperationName(OP_GETNEXT_RUN), "GETNEXT_RUN");
    // int_value is signed while the count is unsigned. Converted without a check, INT32_MIN would
    // ask for 2147483648 slots; its row pins the result at 1. The 7 of OP_GET and the 9 of
    // OP_COMMIT must be ignored.
    struct Case {
        int32_t operation, int_value;
        uint32_t asked;
    };
    // A run below 1 is read as 1; only a run's int_value counts slots.
    const Case cases[] = {
        {OP_GETNEXT_RUN, 3, 3}, {OP_GETNEXT_RUN, 128, 128}, {OP_GETNEXT_RUN, 1, 1}, {OP_GETNEXT_RUN, 0, 1},
        {OP_GETNEXT_RUN, INT32_MIN, 1}, {OP_GET, 7, 1}, {OP_GETNEXT, 0, 1}, {OP_COMMIT, 9, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.operation) + " " + std::to_string(c.int_value));
        LinkMessage slot = MakeRequest(25376, c.operation, oid, 8);
        slot.int_value = c.int_value;
        EXPECT_EQ(LinkSlotsAsked(slot), c.asked);
    }
}

// The module's reading of an answer datagram: the first slot decoded (a
// short one zero-padded), whole further slots up to the room, a partial last
// slot none.
TEST(LinkBatch, SlotsAfterTheFirstAreTheWholeOnesThatFit) {
    // 3 * 404 + 100 = 1312 bytes: three whole slots and a partial fourth.
    std::vector<uint8_t> bytes(3 * LINK_MESSAGE_SIZE + 100);
    // Fills each slot with its own number counted from 1, so bytes 0 to 403 are 1, bytes 404 to
    // 807 are 2, and the partial tail is 4. A copied byte thus tells which slot it came from.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i / LINK_MESSAGE_SIZE + 1);
    struct Case {
        size_t length;
        uint32_t capacity, following;
    };
    // The first slot is not part of the count: 1312 bytes hold three whole slots and give 2
    // following ones. With room for one, the same datagram gives 1, and with no room 0.
    const Case cases[] = {{0, 3, 0}, {10, 3, 0}, {404, 3, 0}, {807, 3, 0}, {808, 3, 1},
                          {bytes.size(), 3, 2}, {bytes.size(), 1, 1}, {bytes.size(), 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes, room for " + std::to_string(c.capacity));
        LinkMessage first;
        // The filler makes skipped bytes visible: one that the decoder fails to zero stays 0xEE
        // and breaks the comparison.
        memset(&first, 0xEE, sizeof first);
        DecodeLinkMessage(bytes.data(), c.length, &first);
        std::vector<uint8_t> expected(LINK_MESSAGE_SIZE, 0);
        // Ten received bytes give ten ones and 394 zeros. From 404 bytes on the minimum caps the
        // range, since the decoder fills one message however long the datagram is.
        std::fill(expected.begin(), expected.begin() + std::min<size_t>(c.length, LINK_MESSAGE_SIZE), 1);
        EXPECT_EQ(Bytes(first), expected);
        LinkMessage slots[3];
        memset(slots, 0xEE, sizeof slots);
        // An assertion rather than an expectation, because the checks below index slots by this
        // count.
        ASSERT_EQ(CopyFollowingSlots(bytes.data(), c.length, slots, c.capacity), c.following);
        // slots[0] is the datagram's second slot, which was filled with 2, hence the i + 2.
        for (uint32_t i = 0; i < c.following; i++)
            EXPECT_EQ(Bytes(slots[i]), std::vector<uint8_t>(LINK_MESSAGE_SIZE, static_cast<uint8_t>(i + 2)));
        // following is at most 2 in the table, so the index stays inside the three-element array
        // and hits the first slot that must be untouched.
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(&slots[c.following])[0], 0xEE) << "nothing past the slots";
    }
}

TEST(LinkCodec, DecodeNamesEveryProblem) {
    // A row gives a message, the length it is said to arrive with, and the exact problem mask and
    // text expected. The two sound rows expect an empty text rather than a null pointer.
    struct Case {
        const char *name;
        LinkMessage msg;
        size_t length;
        unsigned problems;
        const char *text;
    };
    LinkMessage bigOid = MakeEmptyResponse();
    bigOid.oid_len = 31;
    LinkMessage bigData = MakeEmptyResponse();
    // The largest unsigned value, which a signed comparison would read as -1 and let pass below
    // the limit of 256.
    bigData.data_len = 0xFFFFFFFF;
    LinkMessage name = MakeRegister("x", 1, 2, 3);
    // Overwrites the terminator as well, leaving 84 bytes of 'a'. A decoder that looked for the
    // name's end without a bound would run past the field.
    memset(name.reg_name, 'a', sizeof name.reg_name);
    LinkMessage regOverlay = MakeRegister("long name", 25376, 22, 1);  // overlay bytes are no counts
    const Case cases[] = {
        {"sound", MakeEmptyResponse(), 404, 0, ""},
        {"short", MakeEmptyResponse(), 12, LINK_PROBLEM_SHORT, "datagram of 12 bytes, expected 404"},
        {"long", MakeEmptyResponse(), 500, LINK_PROBLEM_LONG, "datagram of 500 bytes, expected 404"},
        {"oid_len", bigOid, 404, LINK_PROBLEM_OID_LEN, "oid_len 31 above 30"},
        {"data_len", bigData, 404, LINK_PROBLEM_DATA_LEN, "data_len 4294967295 above 256"},
        {"name", name, 404, LINK_PROBLEM_NAME, "reg_name without a zero byte in its 84 bytes"},
        {"register overlay", regOverlay, 404, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Larger than a message so that the 500-byte row stays inside the array; the bytes after
        // the message are zero.
        uint8_t wire[600] = {};
        memcpy(wire, &c.msg, sizeof c.msg);
        LinkMessage out;
        unsigned problems = DecodeLinkMessage(wire, c.length, &out);
        // Equality, not a test for one bit: a second problem reported alongside the expected one
        // fails too.
        EXPECT_EQ(problems, c.problems);
        char text[200];
        // The received length is passed separately because the decoded message has a fixed size
        // and cannot tell that 12 or 500 bytes came in.
        EXPECT_STREQ(DescribeLinkProblems(text, sizeof text, problems, out, c.length), c.text);
        if (c.length < sizeof out) {
            EXPECT_EQ(out.value_type, 0u);  // missing bytes read as zero
        }
    }
}

TEST(LinkOid, ParseFormatCompare) {
    struct Case {
        const char *text;
        bool ok;
        std::vector<uint32_t> oid;
    };
    // 4294967295 is the largest 32-bit component; one more must be refused, not wrapped to 0. A
    // leading dot is accepted, while an empty component, a trailing dot, a sign or a space is not.
    const Case cases[] = {
        {"1.3.6.1.4.1.749.22.1.0", true, {1, 3, 6, 1, 4, 1, 749, 22, 1, 0}},
        {".1.3", true, {1, 3}},
        {"4294967295", true, {4294967295u}},
        {"4294967296", false, {}},
        {"1..3", false, {}},
        {"1.3.", false, {}},
        {"", false, {}},
        {"-1", false, {}},
        {"1. 3", false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t oid[LINK_OID_MAX];
        uint32_t count = 0;
        // Stops the test on a mismatch, since oid and count are read below on the strength of this
        // result.
        ASSERT_EQ(ParseLinkOid(c.text, oid, &count) == 1, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(std::vector<uint32_t>(oid, oid + count), c.oid);
        char text[LINK_OID_TEXT_SIZE];
        // The formatter writes no leading dot, so both sides are brought to the dotted form:
        // ".1.3" is parsed, formatted as "1.3" and compared as ".1.3".
        EXPECT_EQ(std::string(".") + FormatLinkOid(text, oid, static_cast<int32_t>(count)),
                  std::string(c.text[0] == '.' ? "" : ".") + c.text);
    }
    // The string already holds one component, so the loop from 1 to 29 brings it to 30, the
    // longest OID accepted. One more is refused rather than cut.
    std::string thirty = "1";
    for (int i = 1; i < 30; i++) thirty += ".1";
    std::string thirtyOne = thirty + ".1";
    uint32_t oid[LINK_OID_MAX];
    uint32_t count = 0;
    EXPECT_TRUE(ParseLinkOid(thirty.c_str(), oid, &count));
    EXPECT_FALSE(ParseLinkOid(thirtyOne.c_str(), oid, &count));

    // Relative to the arc, as the definition files give OIDs.
    ASSERT_TRUE(ParseLinkOidUnderArc("22.1.0", oid, &count));
    EXPECT_EQ(std::vector<uint32_t>(oid, oid + count), (std::vector<uint32_t>{1, 3, 6, 1, 4, 1, 749, 22, 1, 0}));
    // A text that already begins with the arc is taken as absolute. The count is the arc's 7
    // components plus 23, so 8; putting the arc in front again would give 15.
    ASSERT_TRUE(ParseLinkOidUnderArc("1.3.6.1.4.1.749.23", oid, &count));
    EXPECT_EQ(count, 8u);

    // OID values are longer than names: the same grammar with room given.
    std::string sixtyFour = thirty;
    // Adds 34 components to the 30 already there, for 64 in all, which fills value exactly.
    for (int i = 30; i < 64; i++) sixtyFour += ".7";
    uint32_t value[64];
    ASSERT_TRUE(ParseDottedOid(sixtyFour.c_str(), value, 64, &count));
    EXPECT_EQ(count, 64u);
    EXPECT_FALSE(ParseDottedOid((sixtyFour + ".7").c_str(), value, 64, &count));
    // The array has room for 64, but the capacity passed is 1: the parser must go by its argument.
    EXPECT_FALSE(ParseDottedOid("1.3", value, 1, &count));
    // Room for the worst case: ten digits and a dot for each of the 64 components, plus the zero
    // byte, 705 in all.
    std::string wide(64 * 11 + 1, 'x');
    EXPECT_EQ(std::string(FormatDottedOid(wide.data(), wide.size(), value, 64)), sixtyFour);
    // A short buffer keeps whole components only, and always its zero byte.
    const uint32_t cut[] = {1, 3, 4294967295u};
    // "1.3" takes three characters, and ".4294967295" would need eleven more. Filling the eight
    // bytes to the end would give "1.3.429", which is a different but valid OID.
    char small[8];
    EXPECT_STREQ(FormatDottedOid(small, sizeof small, cut, 3), "1.3");

    // b is a with a 0 appended, so only the length separates them. Against c the second component
    // decides, 3 below 4, although b is the longer one.
    const uint32_t a[] = {1, 3, 5}, b[] = {1, 3, 5, 0}, c[] = {1, 4};
    EXPECT_EQ(CompareLinkOid(a, 3, b, 4), -1);  // a proper prefix first
    EXPECT_EQ(CompareLinkOid(b, 4, c, 2), -1);
    EXPECT_EQ(CompareLinkOid(a, 3, a, 3), 0);
    EXPECT_EQ(CompareLinkOid(a, 0, a, -5), 1);  // no pairs: the counts decide, signed
    // As a signed number 0x80000000 would be negative and sort before 1.
    const uint32_t high[] = {0x80000000u}, low[] = {1};
    EXPECT_EQ(CompareLinkOid(high, 1, low, 1), 1);  // unsigned
}

TEST(LinkNames, NamesAndEmptyAnswerStatuses) {
    EXPECT_STREQ(LinkCommandName(COLD_START), "COLD_START");
    // An unknown number gives a null pointer, not a placeholder text, so a caller has to check
    // before printing it.
    EXPECT_EQ(LinkCommandName(77), nullptr);
    EXPECT_STREQ(LinkOperationName(OP_UNDO), "UNDO");
    EXPECT_EQ(LinkOperationName(99), nullptr);
    // Operation, then the SNMP error status that an empty answer to it stands for. An empty answer
    // to OP_FREE counts as success, so its status is 0.
    const int statuses[][2] = {{OP_RESERVE1, 13}, {OP_RESERVE2, 13}, {OP_ACTION, 13}, {OP_COMMIT, 14},
                               {OP_FREE, 0},      {OP_UNDO, 15},     {OP_SET_OTHER, 2}};
    for (const auto &s : statuses) EXPECT_EQ(LinkEmptyAnswerStatus(s[0]), s[1]) << LinkOperationName(s[0]);
    EXPECT_STREQ(LinkStatusName(14), "commitFailed");
    EXPECT_STREQ(LinkStatusName(5), "genErr");
}

TEST(ValueTypes, HostTypeAndField) {
    // The index is the value type code. A 0 entry, here only code 0, stands for no type of its
    // own, and the loop then expects the fallback TAG_INTEGER.
    const uint8_t tags[] = {0, 2, 4, 6, 2, 4, 65, 64, 66, 67, 2};  // codes 0..10
    for (uint32_t code = 0; code <= 10; code++) {
        SCOPED_TRACE(code);
        EXPECT_EQ(HostTypeOfValueType(code), tags[code] ? tags[code] : TAG_INTEGER);
        // Lists the codes whose value travels in int_value; for the others from 0 to 10 the answer
        // must be false.
        EXPECT_EQ(ValueInIntField(code), code == 1 || code == 6 || code == 8 || code == 9);
    }
}

TEST(WriteValue, Layouts) {
    LinkMessage m = MakeEmptyResponse();
    // On 64-bit Linux a long has eight bytes, but the link carries four: data_len must be 4, not
    // the size handed in.
    long value = -2;
    EXPECT_TRUE(EncodeWriteInteger(&m, &value, sizeof value));
    EXPECT_EQ(m.int_value, -2);
    EXPECT_EQ(m.data_len, 4u);

    const uint64_t oid[] = {1, 3, 0x100000005ull};
    EXPECT_TRUE(EncodeWriteOid(&m, oid, 3));
    EXPECT_EQ(m.data_len, 12u);
    uint32_t third;
    // Components are packed four bytes apart, so the third starts at offset 8 and three of them
    // make the data_len of 12.
    memcpy(&third, m.data + 8, 4);
    EXPECT_EQ(third, 5u);  // cut to its low 32 bits
    // 64 components of four bytes fill the 256 data bytes exactly; 65 would need 260 and are
    // refused, not cut.
    uint64_t many[65] = {};
    EXPECT_FALSE(EncodeWriteOid(&m, many, 65));
    EXPECT_TRUE(EncodeWriteOid(&m, many, 64));

    uint8_t bytes[257] = {};
    EXPECT_TRUE(EncodeWriteBytes(&m, bytes, 256));
    EXPECT_FALSE(EncodeWriteBytes(&m, bytes, 257));
}

TEST(LinkUdp, SendReceiveAndBoundedWait) {
    uint16_t port = 0, other = 0;
    // Port 0 lets the kernel pick a free port, which comes back through the last argument, so
    // parallel test runs do not collide.
    int a = LinkUdpOpen(LinkLoopback(), 0, &port);
    int b = LinkUdpOpen(LinkLoopback(), 0, &other);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(port, 0);
    LinkMessage m = MakeColdStart(port);
    ASSERT_TRUE(LinkUdpSend(b, LinkLoopback(), port, &m, sizeof m));
    uint8_t buffer[1024];
    sockaddr_in from{};
    EXPECT_EQ(LinkUdpReceive(a, buffer, sizeof buffer, 2000, &from), LINK_MESSAGE_SIZE);
    EXPECT_EQ(ntohs(from.sin_port), other);
    // The one datagram has been taken, so this wait has to run out: -1 with ETIMEDOUT is how a
    // caller tells silence from a socket error.
    EXPECT_EQ(LinkUdpReceive(a, buffer, sizeof buffer, 10, &from), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // A datagram longer than the buffer: its first bytes, and its length as sent.
    uint8_t oversized[500] = {SEND_TRAP};
    ASSERT_TRUE(LinkUdpSend(b, LinkLoopback(), port, oversized, sizeof oversized));
    size_t sent = 0;
    // The capacity passed is 404 although buffer is larger, which forces the cut: 404 comes back
    // as the stored length while sent holds 500. Without sent, a long datagram would look like a
    // sound one.
    EXPECT_EQ(LinkUdpReceive(a, buffer, LINK_MESSAGE_SIZE, 2000, nullptr, &sent), LINK_MESSAGE_SIZE);
    EXPECT_EQ(sent, sizeof oversized);
    EXPECT_EQ(buffer[0], SEND_TRAP);
    uint32_t address = 0;
    EXPECT_TRUE(LinkParseAddress("127.0.0.1", &address));
    // Equality with LinkLoopback also pins the byte order, so a parsed address can go straight
    // into the send and open calls.
    EXPECT_EQ(address, LinkLoopback());
    EXPECT_FALSE(LinkParseAddress("127.0.0", &address));
    close(a);
    close(b);
}

TEST(LinkUdp, AConnectedSocketLearnsAtOnceThatNothingListens) {
    uint16_t closed = 0;
    // Opened just to learn a port number that is free, then closed again.
    int gone = LinkUdpOpen(LinkLoopback(), 0, &closed);
    ASSERT_GE(gone, 0);
    close(gone);  // the port is free again: nothing listens there
    int fd = LinkUdpOpen(LinkLoopback(), 0, nullptr);
    ASSERT_GE(fd, 0);
    // Linux reports an ICMP port-unreachable to a UDP socket only if it is connected (or has asked
    // for error queueing). Without this call the receive below would wait out its full minute.
    ASSERT_TRUE(LinkUdpConnect(fd, LinkLoopback(), closed));
    LinkMessage m = MakeColdStart(closed);
    // The send itself succeeds, as UDP hands the datagram over without knowing its fate. The
    // refusal is left pending on the socket, and the receive picks it up.
    ASSERT_TRUE(LinkUdpSend(fd, LinkLoopback(), closed, &m, sizeof m));
    uint8_t buffer[LINK_MESSAGE_SIZE];
    // The ICMP refusal ends the wait long before its bound.
    EXPECT_EQ(LinkUdpReceive(fd, buffer, sizeof buffer, 60000, nullptr), -1);
    EXPECT_EQ(errno, ECONNREFUSED);

    // Connected to a peer, it takes that peer's datagrams and no one else's.
    uint16_t peer_port = 0, other_port = 0;
    int peer = LinkUdpOpen(LinkLoopback(), 0, &peer_port);
    int other = LinkUdpOpen(LinkLoopback(), 0, &other_port);
    uint16_t own = 0;
    int own_fd = LinkUdpOpen(LinkLoopback(), 0, &own);
    ASSERT_TRUE(LinkUdpConnect(own_fd, LinkLoopback(), peer_port));
    // The stranger sends first. If its datagram were let in, it would be the first one received
    // and the port check below would see other_port.
    ASSERT_TRUE(LinkUdpSend(other, LinkLoopback(), own, &m, sizeof m));
    ASSERT_TRUE(LinkUdpSend(peer, LinkLoopback(), own, &m, sizeof m));
    sockaddr_in from{};
    EXPECT_EQ(LinkUdpReceive(own_fd, buffer, sizeof buffer, 2000, &from), LINK_MESSAGE_SIZE);
    EXPECT_EQ(ntohs(from.sin_port), peer_port);
    // Shows that the stranger's datagram was dropped, not queued behind the peer's.
    EXPECT_EQ(LinkUdpReceive(own_fd, buffer, sizeof buffer, 50, &from), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    // gone is not in the list: it is closed already, and its number may since have been given to
    // another socket.
    for (int s : {fd, peer, other, own_fd}) close(s);
}

}  // namespace
