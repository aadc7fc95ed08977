// The two module-wide records and their resets.
#include "common/module_state.h"

#include <cstdlib>
#include <cstring>

LoadState g_load = {.linkSocket = {-1}};
ProcessState g_process = {};

void ResetLoadState() {
    SubagentEntry *entry = g_load.subagents.first;
    while (entry) {
        SubagentEntry *next = entry->next;
        free(entry);
        entry = next;
    }
    memset(&g_load, 0, sizeof g_load);
    g_load.linkSocket.fd = -1;
}

void ResetProcessState() { memset(&g_process, 0, sizeof g_process); }
