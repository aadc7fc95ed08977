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
#include "link/holdoff.h"
#include "link/lookup_limit.h"
#include "link/peer_owner.h"
#include "link/subagent_socket.h"
#include "link/subagent_table.h"
#include "trace/peer_log.h"
#include "link/settings.h"

static_assert(COLD_START_PORTS == SUBAGENT_PORT_COUNT, "cold starts go to exactly the subagent ports");

namespace {

// What the sender check found.
enum class Sender {
    UNCHECKED,  // sender unknown to the caller, or zubXPeerUsers is "any"
    KNOWN,      // the uid of its socket's owner
    GONE,       // no socket holds its address and port any more
    UNTOLD,     // the socket diagnostics and /proc cannot tell
    LIMITED,    // its lookups are spent for now: nothing was looked up
};

// The sender's socket as the lookup found it, noted for the entry a REGISTER makes.
struct SenderSocket {
    LinkOwnerResult found = LINK_OWNER_UNREADABLE;
    LinkSocketOwner owner{};
};

Sender CheckSender(const sockaddr_in *from, uid_t *uid, SenderSocket *socket) {
    if (from == nullptr) return Sender::UNCHECKED;
    // Counted before anything is looked up: any local process can send these
    // as fast as the socket takes them.
    if (TakeLookup(from, LinkClockMs()) != LOOKUP_GRANTED) return Sender::LIMITED;
    socket->found = PeerSocketOwner(from, &socket->owner);
    if (g_load.peerUsers.any) return Sender::UNCHECKED;
    switch (socket->found) {
        case LINK_OWNER_FOUND:
            *uid = socket->owner.uid;
            return Sender::KNOWN;
        case LINK_OWNER_NONE:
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
    LinkSocketOwner ignored;
    return PortSocketOwner(port, &ignored) == LINK_OWNER_NONE;
}

// The line for a REGISTER or DISCONNECT whose sender's lookups are spent.
void LogLimited(const char *what, int32_t subMIB, const sockaddr_in *from) {
    char text[INET_ADDRSTRLEN];
    PeerLog(PEER_LOG_LOOKUP_LIMIT, LOG_NOTICE,
            "zubX: %s for subMIB %d from %s:%d dropped: too many REGISTER and DISCONNECT datagrams to look "
            "their senders up\n",
            what, subMIB, AddressText(from, text), ntohs(from->sin_port));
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
        PeerLog(PEER_LOG_REFUSED, LOG_NOTICE,
                "zubX: REGISTER for subMIB %d refused: port %d is not a subagent port (%d to %d)\n",
                msg->reg_submib, msg->reg_port, base + 1, base + SUBAGENT_PORT_COUNT);
        return 0;
    }
    uid_t uid = SUBAGENT_OWNER_UNKNOWN;
    SenderSocket socket;
    switch (CheckSender(from, &uid, &socket)) {
        case Sender::UNCHECKED:
            if (!AddSubagent(msg)) return 0;
            if (from) NoteRegisteringSocket(msg, from, socket.found, &socket.owner);
            return 1;
        case Sender::KNOWN:
            if (!PeerUserAllowed(uid)) {
                PeerLog(PEER_LOG_REFUSED, LOG_NOTICE,
                        "zubX: REGISTER for subMIB %d from uid %u refused; add the user to zubXPeerUsers to "
                        "allow it\n",
                        msg->reg_submib, static_cast<unsigned>(uid));
                return 0;
            }
            if (!AddSubagent(msg, uid)) return 0;
            NoteRegisteringSocket(msg, from, socket.found, &socket.owner);
            return 1;
        case Sender::LIMITED:
            LogLimited("REGISTER", msg->reg_submib, from);
            return 0;
        case Sender::GONE:
        case Sender::UNTOLD:
            break;
    }
    char text[INET_ADDRSTRLEN];
    PeerLog(PEER_LOG_REFUSED, LOG_NOTICE,
            "zubX: REGISTER for subMIB %d from %s:%d refused: the sending socket's owner cannot be found\n",
            msg->reg_submib, AddressText(from, text), ntohs(from->sin_port));
    return 0;
}

int AdmitDisconnect(const LinkMessage *msg, const sockaddr_in *from) {
    uid_t uid = SUBAGENT_OWNER_UNKNOWN;
    SenderSocket socket;
    switch (CheckSender(from, &uid, &socket)) {
        case Sender::UNCHECKED:
            return SubagentDisconnected(msg);
        case Sender::LIMITED:
            LogLimited("DISCONNECT", msg->disc_submib, from);
            return 0;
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
