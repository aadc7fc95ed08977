// Placeholder body: replaced by the owner of this file.
#include "zubconf.h"
int zubconf_get_ushort(const char *, uint16_t *) { return 0; }
int zubconf_get_netif(const char *, struct zubconf_netif *, uint32_t *) { return 0; }
