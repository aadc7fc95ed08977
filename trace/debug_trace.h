// Debug flag word ("ZUBXDEBG") and the trace sink every trace line goes to.
// Read this first: trace is written only while a flag asks for it, and the
// sink is open whenever the flags are non-zero.
#pragma once

#include "trace/trace_state.h"

#include <cstdint>
#include <cstdio>

constexpr uint32_t DBG_STDERR = 0x1;
constexpr uint32_t DBG_CACHE = 0x2;
constexpr uint32_t DBG_REQUESTS = 0x4;
constexpr uint32_t DBG_PEER = 0x8;
constexpr uint32_t DBG_REGISTRATION = 0x10;
constexpr uint32_t DBG_CHECK_ALIVE = 0x100;

constexpr const char DEBUG_ENV_NAME[] = "ZUBXDEBG";
constexpr const char DEBUG_LOG_PATH[] = "/var/log/orel-snmp-agents/zubX.log";

// First step of every init_zubX call: flags from ZUBXDEBG, then the sink.
// The debug log is created or emptied only when it is the log itself: a
// regular file with one link, owned by root or snmpd's user, in a directory
// that is not a symlink and not writable by every user unless sticky.
// Anything else is refused without blocking, like a log that does not open.
void DebugSetUp();
// The same with the debug log file at `logPath` (DebugSetUp passes
// DEBUG_LOG_PATH); lets the tests use a private directory.
void DebugSetUpAt(const char *logPath);

inline bool DebugOn(uint32_t flag) { return (g_traceMapping.debug.flags & flag) != 0; }

// Fixed trace text: written and the sink flushed at once.
void TraceWrite(const char *text);
// Formatted trace text: written and the sink flushed at once.
void TracePrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
