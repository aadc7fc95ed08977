// COLD_START announcement to the subagent ports at load.
#include "link/cold_start.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "link/exchange.h"
#include "protocol/link_codec.h"
#include "link/settings.h"


void BlindlySendColdStarts(void) {
    if (g_linkMapping.coldStart.sent) return;
    int32_t base = GetSocketBase();
    for (int i = 1; i <= LINK_SUBAGENT_PORTS; i++) {
        LinkMessage msg = MakeColdStart(base + i);
        // A failure is already logged per attempt; the other ports still get theirs.
        SendCommand(&msg);
    }
    g_linkMapping.coldStart.sent = 1;
    snmp_log(LOG_NOTICE, "zubX: sent ColdStarts on ports %d to %d\n", base + 1, base + LINK_SUBAGENT_PORTS);
}
