// Debug flag word and trace sink: read "ZUBXDEBG" at every load and open the
// sink the flags ask for. The sink is never closed: trace may be written until
// the process ends.
#include "trace/debug_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>


namespace {

constexpr mode_t DEBUG_LOG_MODE = 0640;
constexpr int DEBUG_LOG_DIR_MAX = 4096;  // PATH_MAX: bytes of the directory part, NUL included

// The directory of `path` (everything before its last slash, "/" for a file
// at the root, "." without a slash) into `dir`, and the file name after it.
// False when the directory part does not fit or there is no file name.
bool SplitLogPath(const char *path, char dir[DEBUG_LOG_DIR_MAX], const char **name) {
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        strcpy(dir, ".");
        *name = path;
    } else {
        size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
        if (length >= DEBUG_LOG_DIR_MAX) return false;
        memcpy(dir, path, length);
        dir[length] = '\0';
        *name = slash + 1;
    }
    return **name != '\0';
}

// The log's directory, itself not a symlink: snmpd runs as root and must
// not follow a link planted in the directory's place to write elsewhere.
// A directory every user may write to is refused unless it is sticky: there
// anyone could remove or replace the log the administrator reads. A group
// that may write is the administrator's own choice (a log directory shared by
// the agents' group) and is accepted; the checks on the file itself stop any
// truncation of a file that is not the log.
int OpenLogDirectory(const char *dir) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            snmp_log(LOG_ERR, "zubX: %s is a symlink or not a directory\n", dir);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) {
        snmp_log(LOG_ERR, "zubX: %s is writable by every user and not sticky\n", dir);
        close(fd);
        return -1;
    }
    return fd;
}

// What may be emptied and written: a regular file with one link, owned by
// root or by snmpd's own user. A FIFO would block the open (without a
// reader) or every write; a hard link would let snmpd empty the file it
// shares its inode with; a file of another user is that user's, not the log.
bool UsableLogFile(const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_uid == 0 || st.st_uid == geteuid());
}

void NoteUnusableLogFile(const char *path) {
    snmp_log(LOG_ERR, "zubX: %s is not a regular file with one link owned by root or snmpd's user\n", path);
}

// Same effect as fopen(path, "w") on the debug log, except that nothing but
// the log itself is ever opened or emptied. Symlinks are refused at the file
// (O_NOFOLLOW) and at its directory; the open does not block (O_NONBLOCK:
// a FIFO without reader fails at once with ENXIO); the file is emptied only
// after fstat on the opened descriptor has shown it to be the log, so
// nothing can be swapped in between the check and the truncation.
FILE *OpenDebugLog(const char *path) {
    char dir[DEBUG_LOG_DIR_MAX];
    const char *name = nullptr;
    if (!SplitLogPath(path, dir, &name)) return nullptr;
    int dirFd = OpenLogDirectory(dir);
    if (dirFd < 0) return nullptr;
    int fd = openat(dirFd, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    DEBUG_LOG_MODE);
    int openError = errno;
    close(dirFd);
    if (fd < 0) {
        if (openError == ENXIO) NoteUnusableLogFile(path);  // a FIFO or socket without reader
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    if (!UsableLogFile(st)) {
        NoteUnusableLogFile(path);
        close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (ftruncate(fd, 0) != 0 || flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *stream = fdopen(fd, "w");
    if (stream == nullptr) close(fd);
    return stream;
}

}  // namespace

void DebugSetUp() { DebugSetUpAt(DEBUG_LOG_PATH); }

void DebugSetUpAt(const char *logPath) {
    const char *word = getenv(DEBUG_ENV_NAME);
    // Decimal only: "0x8" stops at the x and gives 0. Only the low 32 bits
    // of the conversion count, so an overflowing value keeps its bit pattern.
    if (word != nullptr) g_traceMapping.debug.flags = static_cast<uint32_t>(strtol(word, nullptr, 10));
    if (g_traceMapping.debug.flags == 0) return;

    if (DebugOn(DBG_STDERR)) {
        g_traceMapping.debug.sink = stderr;
        return;
    }
    // The stream of an earlier load is not closed, so nothing that still
    // holds it can write to a closed stream.
    g_traceMapping.debug.sink = OpenDebugLog(logPath);
    if (g_traceMapping.debug.sink == nullptr) {
        snmp_log(LOG_ERR, "Cannot write to %s, disabling debug\n", logPath);
        // Every bit, the liveness test included: it has no trace to explain it.
        g_traceMapping.debug.flags = 0;
    }
}

void TraceWrite(const char *text) {
    if (g_traceMapping.debug.sink == nullptr) return;
    fputs(text, g_traceMapping.debug.sink);
    fflush(g_traceMapping.debug.sink);
}

void TracePrintf(const char *format, ...) {
    if (g_traceMapping.debug.sink == nullptr) return;
    va_list args;
    va_start(args, format);
    vfprintf(g_traceMapping.debug.sink, format, args);
    va_end(args);
    fflush(g_traceMapping.debug.sink);
}
