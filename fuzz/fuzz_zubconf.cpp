// Fuzzes the settings library's file parser: the input is the settings file
// (ZUBCONF_FILE names a private file) and the module's two lookups
// run over it, plus both lookups of one odd key that the input's last byte
// picks (any caller may ask for any key; a fixed few keep the library's
// once-per-key reports on standard error, where libFuzzer writes, bounded),
// and the line observer with the invariants of what it hands over.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zubconf.h"

namespace {

const char *const ODD_KEYS[] = {"", "#", "zubXSocket", "zubXSocketBase zubXSocketIf", "zubxsocketbase",
                                "=", "zubXSocketIf\t"};
constexpr size_t ODD_KEY_COUNT = sizeof ODD_KEYS / sizeof ODD_KEYS[0];
char g_path[64];

// What the line observer hands over must hold for any file: lines counted
// from 1 without a gap, a key of no blank or "#", a value trimmed at both
// ends and without "#".
struct LineWatch {
    int last;
};

int CheckLine(void *context, int number, const char *key, const char *value, int) {
    auto *watch = static_cast<LineWatch *>(context);
    if (number != watch->last + 1) abort();
    watch->last = number;
    if (key != nullptr && (key[0] == '\0' || strpbrk(key, " \t\r\n#") != nullptr)) abort();
    size_t len = strlen(value);
    if (strchr(value, '#') != nullptr) abort();
    if (len > 0 && (strchr(" \t\r\n", value[0]) != nullptr || strchr(" \t\r\n", value[len - 1]) != nullptr))
        abort();
    if (key == nullptr && len > 0) abort();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Written for each input and removed after it, so nothing is left behind.
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    snprintf(g_path, sizeof g_path, "%s/zubx-fuzz-zubconf-%d", base, static_cast<int>(getpid()));
    setenv(ZUBCONF_PATH_ENV, g_path, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fopen(g_path, "w");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);

    uint16_t port = 0;
    zubconf_get_ushort("zubXSocketBase", &port);

    zubconf_netif work{};
    const unsigned char preset[4] = {127, 0, 0, 1};
    memcpy(work.address, preset, sizeof preset);
    uint32_t address = 0;
    zubconf_get_netif("zubXSocketIf", &work, &address);

    LineWatch watch = {0};
    if (zubconf_read_lines(g_path, CheckLine, &watch) != 1) abort();

    const char *key = ODD_KEYS[size ? data[size - 1] % ODD_KEY_COUNT : 0];
    zubconf_get_ushort(key, &port);
    zubconf_get_netif(key, &work, &address);
    unlink(g_path);
    return 0;
}
