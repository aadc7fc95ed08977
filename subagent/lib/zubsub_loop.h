// The subagent's life on the link: register with the module, answer every
// REQUEST with one RESPONSE (every batch of REQUEST slots with one datagram
// of RESPONSE slots), register again on every COLD_START, and send
// DISCONNECT when asked to stop.
#pragma once

#include <cstdint>
#include <string>

#include "subagent/lib/zubsub_batch.h"
#include "subagent/lib/zubsub_handler.h"
#include "subagent/lib/zubsub_notify.h"

namespace zubsub {

struct LinkConfig {
    std::string name = "zubx-subagent";  // REGISTER name, at most 83 characters kept
    int32_t submib = -1;                 // the subMIB served
    // The module and its subagents share one interface address: the
    // subagent binds there and sends REGISTER and DISCONNECT to it.
    std::string address = LINK_DEFAULT_ADDRESS;
    uint16_t port = 0;  // the port to listen on; 0 picks a free one
    uint16_t module_port = LINK_DEFAULT_BASE_PORT;
    // The batch extension: the most 404-byte slots taken in one datagram and
    // sent in one answer, announced in every REGISTER. 0 or 1: no batching,
    // the base format byte for byte (a datagram of any size but 404 bytes is
    // ignored). Above LINK_BATCH_MAX it is LINK_BATCH_MAX, the most the
    // module ever sends.
    uint32_t batch_max = LINK_BATCH_MAX;
    // The notification extension: announce LINK_FEATURE_NOTIFY, so that
    // Notify's datagrams reach snmpd's sinks. Off: the module only logs them.
    bool notifications = false;
    // The status extension: announce LINK_FEATURE_STATUS, so that a
    // handler's refusal status (Handler::SetStatus) reaches the manager.
    bool status_codes = false;
    // Test knobs: never answer (still register), or answer this late.
    bool silent = false;
    int delay_ms = 0;
};

// Runs until the stop flag is raised (RequestStop, or a signal after
// InstallStopSignals), then sends DISCONNECT. Returns 0 after a clean stop,
// 1 when the socket cannot be opened.
//
// With batching on, a datagram of more than 404 bytes is a batch: its whole
// slots are answered by AnswerBatch (zubsub_batch.h) with one datagram of
// RESPONSE slots, and a lone 404-byte OP_GETNEXT_RUN too. Bytes after the
// last whole slot are ignored; so are slots beyond the limit (the first
// `batch_max` are answered). A batch whose first slot is no REQUEST is
// ignored whole. Every other 404-byte datagram is handled as without batching.
//
// Logs through `log`:
//   "listening on A:P submib=N"
//   "register name=S submib=N port=P pid=D"  (each REGISTER sent; with
//                                             batching " batch_max=M" follows,
//                                             then " notify" and " status"
//                                             for the extensions announced)
//   "cold_start"                              (each COLD_START received)
//   "request op=GETNEXT oid=1.3.6.1.4.1.749.22.1"  (each single REQUEST)
//   "response oid=... value_type=T"  or  "response empty"
//   "batch slots=N"                           (each batch datagram: its N
//                                             request slots taken)
//   "slot I/N op=GET oid=..."                 (each request slot, see
//                                             AnswerBatch; not in --silent)
//   "answer slots=M empty=E"                  (the batch answer sent)
//   (a batch's lines reach `log` in one call, joined by line ends, after
//   its answer went out: one write per batch datagram)
//   "disconnect submib=N"
//   "ignored: <reason>"                       (datagrams or bytes not acted on)
// So "request" lines count single datagrams and "batch" lines batch
// datagrams, one line each.
int RunSubagent(const LinkConfig &config, Handler &handler, const LogFn &log);

// Sends a notification from the running subagent's socket (the module takes
// it only from there): `notification` is the value of snmpTrapOID.0, under
// 1.3.6.1.4.1.749.<submib>; `varbinds` follow sysUpTime.0 and snmpTrapOID.0,
// each under the enterprise arc, at most LINK_NOTIFY_VARBINDS_MAX. Call it
// on the thread of RunSubagent, from a Handler or ColdStart. Returns false,
// with the reason in `why` and a line "notify failed: <why>" in the log,
// when no subagent runs, the link did not announce notifications
// (LinkConfig::notifications), the module would drop the notification, or
// sending fails. Logs "notify oid=... varbinds=N" when sent. The module
// passes at most a burst of 10 and 2 a second on (docs/link.md).
bool Notify(const Oid &notification, const std::vector<Varbind> &varbinds, std::string *why = nullptr);

}  // namespace zubsub
