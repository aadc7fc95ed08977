// Notifications from subagents, checked, rate-limited and handed to snmpd.
#include "link/notification.h"
#include "link/subagent_counters.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <arpa/inet.h>

#include <cstring>

#include "common/monotonic_clock.h"
#include "common/oid_forms.h"
#include "link/holdoff.h"
#include "link/settings.h"
#include "protocol/link_notify.h"
#include "protocol/value_types.h"
#include "protocol/link_oid.h"
#include "link/subagent_socket.h"
#include "link/subagent_table.h"
#include "trace/debug_trace.h"
#include "trace/peer_log.h"

namespace {

// One notification in thousandths, so the refill needs no fractions.
constexpr int64_t NOTIFY_TOKEN = 1000;
constexpr int64_t NOTIFY_BUDGET_MAX = NOTIFY_BURST * NOTIFY_TOKEN;
constexpr int64_t NOTIFY_REFILL_MS = 1000 * NOTIFY_BURST / NOTIFY_PER_SECOND;

// RFC 3416 4.2.6: an SNMPv2 notification's first two varbinds.
const oid SYS_UPTIME_OID[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const oid SNMP_TRAP_OID[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

// The notification being checked: 13 KB, kept off snmpd's stack. Only this
// file uses it, and only within one call.
LinkNotification s_notification;

// The registering-socket rule, as for a RESPONSE: the datagram comes from
// the port the entry registered (the link address is checked for every
// datagram already) and from the socket noted at its REGISTER. A process
// that took over a dead subagent's port speaks for nobody: its datagram
// ends the entries there (link/subagent_socket.h), `entry` with them.
bool SentFromRegisteringSocket(const SubagentEntry *entry, const sockaddr_in *from) {
    if (static_cast<uint16_t>(entry->port) != ntohs(from->sin_port)) return false;
    return SubagentAnswerSocketHeld(from) != 0;
}

// The entry that sent `head` with the extension: of the entries on the
// sender's port that announced it, the one of the subMIB the notification
// names, else the oldest (whose subMIB the check then finds wrong).
SubagentEntry *NotifyingEntry(const LinkMessage &head, const sockaddr_in *from) {
    if (from == nullptr) return nullptr;
    SubagentEntry *first = nullptr;
    for (SubagentEntry *entry = g_link.subagents.first; entry; entry = entry->next) {
        if (!(entry->features & LINK_FEATURE_NOTIFY) ||
            static_cast<uint16_t>(entry->port) != ntohs(from->sin_port))
            continue;
        if (head.oid_len > static_cast<uint32_t>(LINK_SUBMIB_INDEX) &&
            head.oid[LINK_SUBMIB_INDEX] == static_cast<uint32_t>(entry->subMIB)) {
            first = entry;
            break;
        }
        if (!first) first = entry;
    }
    return first && SentFromRegisteringSocket(first, from) ? first : nullptr;
}

// The budget of the port `entry` listens on (link_state.h says why it is
// the port's).
NotifyBudget *PortBudget(const SubagentEntry *entry) {
    int64_t slot = static_cast<int64_t>(entry->port) - (GetSocketBase() + 1);
    if (slot < 0 || slot >= LINK_SUBAGENT_PORTS) slot = LINK_SUBAGENT_PORTS;
    return &g_link.notifyRates.ports[slot];
}

// Takes one notification from the budget of the entry's port; 0 when it is
// spent.
int TakeFromBudget(const SubagentEntry *entry, const char *name) {
    NotifyBudget *budget = PortBudget(entry);
    const int64_t now = MonotonicMs();
    if (!budget->started) {
        budget->started = 1;
        budget->tokens = NOTIFY_BUDGET_MAX;
    } else {
        int64_t elapsed = now - budget->refilledMs;
        if (elapsed > 0) {
            // Capped before multiplying at the time a refill from empty
            // takes: a long quiet time cannot overflow.
            if (elapsed > NOTIFY_REFILL_MS) elapsed = NOTIFY_REFILL_MS;
            budget->tokens += elapsed * NOTIFY_PER_SECOND * NOTIFY_TOKEN / 1000;
            if (budget->tokens > NOTIFY_BUDGET_MAX) budget->tokens = NOTIFY_BUDGET_MAX;
        }
    }
    budget->refilledMs = now;
    if (budget->tokens < NOTIFY_TOKEN) {
        if (budget->dropped++ == 0)
            PeerLog(PEER_LOG_NOTIFICATION, LOG_NOTICE,
                    "zubX: notifications from %s beyond %d at once or %d a second are dropped\n", name,
                    NOTIFY_BURST, NOTIFY_PER_SECOND);
        return 0;
    }
    budget->tokens -= NOTIFY_TOKEN;
    if (budget->dropped > 0) {
        PeerLog(PEER_LOG_NOTIFICATION, LOG_NOTICE,
                "zubX: %u notifications from %s were dropped over the rate limit\n", budget->dropped, name);
        budget->dropped = 0;
    }
    return 1;
}

// 1 when a subagent on the sender's port registered `subMIB`: every entry
// there is the sending socket's, those of another having been ended by the
// socket check (SentFromRegisteringSocket).
bool SendersSubMIB(const SubagentEntry *sender, uint32_t subMIB) {
    for (const SubagentEntry *entry = g_link.subagents.first; entry; entry = entry->next)
        if (entry->port == sender->port && static_cast<uint32_t>(entry->subMIB) == subMIB) return true;
    return false;
}

// The first varbind, from slot 1, whose OID is under the enterprise arc but
// under none of the sender's subMIBs; 0 when there is none. A value under
// another subMIB would speak for another subagent's object, as an answer
// may not either; OIDs outside the arc are no subagent's.
uint32_t ForeignVarbind(const LinkNotification &notification, const SubagentEntry *sender) {
    for (uint32_t i = 1; i < notification.count; i++) {
        const LinkMessage &slot = notification.slots[i];
        if (slot.oid_len <= static_cast<uint32_t>(LINK_SUBMIB_INDEX)) continue;
        if (memcmp(slot.oid, LINK_ENTERPRISE, sizeof LINK_ENTERPRISE) != 0) continue;
        if (!SendersSubMIB(sender, slot.oid[LINK_SUBMIB_INDEX])) return i;
    }
    return 0;
}

// Appends one varbind; false when Net-SNMP has no memory for it.
bool AddVarbind(netsnmp_variable_list **vars, const LinkMessage &slot) {
    oid name[LINK_OID_MAX];
    size_t name_len = 0;
    OidFrom32(name, &name_len, slot.oid, static_cast<int32_t>(slot.oid_len));
    uint8_t value[LINK_DATA_MAX];
    size_t value_len = AnswerValueBytes(&slot, value);
    return snmp_varlist_add_variable(vars, name, name_len, HostTypeOfValueType(slot.value_type), value,
                                     value_len) != nullptr;
}

// The SNMPv2 notification to every sink snmpd has. Returns 1 when handed on.
int HandToSnmpd(const LinkNotification &notification, const char *name) {
    netsnmp_variable_list *vars = nullptr;
    const long uptime = static_cast<long>(netsnmp_get_agent_uptime());
    oid trap[LINK_OID_MAX];
    size_t trap_len = 0;
    const LinkMessage &head = notification.slots[0];
    OidFrom32(trap, &trap_len, head.oid, static_cast<int32_t>(head.oid_len));
    bool ok = snmp_varlist_add_variable(&vars, SYS_UPTIME_OID, OID_LENGTH(SYS_UPTIME_OID), ASN_TIMETICKS,
                                        &uptime, sizeof uptime) != nullptr &&
              snmp_varlist_add_variable(&vars, SNMP_TRAP_OID, OID_LENGTH(SNMP_TRAP_OID), ASN_OBJECT_ID, trap,
                                        trap_len * sizeof trap[0]) != nullptr;
    for (uint32_t i = 1; ok && i < notification.count; i++) ok = AddVarbind(&vars, notification.slots[i]);
    char text[LINK_OID_TEXT_SIZE];
    FormatLinkOid(text, head.oid, static_cast<int32_t>(head.oid_len));
    if (!ok) {
        PeerLog(PEER_LOG_NOTIFICATION, LOG_ERR, "zubX: no memory for notification %s from %s; dropped\n",
                text, name);
        snmp_free_varbind(vars);
        return 0;
    }
    send_v2trap(vars);
    snmp_free_varbind(vars);
    PeerLog(PEER_LOG_NOTIFICATION_SENT, LOG_NOTICE, "zubX: notification %s from %s sent with %u varbinds\n",
            text, name, notification.count - 1);
    if (DebugOn(DBG_PEER)) TracePrintf("zubX: notification %s from %s sent\n", text, name);
    return 1;
}

}  // namespace

int HandleSendTrap(const uint8_t *bytes, ssize_t length, const sockaddr_in *from) {
    const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
    LinkMessage head;
    memset(&head, 0, sizeof head);
    if (size > 0) memcpy(&head, bytes, size < sizeof head ? size : sizeof head);
    SubagentEntry *entry = IsBaseSendTrap(bytes, size) ? nullptr : NotifyingEntry(head, from);
    if (entry == nullptr) {
        PeerLog(PEER_LOG_SEND_TRAP, LOG_NOTICE, "zubX: subagent says SEND_TRAP\n");
        if (DebugOn(DBG_PEER)) TraceWrite("zubX: subagent says SEND_TRAP\n");
        return 0;
    }

    const SubagentLabel label = LabelSubagent(entry);
    const char *name = label.text;
    // Every slot is checked before anything of it reaches snmpd.
    const LinkNotifyProblem problem = CheckNotification(bytes, size, entry->subMIB, &s_notification);
    if (problem.verdict != LINK_NOTIFY_OK) {
        char reason[160];
        FormatNotifyProblem(reason, sizeof reason, problem, bytes, size);
        PeerLog(PEER_LOG_NOTIFICATION, LOG_ERR, "zubX: notification from %s dropped (%s)\n", name, reason);
        CountNotification(entry, 0);
        return 0;
    }
    if (uint32_t foreign = ForeignVarbind(s_notification, entry)) {
        const LinkMessage &slot = s_notification.slots[foreign];
        char text[LINK_OID_TEXT_SIZE];
        FormatLinkOid(text, slot.oid, static_cast<int32_t>(slot.oid_len));
        PeerLog(PEER_LOG_NOTIFICATION, LOG_ERR,
                "zubX: notification from %s dropped (slot %u: OID %s not under the sender's subMIBs)\n", name,
                foreign, text);
        CountNotification(entry, 0);
        return 0;
    }
    const int sent = TakeFromBudget(entry, name) && HandToSnmpd(s_notification, name);
    CountNotification(entry, sent);
    return sent;
}
