// The module's state, composed of each layer's records, and its lifecycle.
// Read this first: the host agent calls the module's entry points and
// callbacks (load, unload, the link socket's select-loop callback, the read
// and write callbacks, the access-control callback) with no context pointer,
// and one relay's work spans many such calls, so the state they share must
// be module-wide. Each layer owns its records in its own header (a file that
// alone uses a record keeps it file-static) and works on its own part only:
//
//   per load     g_link (link/link_state.h), g_relay (relay/relay_state.h),
//                g_catalogue (catalogue/catalogue_state.h)
//   per mapping  g_traceMapping (trace/trace_state.h),
//                g_linkMapping (link/link_state.h), g_moduleMapping (below)
//
// The per-load records start empty at every load and are emptied by the
// unload: snmpd unmaps the module after every unload, so nothing in them may
// wait for the next load to be released. The per-mapping records live as
// long as the shared object stays mapped, across loads.
#pragma once

#include "catalogue/catalogue_state.h"
#include "link/link_state.h"
#include "relay/relay_state.h"
#include "trace/trace_state.h"

struct LoadGuardState {
    int loaded;  // 1 while the module counts as loaded
};
// The load guard lives for the mapping: a repeated load or unload is refused.
struct ModuleMappingState {
    LoadGuardState loadGuard;  // module/module_entry
};
extern ModuleMappingState g_moduleMapping;

// Releases what the per-load records hold (the subagent entries) and sets
// them to their empty state, layer by layer. The load, the unload and the
// test fixtures all use it; it withdraws nothing from the host agent (the
// unload does that first).
void ResetLoadState();
// Sets the per-mapping records to their state at the first load; for tests,
// which load the module many times in one process. The sink is not closed.
void ResetMappingState();
