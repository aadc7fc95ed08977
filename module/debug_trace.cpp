// Debug flag word and trace sink: read "ZUBXDEBG" at every load and open the
// sink the flags ask for. The sink is never closed: trace may be written until
// the process ends.
#include "module/debug_trace.h"

#include <fcntl.h>
#include <unistd.h>

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <cstdarg>
#include <cstdlib>

DebugState g_debug = {0, nullptr};

namespace {

constexpr mode_t DEBUG_LOG_MODE = 0640;

// Same effect as fopen(path, "w"), except that a symlink planted at the fixed
// path is refused: snmpd runs as root and must not truncate whatever the link
// points at.
FILE *OpenDebugLog(const char *path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, DEBUG_LOG_MODE);
    if (fd < 0) return nullptr;
    FILE *stream = fdopen(fd, "w");
    if (stream == nullptr) close(fd);
    return stream;
}

}  // namespace

void DebugSetUp() { DebugSetUpAt(DEBUG_LOG_PATH); }

void DebugSetUpAt(const char *logPath) {
    const char *word = getenv(DEBUG_ENV_NAME);
    // Decimal only: "0x8" stops at the x and gives 0. Only the low 32 bits
    // of the conversion count, so an overflowing value keeps its bit pattern.
    if (word != nullptr) g_debug.flags = static_cast<uint32_t>(strtol(word, nullptr, 10));
    if (g_debug.flags == 0) return;

    if (DebugOn(DBG_STDERR)) {
        g_debug.sink = stderr;
        return;
    }
    // The stream of an earlier load is not closed, so nothing that still
    // holds it can write to a closed stream.
    g_debug.sink = OpenDebugLog(logPath);
    if (g_debug.sink == nullptr) {
        snmp_log(LOG_ERR, "Cannot write to %s, disabling debug\n", logPath);
        // Every bit, the liveness test included: it has no trace to explain it.
        g_debug.flags = 0;
    }
}

void TraceWrite(const char *text) {
    if (g_debug.sink == nullptr) return;
    fputs(text, g_debug.sink);
    fflush(g_debug.sink);
}

void TracePrintf(const char *format, ...) {
    if (g_debug.sink == nullptr) return;
    va_list args;
    va_start(args, format);
    vfprintf(g_debug.sink, format, args);
    va_end(args);
    fflush(g_debug.sink);
}
