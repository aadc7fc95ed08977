// The checks a REGISTER or DISCONNECT passes before the subagent table acts
// on it: the port it names, and the user whose socket sent it.
#include "link/peer_admission.h"

#include "link/subagent_address.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "common/monotonic_clock.h"
#include "link/holdoff.h"
#include "link/lookup_limit.h"
#include "link/peer_owner.h"
#include "link/register_ack.h"
#include "link/settings.h"
#include "link/subagent_socket.h"
#include "link/subagent_table.h"
#include "link/submib_owners.h"
#include "trace/peer_log.h"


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

// The subagent port slot (0 to 17) of a sender that sends from a subagent
// port at the address REQUESTs go to and, for a REGISTER, names that same
// port (`namedPort`; 0 for a DISCONNECT, which names none); -1 for any other
// sender. Only what the datagram itself shows: the lookup comes after.
int OwnPortSlot(const sockaddr_in *from, int32_t namedPort) {
    int32_t port = ntohs(from->sin_port);
    if (!SubagentPortAllowed(port) || (namedPort != 0 && namedPort != port)) return -1;
    sockaddr_in to = SubagentAddress(port);
    // Datagrams to 0.0.0.0 travel on the loopback address.
    if (to.sin_addr.s_addr == htonl(INADDR_ANY)) to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (from->sin_addr.s_addr != to.sin_addr.s_addr) return -1;
    return port - (GetSocketBase() + 1);
}

