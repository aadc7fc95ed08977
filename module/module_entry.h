// The module's entry points, called by snmpd's dlmod loader.
#pragma once

#include "common/export.h"

ZUBX_EXPORT void init_zubX(void);
ZUBX_EXPORT void deinit_zubX(void);

