// Notifications at the module: who may send one, and the rate budget per
// subagent, through the real Net-SNMP agent library (no sink is configured,
// so what is handed on goes nowhere).
#include "link/notification.h"
#include "protocol/link_notify.h"
#include "tests/unit/link/link_test_support.h"

namespace {

// Both OIDs have 10 sub-identifiers, and that length is passed as a literal 10 in Notification(),
// so changing an OID's depth means changing it there too.
const uint32_t TRAP[] = {1, 3, 6, 1, 4, 1, 749, 30, 0, 1};
const uint32_t VARBIND[] = {1, 3, 6, 1, 4, 1, 749, 30, 2, 0};

// Encodes one notification slot followed by one integer varbind of 42. The buffer starts at the
// maximum size because the encoder writes through a raw pointer, and is then cut to the length it
// returns.
std::vector<uint8_t> Notification() {
    LinkMessage varbind = MakeVarbindSlot(VARBIND, 10, VT_INTEGER, 42, nullptr, 0);
    std::vector<uint8_t> out(LINK_NOTIFY_BYTES_MAX);
    out.resize(EncodeNotification(MakeNotificationSlot(TRAP, 10), &varbind, 1, out.data()));
    return out;
}

sockaddr_in From(uint16_t port) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    from.sin_port = htons(port);
    return from;
}

class NotificationTest : public LinkTest {
protected:
    // A registered subagent of subMIB 30 on `port`, of no known owner.
    SubagentEntry *Registered(uint16_t port, uint32_t features) {
        LinkMessage reg = MakeFeatureRegister("notifier", port, 30, 1, features, 0);
        // EXPECT is used because ASSERT macros cannot appear in a function that returns a value.
        // After a failed registration the lookup still runs, so a caller that dereferences the
        // entry must check it first.
        EXPECT_EQ(AddSubagent(&reg), 1);
        return FindSubagentOnPort(port);
    }
    // Returns the handler's result, 1 when handed on and 0 when dropped, so callers can add the
    // results up as a count.
    int Send(const std::vector<uint8_t> &bytes, uint16_t port) {
        sockaddr_in from = From(port);
        return HandleSendTrap(bytes.data(), static_cast<ssize_t>(bytes.size()), &from);
    }
    const std::string base_line_ = "zubX: subagent says SEND_TRAP\n";
};

}  // namespace

TEST_F(NotificationTest, OnlyARegisteredSubagentWithTheBitFromItsPort) {
    const uint16_t port = 25376;
    Registered(port, LINK_FEATURE_NOTIFY);
    Registered(25377, 0);
    LinkMessage base = Command(SEND_TRAP);
    // The raw bytes of a single LinkMessage, from its start to one past its end, form a base
    // format datagram with no varbind slots.
    std::vector<uint8_t> base_bytes(reinterpret_cast<uint8_t *>(&base),
                                    reinterpret_cast<uint8_t *>(&base + 1));
    // (sender port, datagram, handed on)
    struct Case {
        const char *what;
        uint16_t from;
        std::vector<uint8_t> bytes;
        int sent;
    } cases[] = {
        {"the subagent that announced it", port, Notification(), 1},
        {"a subagent without the bit", 25377, Notification(), 0},
        {"another port", 25378, Notification(), 0},
        {"the base format from the subagent with the bit", port, base_bytes, 0},
    };
    int base_lines = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Send(c.bytes, c.from), c.sent);
        // Log counts accumulate across the cases, so each refusal adds one expected base line: 0,
        // 1, 2, 3.
        base_lines += c.sent ? 0 : 1;
        EXPECT_EQ(LogCapture::Count(LOG_NOTICE, base_line_), base_lines) << LogCapture::Dump();
    }
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE,
                                "zubX: notification 1.3.6.1.4.1.749.30.0.1 from notifier sent with 1 "
                                "varbinds\n"),
              1);
    // An unknown sender speaks for nobody.
    std::vector<uint8_t> bytes = Notification();
    EXPECT_EQ(HandleSendTrap(bytes.data(), static_cast<ssize_t>(bytes.size()), nullptr), 0);
}

TEST_F(NotificationTest, TheRateBudgetDropsBeyondItsBurstAndSummarises) {
    SubagentEntry *entry = Registered(25376, LINK_FEATURE_NOTIFY);
    ASSERT_NE(entry, nullptr);
    const std::vector<uint8_t> bytes = Notification();
    int sent = 0;
    // With a burst of 10 this sends 15 and loses 5, yet the limit is logged once. The loop must
    // finish before a refill, which at 2 a second takes about half a second.
    for (int i = 0; i < NOTIFY_BURST + 5; i++) sent += Send(bytes, 25376);
    EXPECT_EQ(sent, NOTIFY_BURST);
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE,
                                "zubX: notifications from notifier beyond 10 at once or 2 a second are "
                                "dropped\n"),
              1)
        << LogCapture::Dump();
    // A second later the budget holds NOTIFY_PER_SECOND again.
    entry->notifyRefilledMs -= 1000;
    sent = 0;
    for (int i = 0; i < NOTIFY_PER_SECOND + 1; i++) sent += Send(bytes, 25376);
    EXPECT_EQ(sent, NOTIFY_PER_SECOND);
    // The 5 are the drops from the first burst, not the one extra send in the loop above.
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE,
                                "zubX: 5 notifications from notifier were dropped over the rate limit\n"),
              1)
        << LogCapture::Dump();
    // A malformed one is dropped with its reason.
    std::vector<uint8_t> broken = bytes;
    // The first byte of slot 1, the varbind, holds its command. The budget is already spent here,
    // yet the malformed slot is still reported.
    broken[LINK_MESSAGE_SIZE] = RESPONSE;
    EXPECT_EQ(Send(broken, 25376), 0);
    EXPECT_EQ(LogCapture::Count(LOG_ERR,
                                "zubX: notification from notifier dropped (slot 1: command 8, not "
                                "SEND_TRAP)\n"),
              1);
}
