// Log lines that a peer's datagram causes, rate-limited per kind, and the
// escaping of peer-chosen text before it reaches the log or the trace.
// Read this first: any local process can send datagrams to the link socket,
// so every line it can cause must be bounded, and nothing it names may carry
// a line end into snmpd's log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/link_message.h"

// One kind per line a peer can cause; each kind has its own budget.
enum PeerLogKind : int {
    PEER_LOG_UNKNOWN_COMMAND,  // "!!recvfrom Command=%d unrecognized"
    PEER_LOG_REGISTER,         // REGISTER notices
    PEER_LOG_DISCONNECT,       // DISCONNECT notices
    PEER_LOG_SEND_TRAP,        // "subagent says SEND_TRAP"
    PEER_LOG_BAD_ANSWER,       // an answer refused by the relay
    PEER_LOG_STRAY_RESPONSE,   // a RESPONSE nobody waited for, or from another port
    PEER_LOG_REFUSED,          // a REGISTER or DISCONNECT refused: its own budget, so a
                               // flood of refusals cannot hide real registrations
    PEER_LOG_ANSWER_PATTERN,   // a subagent's answers that cost an exchange per object
    PEER_LOG_NOTIFICATION,     // a notification dropped: malformed, or over its rate
    PEER_LOG_NOTIFICATION_SENT,  // a notification handed to snmpd's sinks
    PEER_LOG_REFUSAL_STATUS,   // a write refusal with a status it may not give
    PEER_LOG_GONE,             // "S is gone": a subagent's socket closed or replaced
    PEER_LOG_LOOKUP_LIMIT,     // a REGISTER or DISCONNECT dropped: its sender's lookups spent
    PEER_LOG_FLOODED_WAIT,     // a wait without answer while the link socket dropped datagrams
    PEER_LOG_NO_SUBAGENT,      // a GET or SET on an object whose subMIB no subagent serves
    PEER_LOG_KIND_COUNT
};

// Per kind, at most PEER_LOG_BURST lines per window of PEER_LOG_WINDOW_MS;
// the rest are counted, and the first line of the kind after the window (or
// the next ResetPeerLog) reports them as one summary line.
constexpr int PEER_LOG_BURST = 10;
constexpr int64_t PEER_LOG_WINDOW_MS = 10000;

// snmp_log(priority, format, ...) unless the kind's budget is spent.
// Returns 1 when the line was written, 0 when it was counted only.
int PeerLog(PeerLogKind kind, int priority, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Writes the pending summaries and starts every kind afresh (load, unload,
// test fixtures).
void ResetPeerLog();

// The clock the windows run on, in milliseconds; tests may replace it.
using PeerLogClock = int64_t (*)();
void SetPeerLogClock(PeerLogClock clock);

// Size of a buffer that holds any escaped 84-byte name: 4 bytes per input
// byte at worst, and the terminating zero.
constexpr size_t ESCAPED_NAME_SIZE = LINK_NAME_SIZE * 4 + 1;

// Copies at most `text_max` bytes of `text` (up to its zero byte) into `out`
// of `out_size` bytes, writing control characters, backslash and bytes above
// 126 as \xNN, so a peer's name can neither end a log line nor forge one.
// Always zero-terminates `out` (cut at a whole escape); returns `out`.
const char *EscapePeerText(char *out, size_t out_size, const char *text, size_t text_max);
