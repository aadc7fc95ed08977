// The load record's lifecycle: each layer's reset, bottom layer first.
#include "module/load_record.h"

#include "catalogue/variable_table.h"  // FULL_OID_MAX

#include <cstring>

#include "link/inflight.h"

ModuleMappingState g_moduleMapping;

// One write-type note per registered object holds any SET (relay/relay_state.h).
static_assert(WRITE_TYPES_MAX >= MAX_MIB_ITEMS && WRITE_TYPE_NAME_MAX >= FULL_OID_MAX,
              "a note for every object the catalogue registers");

void ResetLoadState() {
    ResetLinkState();
    ResetInflight();
    ResetCatalogueState();
    ResetRelayState();
}

void ResetMappingState() {
    ResetTraceMapping();
    ResetLinkMapping();
    memset(&g_moduleMapping, 0, sizeof g_moduleMapping);
}
