// Opening a definition or catalogue file for reading.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "catalogue/definition_open.h"

#include "catalogue/reader_events.h"

namespace {

// Whoever can write a file of the set decides what snmpd registers and which
// subagent its SETs go to: a user other than root and snmpd's own (by
// ownership, which allows a chmod, or by a write bit of the group or of every
// user) deserves the administrator's attention. The group of root and
// snmpd's own group are no other user. This holds for every file of the set:
// the primary file and the catalogue matter as much as a listed file, the
// catalogue more, as it names the others.
bool WritableByAnotherUser(const struct stat &st) {
    if (st.st_uid != 0 && st.st_uid != geteuid()) return true;
    if ((st.st_mode & S_IWOTH) != 0) return true;
    return (st.st_mode & S_IWGRP) != 0 && st.st_gid != 0 && st.st_gid != getegid();
}

}  // namespace

namespace {

// Definition files opened since the last ResetFilesOpened. File-static: only
// the opener counts; the registration reports it.
int s_filesOpened = 0;

}  // namespace

void ResetFilesOpened() { s_filesOpened = 0; }
int FilesOpened() { return s_filesOpened; }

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
    if (WritableByAnotherUser(st)) {
        // Read all the same: administrators have long kept such files, and
        // refusing them now would silently drop their objects.
        snmp_log(LOG_NOTICE,
                 "zubX: %s is writable by a user other than root or snmpd's user, read all the same\n", path);
        ZUBX_READER_EVENT(fileEvent, path, FILE_WRITABLE_BY_OTHERS);
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *stream = fdopen(fd, "r");
    if (stream == nullptr) close(fd);
    if (stream != nullptr) s_filesOpened++;
    return stream;
}