Sender CheckSender(const sockaddr_in *from, int32_t namedPort, uid_t *uid, SenderSocket *socket) {
    if (from == nullptr) return Sender::UNCHECKED;
    // Counted before anything is looked up: any local process can send these
    // as fast as the socket takes them. A subagent's own port has a bucket
    // that no flood from elsewhere spends (link/lookup_limit.h says why).
    int slot = OwnPortSlot(from, namedPort);
    LookupGrant grant = slot >= 0 ? TakePortLookup(slot, MonotonicMs()) : TakeLookup(from, MonotonicMs());
    if (grant != LOOKUP_GRANTED) return Sender::LIMITED;
    socket->found = PeerSocketOwner(from, &socket->owner);
    if (g_link.peerUsers.any) return Sender::UNCHECKED;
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

// A decision not taken: the sender's lookups are spent, nothing was looked
// up, and nothing is acknowledged (a flood gets no answers).
constexpr int32_t REGISTER_UNDECIDED = -1;

// What an accepted REGISTER of `owner` gets from the table: NONE, with the
// registering socket noted, or TABLE_FULL when it could not take the entry
// (logged there): the table is full, or the user has its share of it.
int32_t Added(int taken, uid_t owner, const LinkMessage *msg, const sockaddr_in *from, const SenderSocket &socket,
              char *why, size_t size) {
    if (!taken) {
        if (SubagentShareSpent(owner))
            snprintf(why, size, "uid %u has its share of the subagent table (%d entries)",
                     static_cast<unsigned>(owner), SUBAGENT_USER_SHARE);
        else
            snprintf(why, size, "the subagent table is full");
        return LINK_ACK_REASON_TABLE_FULL;
    }
    if (from) NoteRegisteringSocket(msg, from, socket.found, &socket.owner);
    snprintf(why, size, "subMIB %d will be sent on port %d", msg->reg_submib, msg->reg_port);
    return LINK_ACK_REASON_NONE;
}

// The subMIB rules for a REGISTER from `uid`, an allowed user.
int32_t AdmitOwner(const LinkMessage *msg, uid_t uid, const sockaddr_in *from, const SenderSocket &socket,
                   char *why, size_t size) {
    const SubagentEntry *holder = nullptr;
    switch (DecideRegisterOwnership(uid, msg->reg_submib, g_link.subagents.first, &holder)) {
        case OWNERSHIP_ACCEPTED:
            return Added(AddSubagent(msg, uid), uid, msg, from, socket, why, size);
        case OWNERSHIP_SUBMIB_NOT_LISTED:
            PeerLog(PEER_LOG_REFUSED, LOG_WARNING,
                    "zubX: REGISTER of %s from uid %u refused: zubXPeerUsers does not give the user "
                    "this subMIB\n",
                    LabelRegisteringSubagent(msg).text, static_cast<unsigned>(uid));
            snprintf(why, size, "zubXPeerUsers does not give uid %u subMIB %d", static_cast<unsigned>(uid),
                     msg->reg_submib);
            return LINK_ACK_REASON_SUBMIB;
        case OWNERSHIP_HELD_BY_PRIVILEGED:
            PeerLog(PEER_LOG_REFUSED, LOG_WARNING,
                    "zubX: REGISTER of %s from uid %u refused: held by %s of uid %u\n",
                    LabelRegisteringSubagent(msg).text, static_cast<unsigned>(uid),
                    LabelSubagent(holder).text, static_cast<unsigned>(holder->owner));
            snprintf(why, size, "subMIB %d is held by the subagent of uid %u on port %d", msg->reg_submib,
                     static_cast<unsigned>(holder->owner), holder->port);
            return LINK_ACK_REASON_HELD;
    }
    return LINK_ACK_REASON_HELD;
}

// The table's decision on a REGISTER, as an acknowledgement reason, with
// the outcome in words in `why`. Each refusal is logged here.
int32_t DecideRegister(const LinkMessage *msg, const sockaddr_in *from, char *why, size_t size) {
    // Checked first and whoever sends: snmpd is root and would send its
    // REQUESTs, with bytes a manager chooses, to whatever port is named.
    if (!SubagentPortAllowed(msg->reg_port)) {
        int base = GetSocketBase();
        PeerLog(PEER_LOG_REFUSED, LOG_WARNING,
                "zubX: REGISTER of %s refused: port %d is not a subagent port (%d to %d)\n",
                LabelRegisteringSubagent(msg).text, msg->reg_port, base + 1, base + LINK_SUBAGENT_PORTS);
        snprintf(why, size, "port %d is not a subagent port (%d to %d)", msg->reg_port, base + 1,
                 base + LINK_SUBAGENT_PORTS);
        return LINK_ACK_REASON_PORT;
    }
    uid_t uid = SUBAGENT_OWNER_UNKNOWN;
    SenderSocket socket;
    switch (CheckSender(from, msg->reg_port, &uid, &socket)) {
        case Sender::UNCHECKED:
            return Added(AddSubagent(msg), SUBAGENT_OWNER_UNKNOWN, msg, from, socket, why, size);
        case Sender::KNOWN:
            if (!PeerUserAllowed(uid)) {
                PeerLog(PEER_LOG_REFUSED, LOG_WARNING,
                        "zubX: REGISTER of %s from uid %u refused; add the user to zubXPeerUsers to "
                        "allow it\n",
                        LabelRegisteringSubagent(msg).text, static_cast<unsigned>(uid));
                snprintf(why, size, "uid %u is not in zubXPeerUsers", static_cast<unsigned>(uid));
                return LINK_ACK_REASON_USER;
            }
            return AdmitOwner(msg, uid, from, socket, why, size);
        case Sender::LIMITED:
            LogLimited("REGISTER", msg->reg_submib, from);
            return REGISTER_UNDECIDED;
        case Sender::GONE:
        case Sender::UNTOLD:
            break;
    }
    char text[INET_ADDRSTRLEN];
    PeerLog(PEER_LOG_REFUSED, LOG_WARNING,
            "zubX: REGISTER of %s from %s:%d refused: the sending socket's owner cannot be found\n",
            LabelRegisteringSubagent(msg).text, AddressText(from, text), ntohs(from->sin_port));
    snprintf(why, size, "the sending socket's owner cannot be found");
    return LINK_ACK_REASON_OWNER_UNKNOWN;
}

}  // namespace

int SubagentPortAllowed(int32_t port) {
    int64_t base = GetSocketBase();
    return port >= base + 1 && port <= base + LINK_SUBAGENT_PORTS;
}

int AdmitRegister(const LinkMessage *msg, const sockaddr_in *from) {
    char why[LINK_ACK_TEXT_SIZE];
    int32_t reason = DecideRegister(msg, from, why, sizeof why);
    if (reason == REGISTER_UNDECIDED) return 0;
    // The port is refused before any lookup, so nothing else bounds how many
    // acknowledgements a flood of such REGISTERs would get back.
    if (reason == LINK_ACK_REASON_PORT && (msg->reg_features & LINK_FEATURE_REGISTER_ACK) &&
        !TakeRefusalAck(MonotonicMs()))
        return 0;
    AcknowledgeRegister(msg, from, reason, why);
    return reason == LINK_ACK_REASON_NONE;
}

int AdmitDisconnect(const LinkMessage *msg, const sockaddr_in *from) {
    uid_t uid = SUBAGENT_OWNER_UNKNOWN;
    SenderSocket socket;
    switch (CheckSender(from, 0, &uid, &socket)) {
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
