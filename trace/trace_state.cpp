// The trace layer's per-mapping record and its reset.
#include "trace/trace_state.h"

#include <cstring>

TraceMappingState g_traceMapping;

void ResetTraceMapping() { memset(&g_traceMapping, 0, sizeof g_traceMapping); }
