// Notices given once per subagent and load: a subagent that keeps doing the
// same thing is told what to change once, not on every request.
#pragma once

#include <cstdint>

#include "relay/relay_state.h"

// Notes the subagent (`subMIB` and `port`) in `told`; false when it was
// noted before or the table is full (then it is not told again either).
bool FirstNotice(SubagentNoticeTable *told, int32_t subMIB, int32_t port);
