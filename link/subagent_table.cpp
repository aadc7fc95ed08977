// The table of registered subagents: a singly linked list, oldest first,
// filled by REGISTER and emptied by DISCONNECT or by the read relay.
#include "link/subagent_table.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/monotonic_clock.h"
#include "protocol/link_batch.h"
#include "trace/debug_trace.h"
#include "trace/peer_log.h"


// Called by the load and by the unload: snmpd unmaps the module after an
// unload, so entries must not wait for the next load to be released.
void EmptySubagentTable() {
    SubagentEntry *entry = g_link.subagents.first;
    g_link.subagents.first = nullptr;
    g_link.subagents.count = 0;
    g_link.subagents.changes++;
    FreeSubagentEntries(entry);
}

// The notification and status extensions a REGISTER announces; the batch
// extension is kept as its limit (RegisterBatchMax).
static uint32_t AnnouncedFeatures(const LinkMessage *msg) {
    return msg->reg_features & (LINK_FEATURE_NOTIFY | LINK_FEATURE_STATUS);
}

namespace {

void RemoveEntry(const SubagentEntry *gone);

int OwnedBy(uid_t owner) {
    int held = 0;
    for (const SubagentEntry *entry = g_link.subagents.first; entry; entry = entry->next)
        if (entry->owner == owner) held++;
    return held;
}

// The entry that makes room for a privileged owner in a full table: the
// newest of the unprivileged owner (unknown included) holding most, so
// that the user who filled the table gives way first; none when every
// entry is privileged.
const SubagentEntry *RoomGiver() {
    const SubagentEntry *giver = nullptr;
    int most = 0;
    for (const SubagentEntry *entry = g_link.subagents.first; entry; entry = entry->next) {
        if (SubagentOwnerPrivileged(entry->owner)) continue;
        int held = OwnedBy(entry->owner);
        if (held > most || (held == most && giver && giver->owner == entry->owner)) {
            most = held;
            giver = entry;
        }
    }
    return giver;
}

// Room for a new entry of `owner`; each refusal logged. Without a known
// user's share a flood from one user could take the whole table, and
// without the room made for them root's and snmpd's user's subagents could
// be locked out by whoever registered first.
bool MakeRoom(const LinkMessage *msg, uid_t owner) {
    const bool privileged = SubagentOwnerPrivileged(owner) != 0;
    if (SubagentShareSpent(owner)) {
        PeerLog(PEER_LOG_REFUSED, LOG_WARNING,
                "zubX: REGISTER of %s from uid %u refused: the user has its share of the subagent "
                "table (%d entries)\n",
                LabelRegisteringSubagent(msg).text, static_cast<unsigned>(owner), SUBAGENT_USER_SHARE);
        return false;
    }
    if (g_link.subagents.count < SUBAGENT_TABLE_MAX) return true;
    const SubagentEntry *giver = privileged ? RoomGiver() : nullptr;
    if (!giver) {
        PeerLog(PEER_LOG_REFUSED, LOG_WARNING,
                "zubX: REGISTER of %s refused: the subagent table is full (%d entries)\n",
                LabelRegisteringSubagent(msg).text, SUBAGENT_TABLE_MAX);
        return false;
    }
    if (giver->owner == SUBAGENT_OWNER_UNKNOWN)
        PeerLog(PEER_LOG_REFUSED, LOG_WARNING,
                "zubX: %s removed to make room for %s of uid %u: the subagent table is full\n",
                LabelSubagent(giver).text, LabelRegisteringSubagent(msg).text, static_cast<unsigned>(owner));
    else
        PeerLog(PEER_LOG_REFUSED, LOG_WARNING,
                "zubX: %s of uid %u removed to make room for %s of uid %u: the subagent table is full\n",
                LabelSubagent(giver).text, static_cast<unsigned>(giver->owner),
                LabelRegisteringSubagent(msg).text, static_cast<unsigned>(owner));
    RemoveEntry(giver);
    return true;
}

}  // namespace

int SubagentShareSpent(uid_t owner) {
    if (owner == SUBAGENT_OWNER_UNKNOWN || SubagentOwnerPrivileged(owner)) return 0;
    return OwnedBy(owner) >= SUBAGENT_USER_SHARE;
}

