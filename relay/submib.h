// Routing by subMIB: the component of a full OID right after the enterprise
// arc names the subMIB, and so the subagent that serves it.
#pragma once

#include <cstdint>

#include "protocol/link_message.h"

// The subMIB is component LINK_SUBMIB_INDEX. Subagent ports cover the
// subMIBs up to LINK_SUBAGENT_PORTS (18). An answer that jumps from a subMIB
// below 18 to one beyond it is cut back to ...749.18, so the cached range it
// opens ends there. The relays hold every answer to the asking subagent's
// own subMIB first (relay/answer_scope.h), which takes any such jump as the
// end of that subMIB; the clamp stays as the second line.
