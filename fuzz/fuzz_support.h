// What every fuzz target needs around the module code: snmp_log lines
// swallowed (a logged line is the module surviving bad input, not a finding)
// and a trace sink that writes nowhere, so the trace and dump code runs too.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdio>

#include "trace/debug_trace.h"

inline int FuzzDiscardLog(int, int, void *, void *) { return 1; }

inline void FuzzQuietLog() {
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, FuzzDiscardLog, nullptr);
    snmp_enable_calllog();
}

// Trace with `flags` into /dev/null; 0 turns the trace off again.
inline void FuzzTrace(uint32_t flags) {
    static FILE *sink = fopen("/dev/null", "w");
    g_traceMapping.debug.flags = sink ? flags : 0;
    g_traceMapping.debug.sink = sink;
}
