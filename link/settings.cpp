// Settings lookups for the link socket: the settings library is asked until a
// value is known, then the cached value serves every later call, the loads
// after an unload included. The list of users allowed to register subagents
// is read afresh at every load.
#include "link/settings.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/submib_owners.h"
#include "trace/peer_log.h"
#include "zubconf/zubconf.h"


namespace {

// Room for one passwd record of getpwnam_r; NSS records are far smaller.
constexpr size_t PASSWD_BUFFER_SIZE = 16384;
constexpr const char PEER_USERS_SEPARATORS[] = ", \t";

// A unicast address can be a socket's own; broadcast and multicast cannot.
bool UnicastLinkAddress(uint32_t address) {
    uint32_t host = ntohl(address);
    if (host == INADDR_BROADCAST) return false;
    return (host >> 28) != 0xE;  // 224.0.0.0/4
}

// A decimal uid: digits only, leading zeros allowed, below (uid_t)-1, which
// is no uid. `digits` tells whether the text was digits only at all, so that
// such a text is never looked up as a name.
bool ParseUid(const char *text, uid_t *uid, bool *digits) {
    *digits = text[0] != '\0' && strspn(text, "0123456789") == strlen(text);
    if (!*digits) return false;
    unsigned long long n = 0;
    for (const char *c = text; *c != '\0'; c++) {
        n = n * 10 + static_cast<unsigned long long>(*c - '0');
        if (n >= static_cast<uid_t>(-1)) return false;
    }
    *uid = static_cast<uid_t>(n);
    return true;
}

// What a refused settings file leaves: the default, byte by byte as in a
// socket address. Returned by reference like the cached value.
const uint32_t REFUSED_SETTINGS_IF = htonl(INADDR_LOOPBACK);
static_assert(DEFAULT_SOCKET_IF[0] == 127 && DEFAULT_SOCKET_IF[1] == 0 && DEFAULT_SOCKET_IF[2] == 0 &&
                  DEFAULT_SOCKET_IF[3] == 1,
              "the refused file's address is the default");

bool IsBareNumber(const char *item) { return item[0] != '\0' && strspn(item, "0123456789") == strlen(item); }

bool LookUpUser(const char *name, uid_t *uid) {
    char buffer[PASSWD_BUFFER_SIZE];
    passwd record;
    passwd *found = nullptr;
    if (getpwnam_r(name, &record, buffer, sizeof buffer, &found) != 0 || found == nullptr) return false;
    *uid = found->pw_uid;
    return true;
}

}  // namespace

uint16_t GetSocketBase() {
    if (g_linkMapping.settings.basePort != 0) return g_linkMapping.settings.basePort;
    // Not cached: the next load judges the file again.
    if (g_link.settingsRefused) return LINK_DEFAULT_BASE_PORT;
    uint16_t port = 0;
    if (zubconf_get_ushort(SETTING_SOCKET_BASE, &port) == 0) {
        port = LINK_DEFAULT_BASE_PORT;
    } else if (port > SOCKET_BASE_MAX) {
        // Cached below, so this is said once per mapping of the module: in
        // snmpd, which unmaps it at every unload, once per load.
        snmp_log(
            LOG_NOTICE,
            "zubX: zubXSocketBase %u refused: the subagent ports up to base+%d would pass 65535; using %u\n",
            static_cast<unsigned>(port), LINK_SUBAGENT_PORTS, static_cast<unsigned>(LINK_DEFAULT_BASE_PORT));
        port = LINK_DEFAULT_BASE_PORT;
    }
    // A stored 0 is handed back as it is and counts as not known: the next
    // call asks again.
    g_linkMapping.settings.basePort = port;
    return g_linkMapping.settings.basePort;
}

const uint32_t &GetSocketIfAddress() {
    // Known once looked up, whatever the value: 0.0.0.0 used to count as
    // unknown and cost a read of the settings file per datagram sent.
    if (g_linkMapping.settings.ifKnown) return g_linkMapping.settings.ifAddress;
    if (g_link.settingsRefused) return REFUSED_SETTINGS_IF;

    zubconf_netif work;
    memset(work.reserved, 0, sizeof work.reserved);
    memcpy(work.address, DEFAULT_SOCKET_IF, sizeof work.address);
    uint32_t address = 0;
    if (zubconf_get_netif(SETTING_SOCKET_IF, &work, &address) == 0)
        memcpy(&address, work.address, sizeof address);
    if (!UnicastLinkAddress(address)) {
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &address, text, sizeof text);
        snmp_log(LOG_NOTICE, "zubX: zubXSocketIf %s refused: not a unicast address; using 127.0.0.1\n", text);
        memcpy(&address, DEFAULT_SOCKET_IF, sizeof address);
    }
    g_linkMapping.settings.ifAddress = address;
    g_linkMapping.settings.ifKnown = 1;
    return g_linkMapping.settings.ifAddress;
}

