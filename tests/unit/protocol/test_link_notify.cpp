// The notification datagram and the refusal of the status extension: the
// codec against the worked hex examples of docs/link.md, which subagent
// authors write their own code from, and the checks against a table of
// broken datagrams.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/link_codec.h"
#include "protocol/link_notify.h"

namespace {

// Checks the notification datagram in both directions. Encode builds one from a slot with the
// notification OID followed by a slot for each varbind, and Reason runs CheckNotification and
// turns the problem found into text. DocBytes takes the expected bytes from the listings in the
// documentation, so a codec that departs from the examples fails here. DocNotification is the
// well-formed datagram from which several of the broken ones are made. The later tests cover the
// bare SEND_TRAP, the extensions a REGISTER announces and the statuses a refusal may carry.
const uint32_t TRAP[] = {1, 3, 6, 1, 4, 1, 749, 30, 0, 1};
const uint32_t VARBIND[] = {1, 3, 6, 1, 4, 1, 749, 30, 2, 0};
// Holds for both arrays above; the slot makers receive a pointer, so the length has to be passed
// beside it.
constexpr uint32_t OID_LEN = 10;

// The bytes the `od -A d -t x1 FILE` listing of docs/link.md shows for FILE.
std::vector<uint8_t> DocBytes(const std::string &file) {
    std::ifstream in(ZUBX_LINK_DOC);
    std::string line;
    const std::string start = "$ od -A d -t x1 " + file;
    // If the command line is not found the stream is used up here, the second loop reads nothing
    // and the result is empty, which the callers' size checks report.
    while (std::getline(in, line) && line != start) {
    }
    std::vector<uint8_t> out, last;
    bool repeat = false;
    while (std::getline(in, line) && line.rfind("$ ", 0) != 0 && line != "```") {
        // od prints "*" in place of lines equal to the one before. How many were left out is known
        // only from the next offset, so the filling waits for that line.
        if (line == "*") {
            repeat = true;
            continue;
        }
        std::istringstream parts(line);
        size_t offset;
        // Read as decimal in spite of leading zeros, matching -A d. With 16 bytes so far, a "*"
        // and then offset 64, the previous line is added three more times. The closing line of a
        // listing has an offset and no bytes, so it can end a repeat but adds nothing itself.
        parts >> offset;
        while (repeat && out.size() < offset) out.insert(out.end(), last.begin(), last.end());
        repeat = false;
        // Cleared only after the filling, which still needs the bytes of the previous line.
        last.clear();
        std::string hex;
        while (parts >> hex) last.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
        out.insert(out.end(), last.begin(), last.end());
    }
    return out;
}

std::vector<uint8_t> Encode(const LinkMessage &head, const std::vector<LinkMessage> &varbinds) {
    std::vector<uint8_t> out(LINK_NOTIFY_BYTES_MAX + LINK_MESSAGE_SIZE);
    // The buffer starts at full size because the encoder writes through a bare pointer; its return
    // value then trims the vector to the bytes written.
    out.resize(EncodeNotification(head, varbinds.data(), varbinds.size(), out.data()));
    return out;
}

std::vector<uint8_t> DocNotification() {
    return Encode(MakeNotificationSlot(TRAP, OID_LEN),
                  {MakeVarbindSlot(VARBIND, OID_LEN, VT_INTEGER, 42, nullptr, 0)});
}

std::string Reason(const std::vector<uint8_t> &bytes, int32_t submib, LinkNotifyVerdict *verdict = nullptr) {
    LinkNotification out;
    LinkNotifyProblem problem = CheckNotification(bytes.data(), bytes.size(), submib, &out);
    if (verdict) *verdict = problem.verdict;
    char text[160];
    // The text is copied into the returned string before the local buffer goes away.
    return FormatNotifyProblem(text, sizeof text, problem, bytes.data(), bytes.size());
}

}  // namespace

TEST(LinkNotify, EncodesTheNotificationOfTheDocumentation) {
    std::vector<uint8_t> doc = DocBytes("notify.bin");
    ASSERT_EQ(doc.size(), 2u * LINK_MESSAGE_SIZE) << "the example in " << ZUBX_LINK_DOC;
    EXPECT_EQ(DocNotification(), doc);
}

