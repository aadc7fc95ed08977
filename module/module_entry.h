// The module's entry points, called by snmpd's dlmod loader.
#pragma once

#include "common/export.h"

ZUBX_EXPORT void init_zubX(void);
ZUBX_EXPORT void deinit_zubX(void);

// Load guard: 1 while the module counts as loaded.
struct LoadGuardState {
    int loaded;
};
extern LoadGuardState g_loadGuard;
