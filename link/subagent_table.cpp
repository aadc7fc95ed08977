// The table of registered subagents: a singly linked list, oldest first,
// filled by REGISTER and emptied by DISCONNECT or by the read relay.
#include "link/subagent_table.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>
#include <cstring>

#include "module/debug_trace.h"

SubagentTable g_subagents = {nullptr};

// Called by the load and by the unload: snmpd unmaps the module after an
// unload, so entries must not wait for the next load to be released.
void EmptySubagentTable() {
    SubagentEntry *entry = g_subagents.first;
    g_subagents.first = nullptr;
    while (entry) {
        SubagentEntry *next = entry->next;
        free(entry);
        entry = next;
    }
}

void AddSubagent(const LinkMessage *msg) {
    // A reg_name without a zero byte in its 84 bytes is cut to 83 characters;
    // nothing past the field is read, not even by the log line.
    char name[LINK_NAME_SIZE];
    size_t name_len = strnlen(msg->reg_name, LINK_NAME_SIZE - 1);
    memcpy(name, msg->reg_name, name_len);
    name[name_len] = '\0';

    if (DebugOn(DBG_PEER))
        TracePrintf("-----zubX:\nsubMIB %2d will be sent on port %d to %s\n", msg->reg_submib,
                    msg->reg_port, name);
    snmp_log(LOG_NOTICE, "zubX: subMIB %2d will be sent on port %d to %s\n", msg->reg_submib,
             msg->reg_port, name);

    auto *entry = static_cast<SubagentEntry *>(malloc(sizeof(SubagentEntry)));
    if (!entry) {
        snmp_log(LOG_ERR, "zubX: no memory for the subagent of subMIB %d; REGISTER ignored\n",
                 msg->reg_submib);
        return;
    }
    memset(entry, 0, sizeof *entry);
    entry->port = msg->reg_port;
    memcpy(entry->name, name, name_len + 1);
    entry->subMIB = msg->reg_submib;
    entry->pid = msg->reg_pid;
    entry->next = nullptr;

    SubagentEntry **link = &g_subagents.first;
    while (*link) link = &(*link)->next;
    *link = entry;
}

void SubagentDisconnected(const LinkMessage *msg) {
    RemoveSubagent(msg->disc_submib);
    snmp_log(LOG_NOTICE, "zubX: subMIB %d handler has disconnected\n", msg->disc_submib);
    if (DebugOn(DBG_PEER)) TracePrintf("-----zubX:\nsubMIB %d handler has disconnected\n", msg->disc_submib);
}

void RemoveSubagent(int32_t subMIB) {
    for (SubagentEntry **link = &g_subagents.first; *link; link = &(*link)->next) {
        if ((*link)->subMIB == subMIB) {
            SubagentEntry *gone = *link;
            *link = gone->next;
            free(gone);
            return;
        }
    }
}

SubagentEntry *FindSubagent(int32_t subMIB) {
    for (SubagentEntry *entry = g_subagents.first; entry; entry = entry->next)
        if (entry->subMIB == subMIB) return entry;
    return nullptr;
}
