// Notifications at the module: who may send one, the rate budget per
// subagent port, and whose objects its varbinds may name, through the real Net-SNMP agent library (no sink is
// configured, so what is handed on goes nowhere).
#include "link/notification.h"
#include "link/settings.h"
#include "protocol/link_notify.h"
#include "tests/support/subagent_label_text.h"
#include "tests/unit/link/link_test_support.h"

namespace {

// Both OIDs have 10 sub-identifiers, and that length is passed as a literal 10 in Notification(),
// so changing an OID's depth means changing it there too.
const uint32_t TRAP[] = {1, 3, 6, 1, 4, 1, 749, 30, 0, 1};
const uint32_t VARBIND[] = {1, 3, 6, 1, 4, 1, 749, 30, 2, 0};

// A notification of subMIB `trapSubMIB` with one varbind, under `varbindSubMIB`.
std::vector<uint8_t> Notification(uint32_t trapSubMIB = 30, uint32_t varbindSubMIB = 30) {
    uint32_t trap[10], name[10];
    memcpy(trap, TRAP, sizeof trap);
    memcpy(name, VARBIND, sizeof name);
    trap[7] = trapSubMIB;
    name[7] = varbindSubMIB;
    LinkMessage varbind = MakeVarbindSlot(name, 10, VT_INTEGER, 42, nullptr, 0);
    std::vector<uint8_t> out(LINK_NOTIFY_BYTES_MAX);
    out.resize(EncodeNotification(MakeNotificationSlot(trap, 10), &varbind, 1, out.data()));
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
    // A registered subagent of `subMIB` on `port`, of no known owner.
    SubagentEntry *Registered(uint16_t port, uint32_t features, int32_t subMIB = 30) {
        LinkMessage reg = MakeFeatureRegister("notifier", port, subMIB, 1, features, 0);
        EXPECT_EQ(AddSubagent(&reg), 1);
        return FindSubagentOnPort(port);
    }
    int Send(const std::vector<uint8_t> &bytes, uint16_t port) {
        sockaddr_in from = From(port);
        return HandleSendTrap(bytes.data(), static_cast<ssize_t>(bytes.size()), &from);
    }
    const std::string base_line_ = "zubX: subagent says SEND_TRAP\n";
    // The sender as the lines name it: subMIB 30's entry on 25376.
    const std::string notifier_ = LabelText("notifier", 30, 25376, 1);
};

}  // namespace

TEST_F(NotificationTest, OnlyARegisteredSubagentWithTheBitFromItsPort) {
    const uint16_t port = 25376;
    Registered(port, LINK_FEATURE_NOTIFY);
    Registered(25377, 0);
    LinkMessage base = Command(SEND_TRAP);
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
        base_lines += c.sent ? 0 : 1;
        EXPECT_EQ(LogCapture::Count(LOG_NOTICE, base_line_), base_lines) << LogCapture::Dump();
    }
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE,
                                "zubX: notification 1.3.6.1.4.1.749.30.0.1 from " + notifier_ +
                                    " sent with 1 varbinds\n"),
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
    for (int i = 0; i < NOTIFY_BURST + 5; i++) sent += Send(bytes, 25376);
    EXPECT_EQ(sent, NOTIFY_BURST);
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE,
                                "zubX: notifications from " + notifier_ +
                                    " beyond 10 at once or 2 a second are dropped\n"),
              1)
        << LogCapture::Dump();
    // A second later the budget holds NOTIFY_PER_SECOND again.
    for (NotifyBudget &budget : g_link.notifyRates.ports) budget.refilledMs -= 1000;
    sent = 0;
    for (int i = 0; i < NOTIFY_PER_SECOND + 1; i++) sent += Send(bytes, 25376);
    EXPECT_EQ(sent, NOTIFY_PER_SECOND);
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE,
                                "zubX: 5 notifications from " + notifier_ +
                                    " were dropped over the rate limit\n"),
              1)
        << LogCapture::Dump();
    // A malformed one is dropped with its reason.
    std::vector<uint8_t> broken = bytes;
    broken[LINK_MESSAGE_SIZE] = RESPONSE;
    EXPECT_EQ(Send(broken, 25376), 0);
    EXPECT_EQ(LogCapture::Count(LOG_ERR,
                                "zubX: notification from " + notifier_ +
                                    " dropped (slot 1: command 8, not SEND_TRAP)\n"),
              1);
}

// The faults guarded: the budget was the entry's, so a DISCONNECT and
// REGISTER between bursts, or each further subMIB registered on the port,
// brought a fresh one.
TEST_F(NotificationTest, OnePortHasOneBudget) {
    struct Case {
        const char *what;
        int32_t offset;       // the port: base port + offset
        int32_t firstSubMIB;  // registered first, its burst spent
        bool reregister;      // DISCONNECT and REGISTER it again after the burst
        int32_t thenSubMIB;   // registered next on the port, then notifying
    } cases[] = {
        {"registered again", 1, 30, true, 30},
        {"another subMIB on the port", 2, 31, false, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t port = static_cast<uint16_t>(GetSocketBase() + c.offset);
        Registered(port, LINK_FEATURE_NOTIFY, c.firstSubMIB);
        const uint32_t first = static_cast<uint32_t>(c.firstSubMIB),
                       then = static_cast<uint32_t>(c.thenSubMIB);
        int sent = 0;
        for (int i = 0; i < NOTIFY_BURST; i++) sent += Send(Notification(first, first), port);
        EXPECT_EQ(sent, NOTIFY_BURST);
        if (c.reregister) {
            LinkMessage disc = Command(DISCONNECT);
            disc.disc_submib = c.firstSubMIB;
            EXPECT_EQ(SubagentDisconnected(&disc), 1);
        }
        Registered(port, LINK_FEATURE_NOTIFY, c.thenSubMIB);
        EXPECT_EQ(Send(Notification(then, then), port), 0) << LogCapture::Dump();
    }
    // Another port has a budget of its own.
    const uint16_t other = static_cast<uint16_t>(GetSocketBase() + 3);
    Registered(other, LINK_FEATURE_NOTIFY, 33);
    EXPECT_EQ(Send(Notification(33, 33), other), 1);
}

// The fault guarded: a subagent of subMIB 30 delivered 22.8.0, a value for
// another subagent's object.
TEST_F(NotificationTest, VarbindsUnderTheArcSpeakOnlyForTheSendersSubMIBs) {
    const uint16_t port = 25376;
    Registered(port, LINK_FEATURE_NOTIFY, 30);
    Registered(port, LINK_FEATURE_NOTIFY, 31);
    Registered(25377, LINK_FEATURE_NOTIFY, 22);
    // (varbind's subMIB, handed on)
    const struct {
        uint32_t subMIB;
        int sent;
    } cases[] = {{30, 1}, {31, 1}, {22, 0}, {33, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subMIB);
        EXPECT_EQ(Send(Notification(30, c.subMIB), port), c.sent);
    }
    EXPECT_EQ(
        LogCapture::Count(LOG_ERR,
                          "zubX: notification from " + notifier_ +
                              " dropped (slot 1: OID 1.3.6.1.4.1.749.22.2.0 not under the sender's "
                              "subMIBs)\n"),
        1)
        << LogCapture::Dump();
}