int AddSubagent(const LinkMessage *msg, uid_t owner) {
    // A reg_name without a zero byte in its 84 bytes is cut to 83 characters;
    // nothing past the field is read, not even by the log line.
    char name[LINK_NAME_SIZE];
    size_t name_len = strnlen(msg->reg_name, LINK_NAME_SIZE - 1);
    memcpy(name, msg->reg_name, name_len);
    name[name_len] = '\0';

    // The same subagent registering again (a COLD_START answered, a restart
    // on its port) must not grow the table; the tail is found on the way.
    SubagentEntry *same = nullptr;
    SubagentEntry **tail = &g_link.subagents.first;
    for (; *tail; tail = &(*tail)->next)
        if (!same && (*tail)->subMIB == msg->reg_submib && (*tail)->port == msg->reg_port) same = *tail;
    if (!same && !MakeRoom(msg, owner)) return 0;
    // The room made may have been the last entry's, where `tail` pointed.
    for (tail = &g_link.subagents.first; *tail; tail = &(*tail)->next) {
    }

    // Printed escaped: a line end in the name would start a line of its own.
    char shown[ESCAPED_NAME_SIZE];
    EscapePeerText(shown, sizeof shown, name, sizeof name);
    if (DebugOn(DBG_PEER))
        TracePrintf("-----zubX:\nsubMIB %2d will be sent on port %d to %s\n", msg->reg_submib, msg->reg_port,
                    shown);
    PeerLog(PEER_LOG_REGISTER, LOG_NOTICE, "zubX: subMIB %2d will be sent on port %d to %s\n",
            msg->reg_submib, msg->reg_port, shown);

    g_link.subagents.changes++;
    if (same) {
        memcpy(same->name, name, name_len + 1);
        same->pid = msg->reg_pid;
        same->owner = owner;
        // A later REGISTER replaces what was announced before.
        same->batchMax = RegisterBatchMax(*msg);
        same->features = AnnouncedFeatures(msg);
        same->registeredMs = MonotonicMs();
        return 1;
    }
    auto *entry = static_cast<SubagentEntry *>(malloc(sizeof(SubagentEntry)));
    if (!entry) {
        PeerLog(PEER_LOG_REGISTER, LOG_ERR, "zubX: no memory for %s; REGISTER ignored\n",
                LabelRegisteringSubagent(msg).text);
        return 0;
    }
    memset(entry, 0, sizeof *entry);
    entry->port = msg->reg_port;
    memcpy(entry->name, name, name_len + 1);
    entry->subMIB = msg->reg_submib;
    entry->pid = msg->reg_pid;
    entry->owner = owner;
    entry->batchMax = RegisterBatchMax(*msg);
    entry->features = AnnouncedFeatures(msg);
    entry->number = ++g_link.subagents.lastNumber;
    entry->registeredMs = MonotonicMs();
    entry->next = nullptr;
    *tail = entry;
    g_link.subagents.count++;
    return 1;
}

namespace {

// Unlinks and releases `gone`, an entry of the table.
void RemoveEntry(const SubagentEntry *gone) {
    for (SubagentEntry **link = &g_link.subagents.first; *link; link = &(*link)->next) {
        if (*link == gone) {
            SubagentEntry *entry = *link;
            *link = entry->next;
            free(entry);
            g_link.subagents.count--;
            g_link.subagents.changes++;
            return;
        }
    }
}

// The oldest entry of `subMIB` that `owner` registered.
const SubagentEntry *OwnEntry(int32_t subMIB, uid_t owner) {
    for (const SubagentEntry *entry = g_link.subagents.first; entry; entry = entry->next)
        if (entry->subMIB == subMIB && entry->owner == owner) return entry;
    return nullptr;
}

}  // namespace

int SubagentDisconnected(const LinkMessage *msg, uid_t sender) {
    const SubagentEntry *serving = FindSubagent(msg->disc_submib);
    const SubagentEntry *gone = serving;
    if (gone && sender != SUBAGENT_OWNER_UNKNOWN && gone->owner != SUBAGENT_OWNER_UNKNOWN &&
        gone->owner != sender) {
        // The serving entry may be root's while the sender's own entry of the
        // subMIB waits behind it: withdrawing that one takes nothing from root.
        gone = OwnEntry(msg->disc_submib, sender);
        if (!gone) {
            PeerLog(PEER_LOG_REFUSED, LOG_NOTICE,
                    "zubX: DISCONNECT for %s from uid %u refused: not the user that registered it\n",
                    LabelSubagent(serving).text, static_cast<unsigned>(sender));
            return 0;
        }
    }
    if (gone) RemoveEntry(gone);
    g_link.subagents.changes++;  // answers read ahead for it are void even if nothing was removed
    PeerLog(PEER_LOG_DISCONNECT, LOG_NOTICE, "zubX: subMIB %d handler has disconnected\n", msg->disc_submib);
    if (DebugOn(DBG_PEER)) TracePrintf("-----zubX:\nsubMIB %d handler has disconnected\n", msg->disc_submib);
    return 1;
}

void RemoveSubagentEntry(SubagentEntry *entry) { RemoveEntry(entry); }

void RemoveSubagent(int32_t subMIB) {
    const SubagentEntry *gone = FindSubagent(subMIB);
    if (gone) RemoveEntry(gone);
}

int SubagentOwnerPrivileged(uid_t owner) {
    return owner != SUBAGENT_OWNER_UNKNOWN && (owner == 0 || owner == geteuid());
}

SubagentEntry *FindSubagent(int32_t subMIB) {
    // The oldest entry serves unless root or snmpd's user has one: after a
    // reload, whoever registers first would otherwise take the subMIB.
    SubagentEntry *oldest = nullptr;
    for (SubagentEntry *entry = g_link.subagents.first; entry; entry = entry->next) {
        if (entry->subMIB != subMIB) continue;
        if (SubagentOwnerPrivileged(entry->owner)) return entry;
        if (!oldest) oldest = entry;
    }
    return oldest;
}

bool FindSubagentRef(int32_t subMIB, SubagentRef *ref) {
    const SubagentEntry *entry = FindSubagent(subMIB);
    if (!entry) return false;
    ref->subMIB = entry->subMIB;
    ref->port = entry->port;
    ref->pid = entry->pid;
    ref->batchMax = entry->batchMax;
    ref->features = entry->features;
    size_t n = strnlen(entry->name, LINK_NAME_SIZE - 1);
    memcpy(ref->name, entry->name, n);
    ref->name[n] = '\0';
    return true;
}

SubagentEntry *FindSubagentOnPort(int port) {
    for (SubagentEntry *entry = g_link.subagents.first; entry; entry = entry->next)
        if (static_cast<uint16_t>(entry->port) == port) return entry;
    return nullptr;
}
