// Whether a file named on the command line can be read at all, and if not,
// why, in the words of a finding.
#include "tools/zubx-lint/file_problem.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/zubx-lint/lint_report.h"

std::string FileProblem(const char *path, FileRole role) {
    struct stat st;
    if (stat(path, &st) != 0) return Format("cannot open: %s", strerror(errno));
    if (S_ISDIR(st.st_mode)) {
        if (role == ROLE_SETTINGS)
            return "is a directory: the settings library reads nothing from it, so every setting is its "
                   "default";
        return role == ROLE_CATALOGUE ? "is a directory, not a catalogue file"
                                      : "is a directory, not a definition file";
    }
    // The module reads regular files only; a FIFO would also block this run.
    if (!S_ISREG(st.st_mode)) return "is not a regular file: it is not read";
    FILE *file = fopen(path, "r");
    if (file == nullptr) return Format("cannot open: %s", strerror(errno));
    fclose(file);
    if (role == ROLE_DEFINITIONS && st.st_size == 0) return "is empty: it defines no object";
    return "";
}
