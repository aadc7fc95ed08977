// Readable dumps of byte strings, OIDs and the variable table, written to the
// trace sink inside the callers' own trace lines. Called only while a debug
// flag is set; with no sink open they write nothing.
#include "trace/dumps.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <cctype>
#include <cstring>

#include "trace/debug_trace.h"

namespace {

constexpr uint32_t HEX_ROW_BYTES = 16;
constexpr int HEX_PAIR_WIDTH = 3;   // "%02x "

// Both OID forms print alike; exactly one of `wide` and `narrow` is given.
// Components print as signed numbers, so an all-ones component reads -1.
void DumpOid(int32_t count, const HostOid *wide, const uint32_t *narrow) {
    FILE *sink = g_traceMapping.debug.sink;
    if (sink == nullptr) return;
    fprintf(sink, "(%d): ", count);
    if (count < 0) {
        fputs("NULL\n", sink);
    } else {
        for (int32_t i = 0; i < count && i < LINK_OID_MAX; i++) {
            if (wide != nullptr)
                fprintf(sink, "%ld ", static_cast<long>(wide[i]));
            else
                fprintf(sink, "%d ", static_cast<int32_t>(narrow[i]));
        }
        fputc('\n', sink);
    }
    fflush(sink);
}

}  // namespace

void dump_hex(const uint8_t *bytes, uint32_t length) {
    FILE *sink = g_traceMapping.debug.sink;
    if (sink == nullptr || length == 0) return;
    char column[HEX_ROW_BYTES + 1];
    for (uint32_t i = 0; i < length; i++) {
        uint32_t at = i % HEX_ROW_BYTES;
        if (at == 0) {
            if (i == 0)
                fprintf(sink, "%08lx  ", 0ul);
            else
                fprintf(sink, "  %s\n%08lx  ", column, static_cast<unsigned long>(i));
            memset(column, 0, sizeof column);
        }
        fprintf(sink, "%02x ", bytes[i]);
        column[at] = isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
    }
    // Pad a short last row so its characters line up with the full rows'.
    uint32_t rest = length % HEX_ROW_BYTES;
    if (rest != 0)
        fprintf(sink, "  %*c%s\n", static_cast<int>(HEX_ROW_BYTES - rest) * HEX_PAIR_WIDTH, ' ', column);
    else
        fprintf(sink, "  %s\n", column);
    // No flush: the dump goes out with the caller's next flushed trace line.
}

void dump_oid(int32_t count, const HostOid *components) { DumpOid(count, components, nullptr); }

void dump_oid32(int32_t count, const uint32_t *components) { DumpOid(count, nullptr, components); }

void dump_registration(int32_t count, const struct variable7 *records) {
    FILE *sink = g_traceMapping.debug.sink;
    if (sink == nullptr) return;
    for (int32_t k = 0; k < count; k++) {
        const variable7 &record = records[k];
        // namelen is at most 7 by construction; never read past the name.
        int length = record.namelen < RECORD_NAME_LEN ? record.namelen : RECORD_NAME_LEN;
        if (length >= 1) {
            fprintf(sink, "zubX: item %4d, magic %3d, OID = %ld", k, record.magic,
                    static_cast<long>(record.name[0]));
            for (int i = 1; i < length; i++) fprintf(sink, ".%ld", static_cast<long>(record.name[i]));
        }
        fputc('\n', sink);
        fflush(sink);
    }
}
