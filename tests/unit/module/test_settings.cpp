// Settings lookups: defaults, and when the settings library is asked again.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "module/settings.h"
#include "tests/support/scratch_dir.h"

namespace {

// Reads the socket port and interface address through GetSocketBase and GetSocketIfAddress while
// ZUBCONF_FILE points into a scratch directory. Rewriting that file between two rounds of calls
// shows whether a value was kept or looked up again. The kept values live in the process-wide
// g_settings, so each test needs them still unknown when it starts. Addresses are held in network
// byte order, which is what the conversion to dotted text expects.
std::string Dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

TEST(Settings, DefaultsWithoutSettingsFile) {
    ScratchDir dir;
    setenv("ZUBCONF_FILE", dir.Path("missing.conf").c_str(), 1);
    EXPECT_EQ(GetSocketBase(), 25375);
    const uint32_t &address = GetSocketIfAddress();
    // The getter hands out a reference to the kept field itself; a returned copy would have
    // another address.
    EXPECT_EQ(&address, &g_settings.ifAddress);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    // Comparing bytes in memory fixes the network order, 127 first, whatever the byte order of the
    // host.
    EXPECT_EQ(memcmp(&address, loopback, 4), 0);
}

// Each case: the settings file at the first call, then at the second.
struct CacheCase {
    const char *name;
    const char *before;
    const char *after;
    // The two differ only in cases where the address is asked for again.
    const char *firstAddress, *secondAddress;
    uint16_t firstPort, secondPort;
};

void PrintTo(const CacheCase &c, std::ostream *os) { *os << c.name; }

class SettingsCaching : public ::testing::TestWithParam<CacheCase> {};

TEST_P(SettingsCaching, LooksUpUntilKnownThenNeverAgain) {
    const CacheCase &c = GetParam();
    ScratchDir dir;
    setenv("ZUBCONF_FILE", dir.Write("zubconf.conf", c.before).c_str(), 1);
    EXPECT_EQ(GetSocketBase(), c.firstPort);
    EXPECT_EQ(Dotted(GetSocketIfAddress()), c.firstAddress);

    // Same path, new content: the environment stays untouched, so a changed result can only come
    // from another lookup.
    dir.Write("zubconf.conf", c.after);
    EXPECT_EQ(GetSocketBase(), c.secondPort);
    EXPECT_EQ(Dotted(GetSocketIfAddress()), c.secondAddress);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsCaching,
    ::testing::Values(CacheCase{"ValuesAreCached", "zubXSocketBase 4000\nzubXSocketIf 10.1.2.3\n",
                                "zubXSocketBase 5000\nzubXSocketIf 10.9.9.9\n", "10.1.2.3", "10.1.2.3", 4000,
                                4000},
                      CacheCase{"DefaultsAreCached", "", "zubXSocketBase 5000\nzubXSocketIf 10.9.9.9\n",
                                "127.0.0.1", "127.0.0.1", 25375, 25375},
                      // Only the first octet marks the address known: 0.0.0.0 is asked
                      // for again at every call.
                      CacheCase{"ZeroFirstOctetIsAskedAgain", "zubXSocketIf 0.0.0.0\n",
                                "zubXSocketIf 10.9.9.9\n", "0.0.0.0", "10.9.9.9", 25375, 25375},
                      CacheCase{"ZeroFirstOctetOnlyCounts", "zubXSocketIf 0.5.6.7\n",
                                "zubXSocketIf 10.9.9.9\n", "0.5.6.7", "10.9.9.9", 25375, 25375},
                      CacheCase{"LaterOctetsZeroIsKnown", "zubXSocketIf 10.0.0.0\n",
                                "zubXSocketIf 10.9.9.9\n", "10.0.0.0", "10.0.0.0", 25375, 25375}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