void ScanPeerUsers(const char *value, PeerItemObserver observer, void *context) {
    char text[PEER_USERS_TEXT_SIZE];
    snprintf(text, sizeof text, "%s", value);
    bool listSeen = false;
    char *save = nullptr;
    for (char *word = strtok_r(text, PEER_USERS_SEPARATORS, &save); word != nullptr;
         word = strtok_r(nullptr, PEER_USERS_SEPARATORS, &save)) {
        PeerItemResult result;
        memset(&result, 0, sizeof result);
        result.text = word;
        PeerUserItem item;
        bool digits = false;
        if (strcmp(word, PEER_USERS_ANY) == 0) {
            result.verdict = PEER_ITEM_ANY;
        } else if (listSeen && IsBareNumber(word)) {
            // Refused rather than guessed at: taken as a uid it would hand
            // that user every subMIB, which its writer hardly meant.
            result.verdict = PEER_ITEM_MALFORMED;
            snprintf(result.why, sizeof result.why,
                     "a bare number after a subMIB list reads as one more subMIB; give a uid before the "
                     "first item with a list, or the user by name");
        } else if (!ParsePeerUserItem(word, &item, result.why, sizeof result.why)) {
            result.verdict = PEER_ITEM_MALFORMED;
        } else if (ParseUid(item.user, &result.uid, &digits)) {
            result.verdict = PEER_ITEM_USER;
        } else if (digits) {
            result.verdict = PEER_ITEM_NO_UID;
        } else if (LookUpUser(item.user, &result.uid)) {
            result.verdict = PEER_ITEM_USER;
        } else {
            result.verdict = PEER_ITEM_NO_USER;
        }
        if (result.verdict == PEER_ITEM_USER) result.submibs = item.submibs;
        if (strchr(word, ':') != nullptr) listSeen = true;
        observer(context, &result);
    }
}

namespace {

struct PeerUsersRead {
    bool full;
};

void TakePeerItem(void *context, const PeerItemResult *item) {
    auto *read = static_cast<PeerUsersRead *>(context);
    if (item->verdict == PEER_ITEM_ANY) {
        g_link.peerUsers.any = 1;
        return;
    }
    // The settings file is the administrator's, but the word is still
    // printed escaped: nothing but a whole line may end a log line.
    char shown[PEER_USERS_TEXT_SIZE * 4];
    EscapePeerText(shown, sizeof shown, item->text, PEER_USERS_TEXT_SIZE);
    switch (item->verdict) {
    case PEER_ITEM_MALFORMED: {
        // A malformed item gives nothing, not even "any subMIB": the user it
        // meant to limit must not get more than the administrator wrote.
        char whyShown[PEER_ITEM_WHY_SIZE * 4];
        EscapePeerText(whyShown, sizeof whyShown, item->why, sizeof item->why);
        snmp_log(LOG_WARNING, "zubX: zubXPeerUsers: \"%s\" is malformed: %s; ignored\n", shown, whyShown);
        return;
    }
    case PEER_ITEM_NO_USER:
    case PEER_ITEM_NO_UID:
        snmp_log(LOG_NOTICE, "zubX: zubXPeerUsers: \"%s\" is no user; ignored\n", shown);
        return;
    default:
        break;
    }
    if (g_link.peerUsers.count < PEER_USERS_MAX) {
        g_link.peerUsers.uids[g_link.peerUsers.count] = item->uid;
        g_link.peerUsers.submibs[g_link.peerUsers.count] = item->submibs;
        g_link.peerUsers.count++;
    } else if (!read->full) {
        // Said once; the scan goes on, since "any" may still follow.
        snmp_log(LOG_NOTICE, "zubX: zubXPeerUsers: more than %d users; \"%s\" and the rest are ignored\n",
                 PEER_USERS_MAX, shown);
        read->full = true;
    }
}

}  // namespace

void ReadPeerUsers() {
    memset(&g_link.peerUsers, 0, sizeof g_link.peerUsers);
    char text[PEER_USERS_TEXT_SIZE];
    if (g_link.settingsRefused || zubconf_get_string(SETTING_PEER_USERS, text, sizeof text) == 0) return;
    PeerUsersRead read = {false};
    ScanPeerUsers(text, TakePeerItem, &read);
}

int PeerUserAllowed(uid_t uid) {
    if (g_link.peerUsers.any || uid == 0 || uid == geteuid()) return 1;
    for (int i = 0; i < g_link.peerUsers.count; i++)
        if (g_link.peerUsers.uids[i] == uid) return 1;
    return 0;
}