TEST(LinkNotify, DecodesTheNotificationOfTheDocumentation) {
    std::vector<uint8_t> doc = DocBytes("notify.bin");
    LinkNotification out;
    // 30 is the sender's subMIB, the component right after 749 in TRAP.
    LinkNotifyProblem problem = CheckNotification(doc.data(), doc.size(), 30, &out);
    ASSERT_EQ(problem.verdict, LINK_NOTIFY_OK);
    // The count includes the notification's own slot: one for TRAP and one varbind.
    ASSERT_EQ(out.count, 2u);
    EXPECT_EQ(out.slots[0].oid_len, OID_LEN);
    EXPECT_EQ(memcmp(out.slots[0].oid, TRAP, sizeof TRAP), 0);
    EXPECT_EQ(out.slots[1].oid_len, OID_LEN);
    EXPECT_EQ(memcmp(out.slots[1].oid, VARBIND, sizeof VARBIND), 0);
    EXPECT_EQ(out.slots[1].value_type, VT_INTEGER);
    EXPECT_EQ(out.slots[1].int_value, 42);
    // The same bytes from another subagent name no notification of its own.
    EXPECT_EQ(Reason(doc, 31), "notification OID 1.3.6.1.4.1.749.30.0.1 not under the sender's subMIB");
}

TEST(LinkNotify, EncodesTheRefusalOfTheDocumentation) {
    std::vector<uint8_t> doc = DocBytes("refusal.bin");
    ASSERT_EQ(doc.size(), static_cast<size_t>(LINK_MESSAGE_SIZE));
    LinkMessage refusal = MakeRefusal(LINK_STATUS_WRONG_VALUE);
    EXPECT_EQ(memcmp(doc.data(), &refusal, sizeof refusal), 0);
    // The status must not make the message look like one with content: a refusal still passes as
    // an empty answer.
    EXPECT_TRUE(IsEmptyAnswer(refusal));
}

TEST(LinkNotify, EveryBrokenNotificationIsNamed) {
    const std::vector<uint8_t> good = DocNotification();
    // Each call changes one byte in a fresh copy, so a case has a single defect and the cases do
    // not affect each other.
    auto with = [&good](size_t offset, uint8_t byte) {
        std::vector<uint8_t> b = good;
        b[offset] = byte;
        return b;
    };
    // Byte offset of the varbind's slot, 404. The command is at its start and oid_len 132 bytes
    // in, at 536. Changing the lowest byte sets the whole number, as the higher bytes are zero in
    // the good datagram.
    const size_t slot1 = LINK_MESSAGE_SIZE;
    const uint32_t outside[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
    const uint8_t three[] = {192, 0, 2};
    const uint8_t nine[9] = {};
    // One notification slot and 31 varbinds make 32 slots, exactly the limit.
    std::vector<uint8_t> many =
        Encode(MakeNotificationSlot(TRAP, OID_LEN),
               std::vector<LinkMessage>(LINK_NOTIFY_VARBINDS_MAX,
                                        MakeVarbindSlot(VARBIND, OID_LEN, VT_INTEGER, 1, nullptr, 0)));
    std::vector<uint8_t> too_many = many;
    // The 33rd slot is appended as raw bytes, so the case does not depend on what the encoder does
    // with too many varbinds.
    too_many.insert(too_many.end(), good.begin() + slot1, good.end());
    std::vector<uint8_t> partial = good;
    // 808 + 10 = 818 bytes: two whole slots and a piece of a third.
    partial.resize(good.size() + 10);
    // Ends at the subMIB itself. A notification OID has to go at least one component further, so
    // equality is refused.
    const uint32_t submib_only[] = {1, 3, 6, 1, 4, 1, 749, 30};
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        LinkNotifyVerdict verdict;
        std::string reason;
    } cases[] = {
        {"the example", good, LINK_NOTIFY_OK, "no problem"},
        {"31 varbinds, the most", many, LINK_NOTIFY_OK, "no problem"},
        {"a slot of RESPONSE", with(slot1, RESPONSE), LINK_NOTIFY_NOT_SEND_TRAP,
         "slot 1: command 8, not SEND_TRAP"},
        {"a partial slot", partial, LINK_NOTIFY_PARTIAL_SLOT,
         "datagram of 818 bytes, not whole 404-byte slots"},
        {"33 slots", too_many, LINK_NOTIFY_TOO_MANY_SLOTS, "more than 32 slots"},
        {"oid_len 30", with(slot1 + 132, 30), LINK_NOTIFY_OID_LENGTH, "slot 1: oid_len 30, not 1 to 29"},
        {"oid_len 0", with(132, 0), LINK_NOTIFY_OID_LENGTH, "slot 0: oid_len 0, not 1 to 29"},
        {"the subMIB's own OID", Encode(MakeNotificationSlot(submib_only, 8), {}),
         LINK_NOTIFY_NOT_UNDER_SUBMIB, "notification OID 1.3.6.1.4.1.749.30 not under the sender's subMIB"},
        {"a varbind outside the arc",
         Encode(MakeNotificationSlot(TRAP, OID_LEN),
                {MakeVarbindSlot(outside, 9, VT_INTEGER, 1, nullptr, 0)}),
         LINK_NOTIFY_NOT_UNDER_ARC, "slot 1: OID 1.3.6.1.2.1.1.5.0 not under 1.3.6.1.4.1.749"},
        // The value rules of a RESPONSE hold for a varbind.
        {"an IpAddress of 3 bytes",
         Encode(MakeNotificationSlot(TRAP, OID_LEN),
                {MakeVarbindSlot(VARBIND, OID_LEN, VT_IPADDRESS, 0, three, 3)}),
         LINK_NOTIFY_VALUE, "slot 1: IpAddress of 3 bytes, not 4"},
        {"an INTEGER of 9 data bytes",
         Encode(MakeNotificationSlot(TRAP, OID_LEN),
                {MakeVarbindSlot(VARBIND, OID_LEN, VT_INTEGER_DATA, 0, nine, 9)}),
         LINK_NOTIFY_VALUE, "slot 1: INTEGER of 9 bytes, not 1 to 8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LinkNotifyVerdict verdict;
        // This call also fills in verdict, so it has to come before the check of verdict.
        EXPECT_EQ(Reason(c.bytes, 30, &verdict), c.reason);
        EXPECT_EQ(verdict, c.verdict);
    }
}

TEST(LinkNotify, BaseSendTrapIsOnlyTheCommand) {
    LinkMessage base;
    memset(&base, 0, sizeof base);
    base.command = SEND_TRAP;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&base);
    EXPECT_TRUE(IsBaseSendTrap(bytes, sizeof base));
    EXPECT_TRUE(IsBaseSendTrap(bytes, 1));  // a short one reads as zeros
    // Nothing but the command is set here either; the length alone, more than one slot, rules it
    // out.
    std::vector<uint8_t> two(2 * LINK_MESSAGE_SIZE, 0);
    two[0] = SEND_TRAP;
    EXPECT_FALSE(IsBaseSendTrap(two.data(), two.size()));
    std::vector<uint8_t> doc = DocNotification();
    // Cut to one slot, the length fits, but the notification OID is filled in, so this is not the
    // bare command.
    EXPECT_FALSE(IsBaseSendTrap(doc.data(), LINK_MESSAGE_SIZE));
}

