// The trace layer's module-wide record (module-wide for the reason given in
// module/load_record.h). It is per mapping: it lives as long as the shared
// object stays mapped, across loads, so trace may be written until the
// process ends.
#pragma once

#include <cstdint>
#include <cstdio>

struct DebugState {
    uint32_t flags;  // 0: no debug at all
    FILE *sink;      // trace sink, or null
};

struct TraceMappingState {
    DebugState debug;  // trace/debug_trace
};
extern TraceMappingState g_traceMapping;

// Sets the record to its state at the first load. The sink is not closed.
void ResetTraceMapping();
