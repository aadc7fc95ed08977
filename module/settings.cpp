// Settings lookups for the link socket: the settings library is asked until a
// value is known, then the cached value serves every later call, the loads
// after an unload included.
#include "module/settings.h"

#include <cstring>

#include "zubconf/zubconf.h"

SettingsCache g_settings = {0, 0};

uint16_t GetSocketBase() {
    if (g_settings.basePort != 0) return g_settings.basePort;
    if (zubconf_get_ushort(SETTING_SOCKET_BASE, &g_settings.basePort) == 0)
        g_settings.basePort = DEFAULT_SOCKET_BASE;
    // A stored 0 is handed back as it is and counts as not known: the next
    // call asks again.
    return g_settings.basePort;
}

const uint32_t &GetSocketIfAddress() {
    // Only the first octet decides, so 0.0.0.0 is looked up at every call.
    const uint8_t *octets = reinterpret_cast<const uint8_t *>(&g_settings.ifAddress);
    if (octets[0] != 0) return g_settings.ifAddress;

    zubconf_netif work;
    memset(work.reserved, 0, sizeof work.reserved);
    memcpy(work.address, DEFAULT_SOCKET_IF, sizeof work.address);
    if (zubconf_get_netif(SETTING_SOCKET_IF, &work, &g_settings.ifAddress) == 0)
        memcpy(&g_settings.ifAddress, work.address, sizeof g_settings.ifAddress);
    return g_settings.ifAddress;
}
