// The subagent status table's part of the written module: the table the
// module serves itself under subMIB 0, whatever the definitions hold.
#pragma once

#include <string>

#include "tools/zubx-mib/smi_names.h"

// The descriptors the table takes, claimed before any definition's name.
void ClaimStatusTableNames(NameBook *book);
// The table's nodes and objects, under the module identity `identity`.
std::string StatusTableDefinitions(const std::string &identity);
// Its OBJECT-GROUP, `name`, under `groups` at arc `arc`.
std::string StatusTableGroup(const std::string &name, const std::string &groups, uint64_t arc);
constexpr char STATUS_TABLE_GROUP[] = "zubxSubagentGroup";
