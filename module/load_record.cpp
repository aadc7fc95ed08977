// The load record's lifecycle: each layer's reset, bottom layer first.
#include "module/load_record.h"

#include <cstring>

#include "link/inflight.h"

ModuleMappingState g_moduleMapping;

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
