// The subagent's life on the link: register with the module, answer every
// REQUEST with one RESPONSE (every batch of REQUEST slots with one datagram
// of RESPONSE slots), register again on every COLD_START, and send
// DISCONNECT when asked to stop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/link_register_ack.h"

#include "subagent/lib/zubsub_batch.h"
#include "subagent/lib/zubsub_handler.h"
#include "subagent/lib/zubsub_sender.h"
#include "subagent/lib/zubsub_notify.h"

namespace zubsub {

// What the module said of a REGISTER (the registration acknowledgement).
struct RegisterOutcome {
    bool accepted = false;
    int32_t reason = LINK_ACK_REASON_NONE;  // LINK_ACK_REASON_*, see LinkAckReasonName
    std::string text;                       // the module's words
    uint32_t features = 0;                  // LINK_FEATURE_* bits it took
};

constexpr int REGISTER_REFUSED_EXIT = 3;  // RunSubagent's result after register_tries refusals
constexpr int REGISTER_RETRY_MS = 1000;
// A REGISTER that asked for an acknowledgement and got none (the module may
// drop one under a flood, or not run yet) is sent again after 1 s, then
// after twice as long each time, at most 30 s apart.
constexpr int REGISTER_ACK_WAIT_MS = 1000;
constexpr int REGISTER_ACK_WAIT_MAX_MS = 30000;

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
    // The registration acknowledgement: every REGISTER asks the module for
    // a REGISTER_ACK (a module without the extension ignores the bit).
    bool register_ack = true;
    // After this many refusals in a row RunSubagent gives up and returns
    // REGISTER_REFUSED_EXIT; 0 keeps trying. A refused REGISTER is sent
    // again after REGISTER_RETRY_MS, and at every COLD_START.
    int register_tries = 0;
    // With register_ack: the wait for an acknowledgement before the REGISTER
    // is sent again, doubled after each one unanswered up to the second
    // figure. An acknowledgement, or a REQUEST from the module (which asks
    // only what it has registered), ends the resending; a COLD_START starts
    // it afresh from the first figure.
    int register_ack_wait_ms = REGISTER_ACK_WAIT_MS;
    int register_ack_wait_max_ms = REGISTER_ACK_WAIT_MAX_MS;
    // Told of every acknowledgement received.
    std::function<void(const RegisterOutcome &)> on_register;
    // Whose socket at the module's address and port may send REQUEST and
    // COLD_START (zubsub_sender.h): user names, or uids as numbers.
    std::vector<std::string> module_users = DEFAULT_MODULE_USERS;
    // The notification extension: announce LINK_FEATURE_NOTIFY, so that
    // Notify's datagrams reach snmpd's sinks. Off: the module only logs them.
    bool notifications = false;
    // The status extension: announce LINK_FEATURE_STATUS, so that a
    // handler's refusal status (Handler::SetStatus) reaches the manager
    // (wrongValue, not resourceUnavailable). With register_ack the status
    // goes out only once the acknowledgement said the module took it: a
    // module without the extension sends none, ignores the bit, and gets
    // the base format's empty answers as before.
    bool status_codes = true;
    // Test knobs: never answer (still register), or answer this late.
    bool silent = false;
    int delay_ms = 0;
};

// Only the module's socket is heard. The socket is connected to the
// module's address and port (unless the address is the wildcard), so the
// kernel drops every other sender's datagram before the subagent sees it: a
// flood from other local users costs it nothing and makes no line. What
// does arrive from elsewhere (on the wildcard) is dropped before it is
// read, with a refusal line at most once a second. A datagram from the
// module's address and port is acted on, and logged as ignored, only when
// the socket there is owned by a module user (CheckSender, one exact owner
// lookup per datagram): snmpd may be stopped and its port held by anyone.
// While nothing listens at the module's port a connected socket is told so
// (ECONNREFUSED): one line, and the REGISTER is sent again with the
// acknowledgement's backoff (when asked for) and at the next COLD_START.
//
// Runs until the stop flag is raised (RequestStop, or a signal after
// InstallStopSignals), then sends DISCONNECT. Returns 0 after a clean stop,
// 1 when the socket cannot be opened, REGISTER_REFUSED_EXIT when the module
// refused `register_tries` REGISTERs in a row.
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
//   "register unacknowledged after M ms; sending it again"  (see
//                                             register_ack_wait_ms)
//   "nothing listens at the module's port A:P"  (ECONNREFUSED; once until
//                                             the module is heard again)
//   "register name=S submib=N port=P pid=D"  (each REGISTER sent; with
//                                             batching " batch_max=M" follows,
//                                             then " notify" and " status"
//                                             for the extensions announced)
//   "registered submib=N port=P"              (an acknowledgement: accepted)
//   "register refused: REASON: TEXT"          (an acknowledgement: refused)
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
//   "refused: REQUEST from A:P, not the module's port M"   (and the other
//                                             refusals of zubsub_sender.h: a
//                                             datagram not from the module's
//                                             socket, named by its command or
//                                             as "datagram"; at most one line
//                                             a second, with the count of the
//                                             others)
//   "module user NAME unknown; skipped"       (at start)
// So "request" lines count single datagrams and "batch" lines batch
// datagrams, one line each.
int RunSubagent(const LinkConfig &config, Handler &handler, const LogFn &log);

// Sends a notification from the running subagent's socket (the module takes
// it only from there): `notification` is the value of snmpTrapOID.0, under
// 1.3.6.1.4.1.749.<submib>; `varbinds` follow sysUpTime.0 and snmpTrapOID.0,
// each under the enterprise arc, at most LINK_NOTIFY_VARBINDS_MAX. Call it
// on the thread of RunSubagent: from a Handler, ColdStart or on_register.
// Returns false, with the reason in `why` and a line "notify failed: <why>"
// in the log, when no subagent runs on this thread, the link did not announce notifications
// (LinkConfig::notifications), the module would drop the notification, or
// sending fails. Logs "notify oid=... varbinds=N" when sent. The module
// passes at most a burst of 10 and 2 a second on (docs/link.md).
bool Notify(const Oid &notification, const std::vector<Varbind> &varbinds, std::string *why = nullptr);

}  // namespace zubsub
