// The subagent's life on the link: register with the module, answer every
// REQUEST with one RESPONSE, register again on every COLD_START, and send
// DISCONNECT when asked to stop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "subagent/lib/zubsub_handler.h"

namespace zubsub {

// One line of the subagent's log, without its line end.
using LogFn = std::function<void(std::string_view)>;

struct LinkConfig {
    std::string name = "zubx-subagent";  // REGISTER name, at most 83 characters kept
    int32_t submib = -1;                 // the subMIB served
    // The module and its subagents share one interface address: the
    // subagent binds there and sends REGISTER and DISCONNECT to it.
    std::string address = LINK_DEFAULT_ADDRESS;
    uint16_t port = 0;  // the port to listen on; 0 picks a free one
    uint16_t module_port = LINK_DEFAULT_BASE_PORT;
    // Test knobs: never answer (still register), or answer this late.
    bool silent = false;
    int delay_ms = 0;
};

// Runs until the stop flag is raised (RequestStop, or a signal after
// InstallStopSignals), then sends DISCONNECT. Returns 0 after a clean stop,
// 1 when the socket cannot be opened. Logs through `log`:
//   "listening on A:P submib=N"
//   "register name=S submib=N port=P pid=D"  (each REGISTER sent)
//   "cold_start"                              (each COLD_START received)
//   "request op=GETNEXT oid=1.3.6.1.4.1.749.22.1"  (each REQUEST received)
//   "response oid=... value_type=T"  or  "response empty"
//   "disconnect submib=N"
//   "ignored: <reason>"                       (datagrams not acted on)
int RunSubagent(const LinkConfig &config, Handler &handler, const LogFn &log);

}  // namespace zubsub
