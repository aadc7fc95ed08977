// Initialises the real Net-SNMP agent library once per test binary.
#include "tests/support/agent_fixture.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "trace/debug_trace.h"

namespace {

// Filled by OnLog and shared by all LogCapture calls. Lines() hands out a reference to it, so a
// Clear() or further logging changes what the caller holds.
std::vector<LoggedLine> g_lines;

int OnLog(int, int, void *serverarg, void *) {
    const auto *message = static_cast<const snmp_log_message *>(serverarg);
    // The text is copied with its line end, which is why Count needs the newline in its argument.
    // A null message becomes an empty string.
    g_lines.push_back({message->priority, message->msg ? message->msg : ""});
    return SNMPERR_SUCCESS;
}

class AgentEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // No MIB files, no configuration files, no persistent state: the
        // agent library is wanted for its registry and logger only.
        setenv("MIBS", "", 1);
        setenv("SNMPCONFPATH", "/nonexistent-zubx-test", 1);
        setenv("SNMP_PERSISTENT_DIR", "/tmp", 1);
        // Never the host's settings file; a test that wants one names its own.
        setenv("ZUBCONF_FILE", "/nonexistent-zubx-test/zubconf.conf", 1);
        // These settings must precede init_snmp, which would otherwise read configuration files.
        // Role 0 makes this process a master agent, so it looks for no other agent to connect to.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 0);
        snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, OnLog, nullptr);
        // Without this, snmp_log does not pass its messages to the registered callback and g_lines
        // stays empty.
        snmp_enable_calllog();
        init_agent("zubx-test");
        init_snmp("zubx-test");
        // Drops what initialisation logged, so the first test starts with an empty capture.
        g_lines.clear();
    }
};

// The initialiser registers the environment before main runs the tests. GoogleTest owns and
// deletes the object.
[[maybe_unused]] auto *const g_environment = ::testing::AddGlobalTestEnvironment(new AgentEnvironment);

}  // namespace

void LogCapture::Clear() { g_lines.clear(); }

const std::vector<LoggedLine> &LogCapture::Lines() { return g_lines; }

int LogCapture::Count(int priority, const std::string &text) {
    int n = 0;
    for (const auto &line : g_lines)
        if (line.priority == priority && line.text == text) n++;
    return n;
}

std::string LogCapture::Dump() {
    std::string all;
    for (const auto &line : g_lines) all += "[" + std::to_string(line.priority) + "] " + line.text;
    return all;
}

TraceCapture::TraceCapture() : buffer_(nullptr), size_(0), previous_(g_traceMapping.debug.sink) {
    stream_ = open_memstream(&buffer_, &size_);
    g_traceMapping.debug.sink = stream_;
}

TraceCapture::~TraceCapture() {
    // The sink is restored before its stream closes, so no trace can reach a closed FILE. The
    // buffer is freed last because fclose may still write to it.
    g_traceMapping.debug.sink = previous_;
    fclose(stream_);
    free(buffer_);
}

std::string TraceCapture::Text() {
    // open_memstream brings buffer_ and size_ up to date only on a flush or close.
    fflush(stream_);
    return std::string(buffer_, size_);
}
