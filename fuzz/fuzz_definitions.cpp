// Fuzzes the definition readers: the whole input as one mibdef stream and as
// one conf stream (fmemopen, a small capacity too), then the input split at
// NUL bytes into a file tree that the catalogue walk reads from disk:
//
//   section 0  primary.mibdef        the primary definition file
//   section 1  catalogue             one path per line, e.g. "a.mibdef"
//   section 2  a.mibdef              section 3  b.conf
//   section 4  zubquillobjects.conf  (a legacy file)
//
// The files live in a private directory, the working directory while the
// input runs, so catalogue lines name them by relative path. The walk runs
// with the registration dump on, into /dev/null.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalogue/definition_reader.h"
#include "catalogue/variable_table.h"
#include "fuzz_support.h"

namespace {

constexpr int SECTIONS = 5;
const char *const SECTION_FILE[SECTIONS] = {"primary.mibdef", "catalogue", "a.mibdef", "b.conf",
                                            "zubquillobjects.conf"};
constexpr int SMALL_CAPACITY = 3;
variable7 g_table[MAX_MIB_ITEMS];

void ReadStream(const uint8_t *data, size_t size, int (*reader)(FILE *, variable7 *, int), int capacity) {
    if (size == 0) return;
    FILE *stream = fmemopen(const_cast<uint8_t *>(data), size, "r");
    if (!stream) return;
    int n = reader(stream, g_table, capacity);
    fclose(stream);
    if (n < 0 || n > capacity) __builtin_trap();  // a reader stored past its capacity
}

void WriteSection(int k, const uint8_t *data, size_t size) {
    FILE *f = fopen(SECTION_FILE[k], "w");
    if (!f) __builtin_trap();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
}

char g_dir[64];

// The tree exists only while one input runs: libFuzzer may end the process
// without running exit handlers, and nothing is to be left behind.
void MakeTree() {
    mkdir(g_dir, 0700);
    if (chdir(g_dir) != 0) __builtin_trap();
}

void RemoveTree() {
    for (const char *name : SECTION_FILE) unlink(name);
    if (chdir("/") != 0) __builtin_trap();
    rmdir(g_dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    FuzzQuietLog();
    // Memory-backed when possible: the tree is rewritten for every input.
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    snprintf(g_dir, sizeof g_dir, "%s/zubx-fuzz-definitions-%d", base, static_cast<int>(getpid()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ReadStream(data, size, ReadMibdefObjects, MAX_MIB_ITEMS);
    ReadStream(data, size, ReadConfObjects, MAX_MIB_ITEMS);
    ReadStream(data, size, ReadMibdefObjects, SMALL_CAPACITY);

    MakeTree();
    size_t start = 0;
    for (int k = 0; k < SECTIONS; k++) {
        const void *nul = start < size ? memchr(data + start, 0, size - start) : nullptr;
        size_t end = nul ? static_cast<const uint8_t *>(nul) - data : size;
        WriteSection(k, data + start, start < size ? end - start : 0);
        start = end < size ? end + 1 : size;
    }

    const DefinitionFileSet files = {{"primary.mibdef", "missing-primary.mibdef"},
                                     {"catalogue", "missing-catalogue"}};
    FuzzTrace(DBG_REGISTRATION);
    int n = BuildVariableTable(files, g_table, REGISTER_CAPACITY_NOTICE);
    FuzzTrace(0);
    RemoveTree();
    if (n < 0 || n > MAX_MIB_ITEMS) __builtin_trap();
    for (int i = 0; i < n; i++)
        if (g_table[i].namelen > RECORD_NAME_LEN) __builtin_trap();  // more than the record holds
    for (int i = 1; i < n; i++)
        if (CompareVariables(&g_table[i - 1], &g_table[i]) > 0) __builtin_trap();  // not sorted
    return 0;
}
