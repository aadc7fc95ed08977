// Rate-limited logging of peer-caused lines, and escaping of peer text.
#include "trace/peer_log.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/monotonic_clock.h"

namespace {

// What the summary line calls the lines it counts.
const char *const KIND_LABEL[PEER_LOG_KIND_COUNT] = {
    "unrecognized-command lines", "REGISTER lines",        "DISCONNECT lines",
    "SEND_TRAP lines",            "refused-answer lines",  "stray-RESPONSE lines",
    "refused REGISTER and DISCONNECT lines",
    "answer-pattern notices",
    "dropped-notification lines",
    "notification lines",
    "refusal-status lines",
    "subagent-gone lines",
    "lookup-limit lines",
    "flooded-wait lines",
    "no-subagent lines",
};

struct PeerLogWindow {
    int64_t startMs;  // start of the current window; valid while `lines` > 0
    int lines;        // written in the current window
    long suppressed;  // counted, not written, in the current window
};

// File-static: only this file counts lines. They live with the mapping; the
// unload writes what is pending and starts every kind afresh.
PeerLogWindow s_windows[PEER_LOG_KIND_COUNT];
PeerLogClock s_clock = MonotonicMs;

void Summarise(int kind) {
    PeerLogWindow &w = s_windows[kind];
    if (w.suppressed > 0)
        snmp_log(LOG_NOTICE, "zubX: ... %ld more %s in the last %d s\n", w.suppressed, KIND_LABEL[kind],
                 static_cast<int>(PEER_LOG_WINDOW_MS / 1000));
    w = PeerLogWindow{0, 0, 0};
}

}  // namespace

void SetPeerLogClock(PeerLogClock clock) { s_clock = clock ? clock : MonotonicMs; }

int PeerLog(PeerLogKind kind, int priority, const char *format, ...) {
    if (kind < 0 || kind >= PEER_LOG_KIND_COUNT) return 0;
    PeerLogWindow &w = s_windows[kind];
    int64_t now = s_clock();
    if (w.lines > 0 && now - w.startMs >= PEER_LOG_WINDOW_MS) Summarise(kind);
    if (w.lines >= PEER_LOG_BURST) {
        w.suppressed++;
        return 0;
    }
    if (w.lines == 0) w.startMs = now;
    w.lines++;
    va_list args;
    va_start(args, format);
    snmp_vlog(priority, format, args);
    va_end(args);
    return 1;
}

void ResetPeerLog() {
    for (int kind = 0; kind < PEER_LOG_KIND_COUNT; kind++) Summarise(kind);
}

const char *EscapePeerText(char *out, size_t out_size, const char *text, size_t text_max) {
    if (out_size == 0) return out;
    size_t used = 0;
    for (size_t i = 0; i < text_max && text[i] != '\0'; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char piece[5];
        size_t len = 1;
        if (c < 0x20 || c > 0x7e || c == '\\') {
            snprintf(piece, sizeof piece, "\\x%02x", c);
            len = 4;
        } else {
            piece[0] = static_cast<char>(c);
        }
        if (used + len >= out_size) break;
        memcpy(out + used, piece, len);
        used += len;
    }
    out[used] = '\0';
    return out;
}
