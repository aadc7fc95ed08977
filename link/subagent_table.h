// The table of registered subagents: which subagent serves which subMIB, on
// which port. Oldest entry of a subMIB first; subMIBs are not unique.
#pragma once

#include <cstdint>

#include "link/protocol/link_message.h"

struct SubagentEntry {
    int32_t port;
    char name[LINK_NAME_SIZE];  // zero-terminated, at most 83 characters
    int32_t subMIB;
    int32_t pid;
    SubagentEntry *next;
};

// Module-wide because REGISTERs arrive through the select-loop callback and
// the relays look entries up from the host agent's request callbacks.
struct SubagentTable {
    SubagentEntry *first;  // oldest; null when empty
};
extern SubagentTable g_subagents;

// Sets the table empty, releasing any entries left from an earlier load.
void EmptySubagentTable();
void AddSubagent(const LinkMessage *msg);
void SubagentDisconnected(const LinkMessage *msg);
void RemoveSubagent(int32_t subMIB);
SubagentEntry *FindSubagent(int32_t subMIB);
