// zubx-lint --settings: the settings file the module's link settings come
// from. Whether a value is usable is asked of the settings library itself,
// so the findings agree with what the module gets.
#pragma once

#include <string>
#include <vector>

#include "common/file_trust.h"
#include "tools/zubx-lint/lint_report.h"

// Checks the settings file `path`, or, when it is null, the file the module
// would read in this environment (ZUBCONF_FILE, else the library's default
// path). A file that a user other than root or `trust`'s can have written
// is refused, as the module refuses it. Appends the findings to `out` and
// returns the summary: the value the module would use for each key.
std::string CheckSettings(const char *path, const FileTrust &trust, std::vector<Diagnostic> *out);
