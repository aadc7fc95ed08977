// The settings file that ZUBCONF_FILE names, checked once per load.
#include "link/settings_file.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/file_trust.h"
#include "link/link_state.h"
#include "trace/peer_log.h"
#include "zubconf/zubconf.h"

void NoteMissingSettingsFile() {
    const char *path = getenv(ZUBCONF_PATH_ENV);
    // As the library decides: an empty value counts as none.
    bool named = path != nullptr && path[0] != '\0';
    // Whoever can write the settings file chooses which users may register
    // subagents and where the link socket listens: judged as the definition
    // files are.
    char why[PATH_TRUST_WHY_SIZE];
    const char *judged = named ? path : ZUBCONF_DEFAULT_PATH;
    g_link.settingsRefused = 0;
    if (JudgePathTrust(judged, EffectiveFileTrust(), why, sizeof why, nullptr) == PATH_REFUSED) {
        char shownPath[PATH_TRUST_WHY_SIZE * 4 + 1];
        char shownWhy[PATH_TRUST_WHY_SIZE * 4 + 1];
        EscapePeerText(shownPath, sizeof shownPath, judged, PATH_TRUST_WHY_SIZE);
        EscapePeerText(shownWhy, sizeof shownWhy, why, sizeof why);
        snmp_log(LOG_WARNING, SETTINGS_FILE_REFUSED, shownPath, shownWhy);
        g_link.settingsRefused = 1;
        return;
    }
    if (!named) return;
    // Looked at, not opened: no descriptor is taken, and nothing waits on a
    // FIFO. Readable as snmpd's effective user, as the library will read it.
    struct stat st;
    int error = 0;
    if (stat(path, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;  // opens, but gives no line
    else if (faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) != 0)
        error = errno;
    if (error != 0) snmp_log(LOG_NOTICE, SETTINGS_FILE_MISSING, path, strerror(error), error);
}
