// The two module-wide records and their resets.
#include "common/module_state.h"

#include <cstdlib>
#include <cstring>

LoadState g_load;
ProcessState g_process;

namespace {

// The load record starts without a socket (-1), not at descriptor 0.
struct LoadStateStart {
    LoadStateStart() { g_load.linkSocket.fd = -1; }
} s_loadStateStart;

}  // namespace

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
