// The cold-start announcement: one COLD_START to each subagent port, once per
// process, so subagents already running register with a newly loaded module.
#pragma once

#include "common/export.h"

#include "common/module_state.h"

#include <cstdint>

#include "link/protocol/link_message.h"

// Sends the cold-start sequence the first time it runs in the process.
ZUBX_EXPORT void BlindlySendColdStarts(void);
