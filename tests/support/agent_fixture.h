// Test support: the real Net-SNMP agent library initialised in-process as an
// embedded agent, with snmp_log output captured through Net-SNMP's logging
// callback, and the module's trace sink captured in memory.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct LoggedLine {
    int priority;
    std::string text;
};

// Everything snmp_log wrote since the last Clear(), in order.
class LogCapture {
public:
    static void Clear();
    static const std::vector<LoggedLine> &Lines();
    // Number of lines equal to `text` (with its line end) at `priority`.
    static int Count(int priority, const std::string &text);
    // All captured text joined, for failure messages.
    static std::string Dump();
};

// Replaces the module's trace sink with an in-memory stream for its lifetime.
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;
    // Flushes the stream and returns everything written so far.
    std::string Text();

private:
    FILE *stream_;
    char *buffer_;
    size_t size_;
    FILE *previous_;
};
