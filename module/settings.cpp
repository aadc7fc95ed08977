// Placeholder body: replaced by the owner of this file.
#include "module/settings.h"
SettingsCache g_settings = {0, 0};
uint16_t GetSocketBase() { return DEFAULT_SOCKET_BASE; }
const uint32_t &GetSocketIfAddress() { return g_settings.ifAddress; }
