// Opening a definition or catalogue file for reading.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "catalogue/definition_open.h"

#include "catalogue/reader_events.h"
#include "trace/peer_log.h"

#include <limits.h>

namespace {

// Set only by tools, which judge the files for snmpd's user rather than
// their own; null: the module's own effective user.
const FileTrust *s_definitionTrust = nullptr;

}  // namespace

void SetDefinitionTrust(const FileTrust *trust) { s_definitionTrust = trust; }

const char *ShownDefinitionPath(char *shown, const char *path) {
    return EscapePeerText(shown, DEFINITION_PATH_SHOWN_SIZE, path, PATH_TRUST_WHY_SIZE);
}

namespace {

// Definition files opened since the last ResetFilesOpened. File-static: only
// the opener counts; the registration reports it.
int s_filesOpened = 0;

}  // namespace

void ResetFilesOpened() { s_filesOpened = 0; }
int FilesOpened() { return s_filesOpened; }

FILE *OpenDefinitionFile(const char *path) {
    // Whoever can write a file of the set, or a directory above it, decides
    // what snmpd registers and which subagent its SETs go to, and can point
    // a symlink at a file of root's that snmpd would read and, word by word,
    // log. Such a file is not read, with a line, as sshd's StrictModes
    // refuses a key. The primary file and the catalogue matter as much as a
    // listed file, the catalogue more, as it names the others.
    FileTrust own = EffectiveFileTrust();
    const FileTrust &trust = s_definitionTrust != nullptr ? *s_definitionTrust : own;
    char why[PATH_TRUST_WHY_SIZE];
    struct stat walked;
    PathTrustResult verdict = JudgePathTrust(path, trust, why, sizeof why, &walked);
    if (verdict == PATH_ABSENT) return nullptr;  // would not open: passed over without a message
    if (verdict == PATH_REFUSED) {
        char shownPath[DEFINITION_PATH_SHOWN_SIZE];
        char shownWhy[DEFINITION_PATH_SHOWN_SIZE];
        EscapePeerText(shownWhy, sizeof shownWhy, why, sizeof why);
        snmp_log(LOG_WARNING, "zubX: %s is not read: %s\n", ShownDefinitionPath(shownPath, path), shownWhy);
        ZUBX_READER_EVENT(fileRefused, path, why);
        return nullptr;
    }
    // Non-blocking open and a look before reading: a FIFO at a definition
    // path would block snmpd's only thread in the open, and a device such as
    // /dev/zero would never end. Only regular files are read.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;  // passed over without a message
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        char shown[DEFINITION_PATH_SHOWN_SIZE];
        snmp_log(LOG_NOTICE, "zubX: %s is not a regular file, not read\n", ShownDefinitionPath(shown, path));
        close(fd);
        return nullptr;
    }
    // Only root and the trusted user can change the path after the walk;
    // still, read nothing but the file the walk judged.
    if (st.st_dev != walked.st_dev || st.st_ino != walked.st_ino) {
        close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *stream = fdopen(fd, "r");
    if (stream == nullptr) close(fd);
    if (stream != nullptr) s_filesOpened++;
    return stream;
}
