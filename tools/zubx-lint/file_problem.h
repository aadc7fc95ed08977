// What is wrong with a file named on the command line, said before its lines.
#pragma once

#include <string>

enum FileRole { ROLE_DEFINITIONS, ROLE_CATALOGUE, ROLE_SETTINGS };
// What is wrong with a file named on the command line, as the text of a
// finding about it ("cannot open: ...", "is a directory, ..."), or "" when
// it is a regular file that opens. An empty file is a problem for a
// definition file only: an empty catalogue or settings file is legal.
std::string FileProblem(const char *path, FileRole role);
