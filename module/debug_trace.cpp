// Placeholder body: replaced by the owner of this file.
#include "module/debug_trace.h"
DebugState g_debug = {0, nullptr};
void DebugSetUp() {}
void TraceWrite(const char *) {}
void TracePrintf(const char *, ...) {}
