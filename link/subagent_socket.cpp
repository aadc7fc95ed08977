// The registered-socket checks of a subagent port, and what a refused port
// means for the entries on it.
#include "link/subagent_socket.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <arpa/inet.h>

#include "link/subagent_address.h"
#include "link/peer_owner.h"
#include "link/subagent_table.h"
#include "trace/peer_log.h"

namespace {

bool OnPort(const SubagentEntry *entry, int32_t port) {
    return static_cast<uint16_t>(entry->port) == static_cast<uint16_t>(port);
}

// Why an entry on the port no longer has its socket there, or null.
const char *GoneReason(const SubagentEntry *entry, LinkOwnerResult found, const LinkSocketOwner *owner,
                       int unnotedToo) {
    if (found == LINK_OWNER_UNREADABLE) return nullptr;
    if (found == LINK_OWNER_NONE)
        return entry->socketNoted || unnotedToo ? "nothing receives there" : nullptr;
    if (!entry->socketNoted) return nullptr;
    // Noted as "nothing received there": whoever holds it now did not register.
    if (entry->inode == 0 || owner->inode != entry->inode) return "another socket holds the port";
    return nullptr;
}

// File-static: only this file removes entries as gone. Never reset; only
// its changes are compared.
uint32_t s_goneRemovals = 0;

bool AnyNoted(int32_t port) {
    for (const SubagentEntry *entry = g_link.subagents.first; entry; entry = entry->next)
        if (OnPort(entry, port) && entry->socketNoted) return true;
    return false;
}

}  // namespace

void NoteSubagentSocket(int32_t subMIB, int32_t port, LinkOwnerResult found, const LinkSocketOwner *owner) {
    for (SubagentEntry *entry = g_link.subagents.first; entry; entry = entry->next) {
        if (entry->subMIB != subMIB || entry->port != port) continue;
        entry->socketNoted = found != LINK_OWNER_UNREADABLE;
        entry->inode = found == LINK_OWNER_FOUND ? owner->inode : 0;
    }
}

void NoteRegisteringSocket(const LinkMessage *msg, const sockaddr_in *from, LinkOwnerResult senderFound,
                           const LinkSocketOwner *sender) {
    sockaddr_in to = SubagentAddress(msg->reg_port);
    // Datagrams to 0.0.0.0 travel on the loopback address.
    if (to.sin_addr.s_addr == htonl(INADDR_ANY)) to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (from->sin_port == to.sin_port && from->sin_addr.s_addr == to.sin_addr.s_addr) {
        NoteSubagentSocket(msg->reg_submib, msg->reg_port, senderFound, sender);
        return;
    }
    LinkSocketOwner receiver{};
    LinkOwnerResult found = PortSocketOwner(msg->reg_port, &receiver);
    NoteSubagentSocket(msg->reg_submib, msg->reg_port, found, &receiver);
}

int RemoveGoneSubagents(int32_t port, LinkOwnerResult found, const LinkSocketOwner *owner, int unnotedToo) {
    int removed = 0;
    SubagentEntry *entry = g_link.subagents.first;
    while (entry) {
        SubagentEntry *next = entry->next;
        if (OnPort(entry, port)) {
            const char *reason = GoneReason(entry, found, owner, unnotedToo);
            if (reason) {
                PeerLog(PEER_LOG_GONE, LOG_WARNING, "zubX: %s is gone; %s\n", LabelSubagent(entry).text,
                        reason);
                RemoveSubagentEntry(entry);
                removed++;
                s_goneRemovals++;
            }
        }
        entry = next;
    }
    return removed;
}

uint32_t GoneSubagentRemovals() { return s_goneRemovals; }

int SubagentSocketHeld(int32_t port) {
    // Entries that no lookup vouched for have nothing to compare: no lookup.
    if (!AnyNoted(port)) return 1;
    LinkSocketOwner owner{};
    LinkOwnerResult found = PortSocketOwner(port, &owner);
    return RemoveGoneSubagents(port, found, &owner, 0) == 0;
}

int SubagentAnswerSocketHeld(const sockaddr_in *from) {
    int32_t port = ntohs(from->sin_port);
    if (!AnyNoted(port)) return 1;
    LinkSocketOwner owner{};
    LinkOwnerResult found = PeerSocketOwner(from, &owner);
    return RemoveGoneSubagents(port, found, &owner, 0) == 0;
}

int SubagentPortRefused(int32_t port) {
    if (FindSubagentOnPort(static_cast<uint16_t>(port)) == nullptr) return 0;
    // The refusal may be older than a socket bound (and registered) since:
    // the lookup decides. One that cannot answer leaves the refusal's word.
    LinkSocketOwner owner{};
    LinkOwnerResult found = PortSocketOwner(port, &owner);
    if (found == LINK_OWNER_UNREADABLE) found = LINK_OWNER_NONE;
    return RemoveGoneSubagents(port, found, &owner, 1);
}
