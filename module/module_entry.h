// The module's entry points, called by snmpd's dlmod loader.
#pragma once

#include "common/export.h"

ZUBX_EXPORT void init_zubX(void);
ZUBX_EXPORT void deinit_zubX(void);

// Module-wide because dlmod calls the entries with no context, and a repeated
// load or unload must be refused.
struct LoadGuardState {
    int loaded;  // 1 while the module counts as loaded
};
extern LoadGuardState g_loadGuard;