TEST(LinkNotify, RegisterAnnouncesOnlyTheExtensionsAsked) {
    // (features asked, batch_max, reg_features sent, reg_batch_max sent)
    const uint32_t cases[][4] = {
        {0, 0, 0, 0},
        {LINK_FEATURE_NOTIFY, 0, LINK_FEATURE_NOTIFY, 0},
        {LINK_FEATURE_STATUS, 64, LINK_FEATURE_BATCH | LINK_FEATURE_STATUS, 64},
        {0xFFFFFFFFu, 1, LINK_FEATURE_NOTIFY | LINK_FEATURE_STATUS | LINK_FEATURE_REGISTER_ACK, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        LinkMessage reg = MakeFeatureRegister("n", 25376, 30, 1, c[0], c[1]);
        EXPECT_EQ(reg.reg_features, c[2]);
        EXPECT_EQ(reg.reg_batch_max, c[3]);
    }
    // With nothing announced, the base format byte for byte.
    LinkMessage base = MakeRegister("n", 25376, 30, 1), none = MakeFeatureRegister("n", 25376, 30, 1, 0, 0);
    EXPECT_EQ(memcmp(&base, &none, sizeof base), 0);
}

TEST(LinkNotify, RefusalStatusesAreTheNamedTen) {
    int allowed = 0;
    // Each allowed status adds 1. Together with the list of ten below, the sum shows that no other
    // number from -1 to 20 is let through.
    for (int status = -1; status <= 20; status++) allowed += LinkRefusalStatusAllowed(status);
    EXPECT_EQ(allowed, 10);
    for (int status : {5, 7, 8, 9, 10, 11, 12, 13, 17, 18})
        EXPECT_TRUE(LinkRefusalStatusAllowed(status)) << status;
    for (int status : {0, 1, 2, 3, 4, 6, 14, 15, 16, 99})
        EXPECT_FALSE(LinkRefusalStatusAllowed(status)) << status;
    EXPECT_STREQ(LinkStatusName(LINK_STATUS_WRONG_VALUE), "wrongValue");
    EXPECT_STREQ(LinkStatusName(LINK_STATUS_NOT_WRITABLE), "notWritable");
}
