// The link settings (base port, interface address), looked up through the
// settings library until known, then cached for the life of the process; and
// the users whose sockets may register subagents, read at every load.
#pragma once

#include <sys/types.h>

#include <cstdint>

constexpr uint16_t DEFAULT_SOCKET_BASE = 25375;
constexpr const char SETTING_SOCKET_BASE[] = "zubXSocketBase";
constexpr const char SETTING_SOCKET_IF[] = "zubXSocketIf";
constexpr const char SETTING_PEER_USERS[] = "zubXPeerUsers";
// Preset into the settings library's work record: 127.0.0.1, byte by byte.
constexpr uint8_t DEFAULT_SOCKET_IF[4] = {127, 0, 0, 1};
// Subagents listen on base port + 1 to base port + 18, so a base port above
// 65535 - 18 would put some of them past the last port.
constexpr int SUBAGENT_PORT_COUNT = 18;
constexpr uint16_t SOCKET_BASE_MAX = 65535 - SUBAGENT_PORT_COUNT;

// Module-wide because GetSocketIfAddress is called for every datagram sent and
// the settings library must not be consulted once a value is known.
struct SettingsCache {
    uint16_t basePort;   // host byte order; 0: not yet known
    uint32_t ifAddress;  // network byte order; meaningful once ifKnown is set
    int ifKnown;         // 1 once looked up: 0.0.0.0 is a value like any other
};
extern SettingsCache g_settings;

// Base port in host byte order; 25375 when the setting has no value or one
// that leaves no room for the subagent ports.
uint16_t GetSocketBase();
// Interface address in network byte order, to be copied unchanged into socket
// addresses; 127.0.0.1 when the setting has no value or names a broadcast or
// multicast address, which no socket can be bound to as its own.
const uint32_t &GetSocketIfAddress();

// Users listed in zubXPeerUsers besides root and snmpd's own effective user.
constexpr int PEER_USERS_MAX = 32;
// Longest zubXPeerUsers value taken; the settings file's lines are shorter.
constexpr int PEER_USERS_TEXT_SIZE = 256;
constexpr const char PEER_USERS_ANY[] = "any";

// Module-wide because the dispatch consults it for every REGISTER and
// DISCONNECT, and the host agent gives the socket callback no context.
// Read once per load, so a SIGHUP takes a changed list in.
struct PeerUsers {
    int any;    // 1: "any" was listed; senders are not checked at all
    int count;  // uids in use
    uid_t uids[PEER_USERS_MAX];
};
extern PeerUsers g_peerUsers;

// Reads zubXPeerUsers: user names or numeric uids separated by commas and/or
// blanks, or "any". Logs one notice per name that is no user, and the rest
// still apply. Absent: nobody beyond root and snmpd's effective user.
void ReadPeerUsers();
// 1 when a socket owned by `uid` may register or withdraw subagents: root,
// snmpd's effective uid at the time of the call (snmpd may drop privileges
// after the load), or a listed user.
int PeerUserAllowed(uid_t uid);
