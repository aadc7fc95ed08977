// The cold-start announcement: one COLD_START to each subagent port, once per
// mapping of the module (in snmpd, which unmaps it at every unload: once per
// load), so subagents already running register with a newly loaded module.
#pragma once

#include "common/export.h"

#include "link/link_state.h"

#include <cstdint>

#include "protocol/link_message.h"

// Sends the cold-start sequence the first time it runs in this mapping.
ZUBX_EXPORT void BlindlySendColdStarts(void);
