// Opening a definition or catalogue file for reading.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "catalogue/definition_reader.h"

FILE *OpenDefinitionFile(const char *path) {
    // Non-blocking open and a look before reading: a FIFO at a definition
    // path would block snmpd's only thread in the open, and a device such as
    // /dev/zero would never end. Only regular files are read.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;  // passed over without a message
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        snmp_log(LOG_NOTICE, "zubX: %s is not a regular file, not read\n", path);
        close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *stream = fdopen(fd, "r");
    if (stream == nullptr) close(fd);
    return stream;
}
