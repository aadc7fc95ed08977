// Test seam for the module's fixed definition file set: every unit-test
// binary links its own FixedDefinitionFiles (fixed_files_seam.cpp) in place
// of the module's, so a load in a test never opens the host's /opt files.
// Until a test points it somewhere, the set names paths that do not exist.
#pragma once

#include <string>

// The four fixed paths become DIR/primary-1.mibdef, DIR/primary-2.mibdef,
// DIR/catalogue-1.conf and DIR/catalogue-2.conf.
void PointFixedFilesAt(const std::string &dir);
// Each path of the set, in the order a load tries them.
std::string FixedFilePath(int index);
