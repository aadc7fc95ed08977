// COLD_START datagrams: their bytes, the 18 ports, once per mapping.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/cold_start.h"
#include "protocol/link_codec.h"
#include "tests/unit/link/link_test_support.h"

namespace {

// Pins the datagram's bytes, then drives the sender on loopback, once with working sockets and
// once with no socket at all. The sender takes no arguments, so both sending tests first set base
// port, address and descriptor in the shared globals. Neither resets the once-per-mapping state,
// so each needs a mapping in which nothing has been announced yet.
TEST(ColdStart, BytesForPort25376) {
    LinkMessage msg = MakeColdStart(25376);
    std::vector<uint8_t> expected(LINK_MESSAGE_SIZE, 0);
    // 0x8A is command 138; the port follows at offset 4, low byte first: 25376 is 0x6320, hence
    // 0x20, 0x63.
    const uint8_t head[] = {0x8A, 0x00, 0x00, 0x00, 0x20, 0x63, 0x00, 0x00};
    std::copy(std::begin(head), std::end(head), expected.begin());
    const auto *bytes = reinterpret_cast<const uint8_t *>(&msg);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof msg), expected);
}

// A link socket at a base port with the 19 ports above it free: listeners on
// base+1..base+18 and one on base+19, which must get nothing.
struct PortRun {
    std::unique_ptr<UdpPeer> link;
    // Index i listens on base + 1 + i, so the last one is the port that must stay silent.
    std::vector<std::unique_ptr<UdpPeer>> listeners;
};

bool BindRun(PortRun &run) {
    for (int attempt = 0; attempt < 50; attempt++) {
        uint16_t base = UdpPeer::FreePort();
        // Keeps base + 19 a valid port: 65516 is the highest base that passes.
        if (base == 0 || base > 65535 - 19) continue;
        run.link = std::make_unique<UdpPeer>(base);
        // Closes the listeners of a failed attempt, which could otherwise occupy ports the next
        // run needs.
        run.listeners.clear();
        bool all = run.link->ok();
        for (int i = 1; all && i <= LINK_SUBAGENT_PORTS + 1; i++) {
            run.listeners.push_back(std::make_unique<UdpPeer>(base + i));
            all = run.listeners.back()->ok();
        }
        if (all) return true;
    }
    return false;
}

TEST(ColdStart, OneToEachOfTheEighteenPortsOncePerProcess) {
    PortRun run;
    ASSERT_TRUE(BindRun(run));
    const int base = run.link->port();
    g_linkMapping.settings.basePort = static_cast<uint16_t>(base);
    g_linkMapping.settings.ifAddress = htonl(INADDR_LOOPBACK);
    g_link.linkSocket.fd = run.link->fd();
    LogCapture::Clear();

    BlindlySendColdStarts();
    for (int i = 1; i <= LINK_SUBAGENT_PORTS; i++) {
        SCOPED_TRACE("port base+" + std::to_string(i));
        auto bytes = run.listeners[i - 1]->Receive(2000);
        ASSERT_TRUE(bytes);
        LinkMessage expected = MakeColdStart(base + i);
        const auto *want = reinterpret_cast<const uint8_t *>(&expected);
        EXPECT_EQ(*bytes, std::vector<uint8_t>(want, want + sizeof expected));
        // Exactly one datagram per port: a second would already be queued.
        EXPECT_FALSE(run.listeners[i - 1]->Receive(0));
    }
    EXPECT_FALSE(run.listeners[LINK_SUBAGENT_PORTS]->Receive(50));
    std::string notice = "zubX: sent ColdStarts on ports " + std::to_string(base + 1) + " to " +
                         std::to_string(base + 18) + "\n";
    ASSERT_EQ(LogCapture::Lines().size(), 1u) << LogCapture::Dump();
    EXPECT_EQ(LogCapture::Count(LOG_NOTICE, notice), 1);

    // A later load in the same mapping announces nothing.
    LogCapture::Clear();
    BlindlySendColdStarts();
    EXPECT_TRUE(LogCapture::Lines().empty());
    for (auto &listener : run.listeners) EXPECT_FALSE(listener->Receive(0));
    // The descriptor belongs to `run`, which closes it on return, so the global must not keep it.
    g_link.linkSocket.fd = -1;
}

TEST(ColdStart, NothingCanBeSentFiveErrorsPerPortThenTheNotice) {
    g_linkMapping.settings.basePort = 25375;
    g_linkMapping.settings.ifAddress = htonl(INADDR_LOOPBACK);
    g_link.linkSocket.fd = -1;
    LogCapture::Clear();
    BlindlySendColdStarts();

    const auto &lines = LogCapture::Lines();
    // 18 ports with five failed tries each give 90 errors, plus the closing notice.
    ASSERT_EQ(lines.size(), 91u) << LogCapture::Dump();
    for (int i = 0; i < 90; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].priority, LOG_ERR);
        EXPECT_EQ(lines[i].text,
                  "zubX: SendCommand failed: command=138, sin_port=" + std::to_string(25376 + i / 5) + "\n");
    }
    EXPECT_EQ(lines[90].priority, LOG_NOTICE);
    EXPECT_EQ(lines[90].text, "zubX: sent ColdStarts on ports 25376 to 25393\n");
    // Failed sends still count as the announcement, so a later load in this mapping does not
    // retry.
    EXPECT_EQ(g_linkMapping.coldStart.sent, 1);
}

}  // namespace
