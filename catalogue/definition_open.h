// Opening the definition files: regular files only, and none that another
// user can have written (the file, a directory above it, a symlink on the
// way: common/file_trust.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/file_trust.h"

// Room for a path or a reason, escaped (4 bytes per byte at worst).
constexpr size_t DEFINITION_PATH_SHOWN_SIZE = PATH_TRUST_WHY_SIZE * 4 + 1;

// `path` with its control characters escaped into `shown` (of
// DEFINITION_PATH_SHOWN_SIZE bytes), for a log line: listed paths come from
// the catalogue file. Returns `shown`.
const char *ShownDefinitionPath(char *shown, const char *path);

// fopen(path, "r") for the files of the set, except that anything but a
// regular file is refused with a notice (priority 5), as not opened, and a
// file that a user other than root or the trusted one can have written is
// refused with a warning (priority 4) naming what is wrong.
FILE *OpenDefinitionFile(const char *path);
// The user the files are judged for besides root: null (the default) for
// the process's effective user and group, as in the module.
void SetDefinitionTrust(const FileTrust *trust);

// Definition files OpenDefinitionFile opened since the last reset.
void ResetFilesOpened();
int FilesOpened();
