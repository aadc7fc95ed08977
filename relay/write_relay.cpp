// RelayWrite: the host agent's write callback. Relays every SET phase, FREE
// and UNDO included, to the subagent of the target's subMIB; a relayed phase
// drops what the read relay cached or read ahead.
#include "relay/write_relay.h"

#include <cstring>

#include "protocol/link_codec.h"
#include "protocol/write_value.h"
#include "protocol/asn1_tags.h"
#include "link/delegated_exchange.h"
#include "link/exchange.h"
#include "link/pdu_budget.h"
#include "link/subagent_table.h"
#include "relay/answer_cache.h"
#include "relay/delegation.h"
#include "protocol/link_oid.h"
#include "relay/read_ahead.h"
#include "relay/request_pdu.h"

namespace {

// Puts the value into the request in the link's write-value layout.
// Returns an error status when it does not fit the link, else
// SNMP_ERR_NOERROR.
int PutWriteValue(LinkMessage *req, const u_char *var_val, u_char type, size_t var_val_len) {
    if (WriteTypeInIntField(type)) {
        // The host agent hands integers as a long.
        EncodeWriteInteger(req, var_val, var_val_len);
        return SNMP_ERR_NOERROR;
    }
    if (type == TAG_OBJECT_ID) {
        size_t count = var_val_len / sizeof(oid);
        if (count > LINK_OID_VALUE_MAX) return SNMP_ERR_WRONGLENGTH;
        // Copied out first: the host's value bytes need not be aligned for
        // 64-bit reads.
        static_assert(sizeof(oid) == sizeof(uint64_t), "host OID components are 64-bit");
        uint64_t value[LINK_OID_VALUE_MAX];
        memcpy(value, var_val, count * sizeof(oid));
        return EncodeWriteOid(req, value, count) ? SNMP_ERR_NOERROR : SNMP_ERR_WRONGLENGTH;
    }
    return EncodeWriteBytes(req, var_val, var_val_len) ? SNMP_ERR_NOERROR : SNMP_ERR_WRONGLENGTH;
}

// The registered type of the object `name` lies under, as its look-up noted
// it (the longest noted object: snmpd routes to the longest registration);
// 0 when unknown.
uint8_t RegisteredWriteType(const oid *name, size_t length) {
    const WriteTypes &types = g_relay.writeTypes;
    const WriteType *found = nullptr;
    for (int i = 0; i < types.used; i++) {
        const WriteType &item = types.items[i];
        if ((!found || item.len > found->len) && OidHasPrefix(name, length, item.name, item.len))
            found = &item;
    }
    return found ? found->type : 0;
}

// A type word the definitions did not know (255) says nothing of the value.
constexpr uint8_t TYPE_UNKNOWN_TAG = 255;

}  // namespace

void NoteWritableType(const oid *name, size_t length, u_char type) {
    if (length > static_cast<size_t>(WRITE_TYPE_NAME_MAX)) return;
    WriteTypes &types = g_relay.writeTypes;
    const RequestPduState &pdu = g_relay.requestPdu;
    // The notes serve the request in progress; a new one starts afresh.
    if (pdu.known && (!types.hasKey || !SamePduKey(types.key, pdu.key))) {
        types.hasKey = 1;
        types.key = pdu.key;
        types.used = 0;
    }
    for (int i = 0; i < types.used; i++) {
        WriteType &item = types.items[i];
        if (item.len == length && OidHasPrefix(name, length, item.name, item.len)) {
            item.type = type;
            return;
        }
    }
    // Full only when no request is noted (the callback called outside
    // snmpd): the notes start again.
    if (types.used == WRITE_TYPES_MAX) types.used = 0;
    WriteType &item = types.items[types.used++];
    item.type = type;
    item.len = static_cast<uint8_t>(length);
    for (size_t i = 0; i < length; i++) item.name[i] = static_cast<uint32_t>(name[i]);
}

int RelayWrite(int action, u_char *var_val, u_char var_val_type, size_t var_val_len, u_char *,
               oid *name, size_t name_len) {
    // Only an OID under a subMIB can be routed to a subagent.
    if (name_len <= LINK_SUBMIB_INDEX) return SNMP_ERR_NOSUCHNAME;
    SubagentRef entry;
    if (!FindSubagentRef(static_cast<int32_t>(name[LINK_SUBMIB_INDEX]), &entry)) return SNMP_ERR_NOSUCHNAME;
    // No subagent object can have a name longer than the link carries; such
    // an instance could never be created (RFC 3416 4.2.5, noCreation).
    if (name_len > static_cast<size_t>(LINK_OID_MAX)) return SNMP_ERR_NOCREATION;

    // A SET carries no type on the link: a value of another type than the
    // object's would reach the subagent as bytes it cannot tell apart from
    // its own type's (RFC 3416 4.2.5: wrongType). Net-SNMP reports it to an
    // SNMPv1 manager as badValue.
    if (action == RESERVE1 || action == FREE) {
        uint8_t registered = RegisteredWriteType(name, name_len);
        // The FREE after such a refusal has nothing to release: the
        // subagent was asked nothing.
        if (registered != 0 && registered != TYPE_UNKNOWN_TAG && registered != var_val_type)
            return action == RESERVE1 ? SNMP_ERR_WRONGTYPE : SNMP_ERR_NOERROR;
    }

    uint32_t name32[LINK_OID_MAX];
    uint32_t name32_len = 0;
    OidTo32(name32, &name32_len, name, static_cast<int32_t>(name_len));
    LinkMessage req = MakeRequest(entry.port, WriteOperation(action), name32, name32_len);
    int status = PutWriteValue(&req, var_val, var_val_type, var_val_len);
    if (status != SNMP_ERR_NOERROR) return status;
    const LinkPduKey *budget = RequestBudgetKey();
    // A write may change what was read ahead or cached: nothing read before
    // it answers after it.
    DropReadAhead();
    ClearAnswerCache();
    // A SET whose wait budget is spent, or one the unload ends, still tells
    // the subagent to release what it reserved, without waiting for its word.
    if ((action == COMMIT || action == UNDO || action == FREE) &&
        (DelegationStopping() || PduBudgetLeftMs(budget, req.port) <= 0)) {
        SendCleanUp(&req);
        return EmptyAnswerStatus(action);
    }
    WritePhase phase{action, entry, req};
    LinkMessage answer;
    LinkResult result;
    if (DelegationAllowed()) {
        uint32_t pending = 0;
        result = StartExchange(budget, &req, &answer, &pending);
        // Its status comes once the exchange ended: the handler hands the
        // varbind back to snmpd, which goes on with the next phase only then.
        if (result == LINK_PENDING) {
            NoteDelegatedWrite(pending, &phase);
            return SNMP_ERR_NOERROR;
        }
    } else {
        result = ExchangeRequest(budget, &req, &answer);
    }
    return WritePhaseStatus(&phase, result, &answer);
}
