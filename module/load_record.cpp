// The load record's lifecycle: each layer's reset, bottom layer first.
#include "module/load_record.h"

#include <cstring>

ModuleMappingState g_moduleMapping;

void ResetLoadState() {
    ResetLinkState();
    ResetCatalogueState();
    ResetRelayState();
}

void ResetMappingState() {
    ResetTraceMapping();
    ResetLinkMapping();
    memset(&g_moduleMapping, 0, sizeof g_moduleMapping);
}
