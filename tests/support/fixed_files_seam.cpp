// The unit tests' FixedDefinitionFiles: the module's own lives alone in its
// archive member, which is not pulled in once this object defines the symbol.
#include "tests/support/fixed_files_seam.h"

#include <cstdio>

#include "catalogue/variable_table.h"

namespace {

constexpr int PATH_SIZE = 4096;
constexpr int PATH_COUNT = 4;
constexpr const char *const NAMES[PATH_COUNT] = {"primary-1.mibdef", "primary-2.mibdef", "catalogue-1.conf",
                                                 "catalogue-2.conf"};

// The set holds pointers to these; a test rewrites their text.
char g_paths[PATH_COUNT][PATH_SIZE] = {
    "/nonexistent-zubx-test/primary-1.mibdef", "/nonexistent-zubx-test/primary-2.mibdef",
    "/nonexistent-zubx-test/catalogue-1.conf", "/nonexistent-zubx-test/catalogue-2.conf"};

}  // namespace

const DefinitionFileSet FixedDefinitionFiles = {{g_paths[0], g_paths[1]}, {g_paths[2], g_paths[3]}};

void PointFixedFilesAt(const std::string &dir) {
    for (int k = 0; k < PATH_COUNT; k++) snprintf(g_paths[k], PATH_SIZE, "%s/%s", dir.c_str(), NAMES[k]);
}

std::string FixedFilePath(int index) { return g_paths[index]; }
