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

#include "zubconf/zubconf.h"

void NoteMissingSettingsFile() {
    const char *path = getenv(ZUBCONF_PATH_ENV);
    // As the library decides: an empty value counts as none.
    if (path == nullptr || path[0] == '\0') return;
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
