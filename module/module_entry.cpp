// Placeholder body: replaced by the owner of this file.
#include "module/module_entry.h"
LoadGuardState g_loadGuard = {0};
void init_zubX(void) {}
void deinit_zubX(void) {}
