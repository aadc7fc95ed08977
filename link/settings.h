// The link settings (base port, interface address), looked up through the
// settings library until known, then cached for the life of the mapping (in
// snmpd, which unmaps the module at every unload: read afresh each load); and
// the users whose sockets may register subagents, read at every load.
#pragma once

#include "link/link_state.h"
#include "link/submib_owners.h"

#include <sys/types.h>

#include <cstdint>

constexpr const char SETTING_SOCKET_BASE[] = "zubXSocketBase";
constexpr const char SETTING_SOCKET_IF[] = "zubXSocketIf";
constexpr const char SETTING_PEER_USERS[] = "zubXPeerUsers";
// Preset into the settings library's work record: 127.0.0.1, byte by byte.
constexpr uint8_t DEFAULT_SOCKET_IF[4] = {127, 0, 0, 1};
// Subagents listen on base port + 1 to base port + 18, so a base port above
// 65535 - 18 would put some of them past the last port.
constexpr uint16_t SOCKET_BASE_MAX = 65535 - LINK_SUBAGENT_PORTS;

// Base port in host byte order; 25375 when the setting has no value or one
// that leaves no room for the subagent ports.
uint16_t GetSocketBase();
// Interface address in network byte order, to be copied unchanged into socket
// addresses; 127.0.0.1 when the setting has no value or names a broadcast or
// multicast address, which no socket can be bound to as its own.
const uint32_t &GetSocketIfAddress();

// Longest zubXPeerUsers value taken; the settings file's lines are shorter.
constexpr int PEER_USERS_TEXT_SIZE = 256;
constexpr const char PEER_USERS_ANY[] = "any";

// What one zubXPeerUsers item gives, as the module and zubx-lint both judge
// it (ScanPeerUsers): one parser, so the lint cannot pass an item the module
// ignores.
enum PeerItemVerdict : int {
    PEER_ITEM_ANY,        // "any"
    PEER_ITEM_USER,       // a user, by uid or name: `uid` and `submibs` hold
    PEER_ITEM_NO_USER,    // a name this host's user database lacks
    PEER_ITEM_NO_UID,     // digits only, but above the highest uid
    PEER_ITEM_MALFORMED,  // `why` says what is wrong
};
struct PeerItemResult {
    const char *text;  // the item as written
    PeerItemVerdict verdict;
    uid_t uid;
    PeerSubMIBs submibs;
    char why[PEER_ITEM_WHY_SIZE];
};
using PeerItemObserver = void (*)(void *context, const PeerItemResult *item);
// Splits `value` into items at commas and blanks and hands each, judged, to
// `observer`, in order. A bare number after an item with a subMIB list is
// malformed: "zubx:30,31" and "zubx:30 33" far likelier mean one more
// subMIB than uid 31 or 33 with every subMIB.
void ScanPeerUsers(const char *value, PeerItemObserver observer, void *context);

// Reads zubXPeerUsers: items separated by commas and/or blanks, each a user
// name or numeric uid with an optional list of the subMIBs it may register
// (`USER[:N[-M]]...`, link/submib_owners.h), or "any". Logs one notice per
// name that is no user and one warning per malformed item, which gives
// nothing; the rest still apply. Absent: nobody beyond root and snmpd's
// effective user.
void ReadPeerUsers();
// 1 when a socket owned by `uid` may register or withdraw subagents: root,
// snmpd's effective uid at the time of the call (snmpd may drop privileges
// after the load), or a listed user, whatever subMIBs its items list.
int PeerUserAllowed(uid_t uid);
