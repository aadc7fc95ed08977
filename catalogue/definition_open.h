// Opening the definition files: regular files only, and a notice for a file
// another user can write to.
#pragma once

#include <cstdint>
#include <cstdio>

// fopen(path, "r") for the files of the set, except that anything but a
// regular file is refused with a notice (priority 5), as not opened. A file
// that another user can write to draws a notice and is read all the same.
FILE *OpenDefinitionFile(const char *path);

// Definition files OpenDefinitionFile opened since the last reset.
void ResetFilesOpened();
int FilesOpened();
