// The wait bound, from the settings library.
#include "link/wait_setting.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>

#include "trace/peer_log.h"
#include "zubconf/zubconf.h"

namespace {
// File-static: only this file writes it, and snmpd unmaps the module at
// every unload, so each load starts from the default and reads the setting.
int s_waitMs = LINK_WAIT_MS;

// Room for the value's text; a longer one is no number of the range anyway.
constexpr size_t WAIT_TEXT_SIZE = 32;
}  // namespace

int ParseWaitMs(const char *text, int *ms) {
    if (text[0] == '\0' || strlen(text) > 5) return 0;
    int n = 0;
    for (const char *c = text; *c != '\0'; c++) {
        if (*c < '0' || *c > '9') return 0;
        n = n * 10 + (*c - '0');
    }
    if (n < LINK_WAIT_MS_MIN || n > LINK_WAIT_MS_MAX) return 0;
    *ms = n;
    return 1;
}

void ReadWaitSetting() {
    s_waitMs = LINK_WAIT_MS;
    char text[WAIT_TEXT_SIZE];
    if (zubconf_get_string(SETTING_WAIT_MS, text, sizeof text) == 0) return;
    int ms = 0;
    if (!ParseWaitMs(text, &ms)) {
        char shown[WAIT_TEXT_SIZE * 4];
        EscapePeerText(shown, sizeof shown, text, sizeof text);
        snmp_log(LOG_NOTICE, "zubX: zubXWaitMs \"%s\" refused: not a number of milliseconds from %d to %d; using %d\n",
                 shown, LINK_WAIT_MS_MIN, LINK_WAIT_MS_MAX, LINK_WAIT_MS);
        return;
    }
    s_waitMs = ms;
}

int LinkWaitMs() { return s_waitMs; }

void SetLinkWaitMs(int ms) { s_waitMs = ms; }
