// The checks a REGISTER or DISCONNECT passes before the subagent table acts
// on it: the port it names, and the user whose socket sent it.
#include "link/peer_admission.h"

#include "link/exchange.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "link/cold_start.h"
#include "link/peer_owner.h"
#include "link/settings.h"
#include "link/subagent_table.h"
#include "link/submib_owners.h"
#include "trace/peer_log.h"

static_assert(COLD_START_PORTS == SUBAGENT_PORT_COUNT, "cold starts go to exactly the subagent ports");

namespace {

// What the sender check found.
enum class Sender {
    UNCHECKED,  // sender unknown to the caller, or zubXPeerUsers is "any"
    KNOWN,      // the uid of its socket's owner
    GONE,       // no socket holds its address and port any more
    UNTOLD,     // sockets of two users share it, or the sources cannot be read
};

Sender CheckSender(const sockaddr_in *from, uid_t *uid) {
    if (from == nullptr || g_load.peerUsers.any) return Sender::UNCHECKED;
    switch (PeerOwnerUid(from, uid)) {
        case PEER_OWNER_FOUND:
            return Sender::KNOWN;
        case PEER_OWNER_NONE:
            return Sender::GONE;
        default:
            return Sender::UNTOLD;
    }
}

// "a.b.c.d" of the sender, for the refusal lines.
const char *AddressText(const sockaddr_in *from, char (&text)[INET_ADDRSTRLEN]) {
    if (inet_ntop(AF_INET, &from->sin_addr, text, sizeof text) == nullptr) snprintf(text, sizeof text, "?");
    return text;
}

// 1 when no socket holds `port` where REQUESTs to it go: the entry that
// names it serves nobody.
int PortUnheld(int32_t port) {
    sockaddr_in to = SubagentAddress(port);
    // Datagrams to 0.0.0.0 are delivered on the loopback address.
    if (to.sin_addr.s_addr == htonl(INADDR_ANY)) to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uid_t ignored;
    return PeerOwnerUid(&to, &ignored) == PEER_OWNER_NONE;
}

// The subMIB rules for a REGISTER from `uid`, an allowed user.
int AdmitOwner(const LinkMessage *msg, uid_t uid) {
    const SubagentEntry *holder = nullptr;
    switch (DecideRegisterOwnership(uid, msg->reg_submib, g_load.subagents.first, &holder)) {
        case OWNERSHIP_ACCEPTED:
            return AddSubagent(msg, uid);
        case OWNERSHIP_SUBMIB_NOT_LISTED:
            PeerLog(PEER_LOG_REFUSED, LOG_WARNING,
                    "zubX: REGISTER for subMIB %d from uid %u refused: zubXPeerUsers does not give the user "
                    "this subMIB\n",
                    msg->reg_submib, static_cast<unsigned>(uid));
            return 0;
        case OWNERSHIP_HELD_BY_PRIVILEGED:
            PeerLog(PEER_LOG_REFUSED, LOG_WARNING,
                    "zubX: REGISTER for subMIB %d from uid %u refused: held by the subagent of uid %u on "
                    "port %d\n",
                    msg->reg_submib, static_cast<unsigned>(uid), static_cast<unsigned>(holder->owner),
                    holder->port);
            return 0;
    }
    return 0;
}

}  // namespace

int SubagentPortAllowed(int32_t port) {
    int64_t base = GetSocketBase();
    return port >= base + 1 && port <= base + SUBAGENT_PORT_COUNT;
}

int AdmitRegister(const LinkMessage *msg, const sockaddr_in *from) {
    // Checked first and whoever sends: snmpd is root and would send its
    // REQUESTs, with bytes a manager chooses, to whatever port is named.
    if (!SubagentPortAllowed(msg->reg_port)) {
        int base = GetSocketBase();
        PeerLog(PEER_LOG_REFUSED, LOG_WARNING,
                "zubX: REGISTER for subMIB %d refused: port %d is not a subagent port (%d to %d)\n",
                msg->reg_submib, msg->reg_port, base + 1, base + SUBAGENT_PORT_COUNT);
        return 0;
    }
    uid_t uid = SUBAGENT_OWNER_UNKNOWN;
    switch (CheckSender(from, &uid)) {
        case Sender::UNCHECKED:
            return AddSubagent(msg);
        case Sender::KNOWN:
            if (!PeerUserAllowed(uid)) {
                PeerLog(PEER_LOG_REFUSED, LOG_WARNING,
                        "zubX: REGISTER for subMIB %d from uid %u refused; add the user to zubXPeerUsers to "
                        "allow it\n",
                        msg->reg_submib, static_cast<unsigned>(uid));
                return 0;
            }
            return AdmitOwner(msg, uid);
        case Sender::GONE:
        case Sender::UNTOLD:
            break;
    }
    char text[INET_ADDRSTRLEN];
    PeerLog(PEER_LOG_REFUSED, LOG_WARNING,
            "zubX: REGISTER for subMIB %d from %s:%d refused: the sending socket's owner cannot be found\n",
            msg->reg_submib, AddressText(from, text), ntohs(from->sin_port));
    return 0;
}

int AdmitDisconnect(const LinkMessage *msg, const sockaddr_in *from) {
    uid_t uid = SUBAGENT_OWNER_UNKNOWN;
    switch (CheckSender(from, &uid)) {
        case Sender::UNCHECKED:
            return SubagentDisconnected(msg);
        case Sender::KNOWN:
            if (!PeerUserAllowed(uid)) {
                PeerLog(PEER_LOG_REFUSED, LOG_NOTICE,
                        "zubX: DISCONNECT for subMIB %d from uid %u refused; add the user to zubXPeerUsers "
                        "to allow it\n",
                        msg->disc_submib, static_cast<unsigned>(uid));
                return 0;
            }
            return SubagentDisconnected(msg, uid);
        case Sender::GONE: {
            // A subagent sends its DISCONNECT from its own port and closes the
            // socket right after, often before snmpd reads the datagram. When the
            // entry withdrawn names that port and nobody holds the port where
            // REQUESTs go, the entry serves nobody: removing it takes nothing
            // from anyone, and leaving it would let whoever binds the port next
            // receive the subMIB's requests.
            const SubagentEntry *oldest = FindSubagent(msg->disc_submib);
            if (oldest && oldest->port == ntohs(from->sin_port) && PortUnheld(oldest->port))
                return SubagentDisconnected(msg);
            break;
        }
        case Sender::UNTOLD:
            break;
    }
    char text[INET_ADDRSTRLEN];
    PeerLog(PEER_LOG_REFUSED, LOG_NOTICE,
            "zubX: DISCONNECT for subMIB %d from %s:%d refused: the sending socket's owner cannot be found\n",
            msg->disc_submib, AddressText(from, text), ntohs(from->sin_port));
    return 0;
}
