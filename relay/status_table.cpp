// The subagent status table, answered from the subagent table as it stands:
// a GET names a column and an entry's number, a GETNEXT moves column by
// column through the entries in the order of their numbers (snmpd turns a
// GETBULK into GETNEXTs before the handler).
#include "relay/status_table.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/monotonic_clock.h"
#include "link/holdoff.h"
#include "link/subagent_counters.h"
#include "link/subagent_table.h"
#include "relay/relay_state.h"

namespace {

const char STATUS_TABLE_LABEL[] = "zubxSubagentTable";
// zubxSubagentEntry: ...749.0.1 is zubxSubagentTable, .1 its entry.
const oid ENTRY_OID[] = {1, 3, 6, 1, 4, 1, 749, STATUS_TABLE_SUBMIB, 1, 1};
constexpr size_t ENTRY_LEN = OID_LENGTH(ENTRY_OID);
const oid ARC_OID[] = {1, 3, 6, 1, 4, 1, 749, STATUS_TABLE_SUBMIB};

// The features an entry took, as words.
void FeatureWords(const SubagentEntry *e, char *out, size_t size) {
    out[0] = 0;
    if (e->batchMax > 0) snprintf(out + strlen(out), size - strlen(out), "batch(%u) ", e->batchMax);
    if (e->features & LINK_FEATURE_NOTIFY) snprintf(out + strlen(out), size - strlen(out), "notify ");
    if (e->features & LINK_FEATURE_STATUS) snprintf(out + strlen(out), size - strlen(out), "status ");
    size_t n = strlen(out);
    if (n > 0) out[n - 1] = 0;
}

int StateOf(const SubagentEntry *e) {
    // A doubt (a pid that exists, perhaps reused) counts as live.
    if (e->pid > 0 && getsid(e->pid) == -1 && errno == ESRCH) return STATUS_GONE;
    if (FindSubagent(e->subMIB) != e) return STATUS_WAITING;
    if (HoldoffActive(e->port)) return STATUS_HELD_OFF;
    return STATUS_SERVING;
}

// Sets `vb` to column `column` of `e`.
void SetValue(netsnmp_variable_list *vb, int column, const SubagentEntry *e) {
    const SubagentCounters &c = e->counters;
    auto integer = [vb](long v) { snmp_set_var_typed_value(vb, ASN_INTEGER, &v, sizeof v); };
    auto typed = [vb](u_char type, uint32_t v) {
        u_long value = v;
        snmp_set_var_typed_value(vb, type, &value, sizeof value);
    };
    auto big = [vb](uint64_t v) {
        struct counter64 value;
        value.high = static_cast<u_long>(v >> 32);
        value.low = static_cast<u_long>(v & 0xFFFFFFFFu);
        snmp_set_var_typed_value(vb, ASN_COUNTER64, &value, sizeof value);
    };
    switch (column) {
        case STATUS_COL_SUBMIB: integer(e->subMIB); break;
        case STATUS_COL_PORT: integer(e->port); break;
        case STATUS_COL_NAME:
            snmp_set_var_typed_value(vb, ASN_OCTET_STR, e->name, strnlen(e->name, sizeof e->name));
            break;
        case STATUS_COL_PID: integer(e->pid); break;
        case STATUS_COL_UID: typed(ASN_UNSIGNED, static_cast<uint32_t>(e->owner)); break;
        case STATUS_COL_FEATURES: {
            char words[48];
            FeatureWords(e, words, sizeof words);
            snmp_set_var_typed_value(vb, ASN_OCTET_STR, words, strlen(words));
            break;
        }
        case STATUS_COL_STATE: integer(StateOf(e)); break;
        case STATUS_COL_AGE: {
            int64_t ticks = (MonotonicMs() - e->registeredMs) / 10;
            typed(ASN_TIMETICKS, static_cast<uint32_t>(ticks < 0 ? 0 : ticks));
            break;
        }
        case STATUS_COL_REQUESTS: big(c.requestsSent); break;
        case STATUS_COL_ANSWERS: big(c.answers); break;
        case STATUS_COL_EMPTY: typed(ASN_COUNTER, c.emptyAnswers); break;
        case STATUS_COL_REFUSED_OID: typed(ASN_COUNTER, c.refusedOid); break;
        case STATUS_COL_REFUSED_VALUE: typed(ASN_COUNTER, c.refusedValue); break;
        case STATUS_COL_OUTSIDE: typed(ASN_COUNTER, c.outsideSubMIB); break;
        case STATUS_COL_TIMEOUTS: typed(ASN_COUNTER, c.timeouts); break;
        case STATUS_COL_HOLDOFFS: typed(ASN_COUNTER, c.holdoffs); break;
        case STATUS_COL_NOTIFY_SENT: typed(ASN_COUNTER, c.notificationsSent); break;
        case STATUS_COL_NOTIFY_DROPPED: typed(ASN_COUNTER, c.notificationsDropped); break;
        case STATUS_COL_SETS_REFUSED: typed(ASN_COUNTER, c.setsRefused); break;
        case STATUS_COL_LAST_SET_STATUS: integer(c.lastSetStatus); break;
        case STATUS_COL_LATENCY_LAST: typed(ASN_GAUGE, c.latencyLastUs); break;
        case STATUS_COL_LATENCY_MEDIAN: typed(ASN_GAUGE, LatencyMedianUs(&c)); break;
        case STATUS_COL_LATENCY_MAX: typed(ASN_GAUGE, LatencyMaxUs(&c)); break;
        default: break;
    }
}

// The cell a GET names: entry.column.number, exactly.
const SubagentEntry *ExactCell(const oid *name, size_t len, int *column) {
    if (len != ENTRY_LEN + 2 || snmp_oid_compare(name, ENTRY_LEN, ENTRY_OID, ENTRY_LEN) != 0) return nullptr;
    if (name[ENTRY_LEN] <= STATUS_COL_INDEX || name[ENTRY_LEN] > STATUS_COL_LAST) return nullptr;
    *column = static_cast<int>(name[ENTRY_LEN]);
    for (const SubagentEntry *e = g_link.subagents.first; e != nullptr; e = e->next)
        if (e->number == name[ENTRY_LEN + 1]) return e;
    return nullptr;
}

// The first cell after `name`, written into `next`; none past the last.
const SubagentEntry *NextCell(const oid *name, size_t len, oid next[ENTRY_LEN + 2], int *column) {
    memcpy(next, ENTRY_OID, sizeof ENTRY_OID);
    for (int col = STATUS_COL_INDEX + 1; col <= STATUS_COL_LAST; col++) {
        next[ENTRY_LEN] = static_cast<oid>(col);
        // Numbers grow along the list: the first cell after `name` in this
        // column is the first entry past it.
        for (const SubagentEntry *e = g_link.subagents.first; e != nullptr; e = e->next) {
            next[ENTRY_LEN + 1] = e->number;
            if (snmp_oid_compare(next, ENTRY_LEN + 2, name, len) > 0) {
                *column = col;
                return e;
            }
        }
    }
    return nullptr;
}

int HandleStatusTable(netsnmp_mib_handler *, netsnmp_handler_registration *, netsnmp_agent_request_info *reqinfo,
                      netsnmp_request_info *requests) {
    for (netsnmp_request_info *r = requests; r != nullptr; r = r->next) {
        if (r->processed) continue;
        netsnmp_variable_list *vb = r->requestvb;
        int column = 0;
        if (reqinfo->mode == MODE_GET) {
            const SubagentEntry *e = ExactCell(vb->name, vb->name_length, &column);
            if (e == nullptr)
                netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHINSTANCE);
            else
                SetValue(vb, column, e);
        } else if (reqinfo->mode == MODE_GETNEXT) {
            oid next[ENTRY_LEN + 2];
            const SubagentEntry *e = NextCell(vb->name, vb->name_length, next, &column);
            // Nothing left here: snmpd moves the varbind on to what follows.
            if (e == nullptr) continue;
            snmp_set_var_objid(vb, next, ENTRY_LEN + 2);
            SetValue(vb, column, e);
        } else {
            netsnmp_set_request_error(reqinfo, r, SNMP_ERR_NOTWRITABLE);
        }
    }
    return SNMP_ERR_NOERROR;
}

}  // namespace

int RegisterStatusTable() {
    if (g_relay.statusTable.registration != nullptr) return 1;
    netsnmp_handler_registration *reg = netsnmp_create_handler_registration(
        STATUS_TABLE_LABEL, HandleStatusTable, ARC_OID, OID_LENGTH(ARC_OID), HANDLER_CAN_RONLY);
    // netsnmp_register_handler releases the registration when it fails.
    if (reg == nullptr || netsnmp_register_handler(reg) != MIB_REGISTERED_OK) {
        snmp_log(LOG_ERR, "zubX: cannot register the subagent table at 1.3.6.1.4.1.749.0; not served\n");
        return 0;
    }
    g_relay.statusTable.registration = reg;
    return 1;
}

void UnregisterStatusTable() {
    auto *reg = static_cast<netsnmp_handler_registration *>(g_relay.statusTable.registration);
    if (reg == nullptr) return;
    g_relay.statusTable.registration = nullptr;
    netsnmp_unregister_handler(reg);
}
