// The two link settings (base port, interface address), looked up through the
// settings library until known, then cached for the life of the process.
#pragma once

#include <cstdint>

constexpr uint16_t DEFAULT_SOCKET_BASE = 25375;
constexpr const char SETTING_SOCKET_BASE[] = "zubXSocketBase";
constexpr const char SETTING_SOCKET_IF[] = "zubXSocketIf";
// Preset into the settings library's work record: 127.0.0.1, byte by byte.
constexpr uint8_t DEFAULT_SOCKET_IF[4] = {127, 0, 0, 1};

// Module-wide because GetSocketIfAddress is called for every datagram sent and
// the settings library must not be consulted once a value is known.
struct SettingsCache {
    uint16_t basePort;   // host byte order; 0: not yet known
    uint32_t ifAddress;  // network byte order; not known while its first octet is 0
};
extern SettingsCache g_settings;

// Base port in host byte order; 25375 when the setting has no value.
uint16_t GetSocketBase();
// Interface address in network byte order, to be copied unchanged into socket
// addresses; 127.0.0.1 when the setting has no value.
const uint32_t &GetSocketIfAddress();
