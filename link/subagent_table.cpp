// The table of registered subagents: a singly linked list, oldest first,
// filled by REGISTER and emptied by DISCONNECT or by the read relay.
#include "link/subagent_table.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>
#include <cstring>

#include "trace/debug_trace.h"
#include "trace/peer_log.h"


// Called by the load and by the unload: snmpd unmaps the module after an
// unload, so entries must not wait for the next load to be released.
void EmptySubagentTable() {
    SubagentEntry *entry = g_load.subagents.first;
    g_load.subagents.first = nullptr;
    g_load.subagents.count = 0;
    g_load.subagents.changes++;
    while (entry) {
        SubagentEntry *next = entry->next;
        free(entry);
        entry = next;
    }
}

// The slots per datagram a REGISTER's batch announcement allows: none
// without the feature bit or below LINK_BATCH_MIN; never above LINK_BATCH_MAX.
static uint32_t AnnouncedBatchMax(const LinkMessage *msg) {
    if (!(msg->reg_features & LINK_FEATURE_BATCH) || msg->reg_batch_max < LINK_BATCH_MIN) return 0;
    return msg->reg_batch_max < LINK_BATCH_MAX ? msg->reg_batch_max : LINK_BATCH_MAX;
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
    SubagentEntry **tail = &g_load.subagents.first;
    for (; *tail; tail = &(*tail)->next)
        if (!same && (*tail)->subMIB == msg->reg_submib && (*tail)->port == msg->reg_port) same = *tail;
    if (!same && g_load.subagents.count >= SUBAGENT_TABLE_MAX) {
        PeerLog(PEER_LOG_REFUSED, LOG_NOTICE,
                "zubX: REGISTER for subMIB %d refused: the subagent table is full (%d entries)\n",
                msg->reg_submib, SUBAGENT_TABLE_MAX);
        return 0;
    }

    // Printed escaped: a line end in the name would start a line of its own.
    char shown[ESCAPED_NAME_SIZE];
    EscapePeerText(shown, sizeof shown, name, sizeof name);
    if (DebugOn(DBG_PEER))
        TracePrintf("-----zubX:\nsubMIB %2d will be sent on port %d to %s\n", msg->reg_submib, msg->reg_port,
                    shown);
    PeerLog(PEER_LOG_REGISTER, LOG_NOTICE, "zubX: subMIB %2d will be sent on port %d to %s\n",
            msg->reg_submib, msg->reg_port, shown);

    g_load.subagents.changes++;
    if (same) {
        memcpy(same->name, name, name_len + 1);
        same->pid = msg->reg_pid;
        same->owner = owner;
        // A later REGISTER replaces what was announced before.
        same->batchMax = AnnouncedBatchMax(msg);
        return 1;
    }
    auto *entry = static_cast<SubagentEntry *>(malloc(sizeof(SubagentEntry)));
    if (!entry) {
        PeerLog(PEER_LOG_REGISTER, LOG_ERR,
                "zubX: no memory for the subagent of subMIB %d; REGISTER ignored\n", msg->reg_submib);
        return 0;
    }
    memset(entry, 0, sizeof *entry);
    entry->port = msg->reg_port;
    memcpy(entry->name, name, name_len + 1);
    entry->subMIB = msg->reg_submib;
    entry->pid = msg->reg_pid;
    entry->owner = owner;
    entry->batchMax = AnnouncedBatchMax(msg);
    entry->next = nullptr;
    *tail = entry;
    g_load.subagents.count++;
    return 1;
}

int SubagentDisconnected(const LinkMessage *msg, uid_t sender) {
    const SubagentEntry *oldest = FindSubagent(msg->disc_submib);
    if (oldest && sender != SUBAGENT_OWNER_UNKNOWN && oldest->owner != SUBAGENT_OWNER_UNKNOWN &&
        oldest->owner != sender) {
        PeerLog(PEER_LOG_REFUSED, LOG_NOTICE,
                "zubX: DISCONNECT for subMIB %d from uid %u refused: not the user that registered it\n",
                msg->disc_submib, static_cast<unsigned>(sender));
        return 0;
    }
    RemoveSubagent(msg->disc_submib);
    g_load.subagents.changes++;  // answers read ahead for it are void even if nothing was removed
    PeerLog(PEER_LOG_DISCONNECT, LOG_NOTICE, "zubX: subMIB %d handler has disconnected\n", msg->disc_submib);
    if (DebugOn(DBG_PEER)) TracePrintf("-----zubX:\nsubMIB %d handler has disconnected\n", msg->disc_submib);
    return 1;
}

void RemoveSubagent(int32_t subMIB) {
    for (SubagentEntry **link = &g_load.subagents.first; *link; link = &(*link)->next) {
        if ((*link)->subMIB == subMIB) {
            SubagentEntry *gone = *link;
            *link = gone->next;
            free(gone);
            g_load.subagents.count--;
            g_load.subagents.changes++;
            return;
        }
    }
}

void RemoveSubagentEntry(SubagentEntry *entry) {
    for (SubagentEntry **link = &g_load.subagents.first; *link; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            free(entry);
            g_load.subagents.count--;
            g_load.subagents.changes++;
            return;
        }
    }
}

SubagentEntry *FindSubagent(int32_t subMIB) {
    for (SubagentEntry *entry = g_load.subagents.first; entry; entry = entry->next)
        if (entry->subMIB == subMIB) return entry;
    return nullptr;
}

SubagentEntry *FindSubagentOnPort(int port) {
    for (SubagentEntry *entry = g_load.subagents.first; entry; entry = entry->next)
        if (static_cast<uint16_t>(entry->port) == port) return entry;
    return nullptr;
}
