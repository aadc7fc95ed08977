// Placeholder body: replaced by the owner of this file.
#include "link/subagent_table.h"
SubagentTable g_subagents = {nullptr};
void EmptySubagentTable() {}
void AddSubagent(const LinkMessage *) {}
void SubagentDisconnected(const LinkMessage *) {}
void RemoveSubagent(int32_t) {}
SubagentEntry *FindSubagent(int32_t) { return nullptr; }
