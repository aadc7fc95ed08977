// The two link settings (base port, interface address), looked up through the
// settings library until known, then cached for the life of the process.
#pragma once

#include <cstdint>

constexpr uint16_t DEFAULT_SOCKET_BASE = 25375;

// Module-wide because GetSocketIfAddress is called for every datagram sent and
// the settings library must not be consulted once a value is known.
struct SettingsCache {
    uint16_t basePort;   // host byte order; 0: not yet known
    uint32_t ifAddress;  // network byte order; not known while its first octet is 0
};
extern SettingsCache g_settings;

uint16_t GetSocketBase();
const uint32_t &GetSocketIfAddress();
