// The link layer's records and their resets.
#include "link/link_state.h"

#include <cstdlib>
#include <cstring>

LinkState g_link;
LinkMappingState g_linkMapping;

namespace {

// The load record starts without a socket (-1), not at descriptor 0.
struct LinkStateStart {
    LinkStateStart() { g_link.linkSocket.fd = -1; }
} s_linkStateStart;

}  // namespace

void FreeSubagentEntries(SubagentEntry *first) {
    while (first) {
        SubagentEntry *next = first->next;
        free(first);
        first = next;
    }
}

void ResetLinkState() {
    FreeSubagentEntries(g_link.subagents.first);
    memset(&g_link, 0, sizeof g_link);
    g_link.linkSocket.fd = -1;
}

void ResetLinkMapping() { memset(&g_linkMapping, 0, sizeof g_linkMapping); }
