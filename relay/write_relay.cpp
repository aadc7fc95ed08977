// RelayWrite: the host agent's write callback. Relays every SET phase, FREE
// and UNDO included, to the subagent of the target's subMIB; a relayed phase
// drops what the read relay cached or read ahead.
#include "relay/write_relay.h"

#include <cstdio>
#include <cstring>

#include "link/protocol/link_names.h"
#include "link/protocol/asn1_tags.h"
#include "link/exchange.h"
#include "link/pdu_budget.h"
#include "link/subagent_table.h"
#include "relay/answer_cache.h"
#include "relay/answer_check.h"
#include "link/protocol/link_oid.h"
#include "relay/submib.h"
#include "relay/read_ahead.h"
#include "relay/request_pdu.h"

namespace {

// Components of an OID value that `data` holds in link form.
constexpr size_t LINK_OID_VALUE_MAX = LINK_DATA_MAX / sizeof(uint32_t);

bool IntegerType(u_char type) {
    return type == TAG_INTEGER || type == TAG_COUNTER32 || type == TAG_GAUGE32 || type == TAG_TIMETICKS;
}

// Puts the value into the request. Returns an error status when it does not
// fit the link, else SNMP_ERR_NOERROR.
int EncodeValue(LinkMessage *req, const u_char *var_val, u_char type, size_t var_val_len) {
    if (IntegerType(type)) {
        // The host agent hands integers as a long; its first four bytes are
        // the low 32 bits on this little-endian host. A shorter value is
        // read no further than its length.
        int32_t value = 0;
        memcpy(&value, var_val, var_val_len < sizeof value ? var_val_len : sizeof value);
        req->int_value = value;
        req->data_len = sizeof value;
        return SNMP_ERR_NOERROR;
    }
    if (type == TAG_OBJECT_ID) {
        size_t count = var_val_len / sizeof(oid);
        if (count > LINK_OID_VALUE_MAX) return SNMP_ERR_WRONGLENGTH;
        oid value[LINK_OID_VALUE_MAX];
        uint32_t link[LINK_OID_VALUE_MAX];
        memcpy(value, var_val, count * sizeof(oid));
        // Converted here rather than with OidTo32, which stops at the 30
        // components of an OID field; a value may have 64.
        for (size_t i = 0; i < count; i++) link[i] = static_cast<uint32_t>(value[i]);
        memcpy(req->data, link, count * sizeof link[0]);
        req->data_len = static_cast<uint32_t>(count * sizeof link[0]);
        return SNMP_ERR_NOERROR;
    }
    if (var_val_len > static_cast<size_t>(LINK_DATA_MAX)) return SNMP_ERR_WRONGLENGTH;
    if (var_val_len > 0) memcpy(req->data, var_val, var_val_len);
    req->data_len = static_cast<uint32_t>(var_val_len);
    return SNMP_ERR_NOERROR;
}

// The registered type of `name` as its look-up noted it; 0 when unknown.
uint8_t RegisteredWriteType(const oid *name, size_t length) {
    if (length > static_cast<size_t>(LINK_OID_MAX)) return 0;
    LinkOid wanted;
    OidTo32(wanted.oid, &wanted.len, name, static_cast<int32_t>(length));
    for (const WriteType &item : g_load.writeTypes.items)
        if (item.used && item.name.len == wanted.len &&
            memcmp(item.name.oid, wanted.oid, wanted.len * sizeof wanted.oid[0]) == 0)
            return item.type;
    return 0;
}

// A type word the definitions did not know (255) says nothing of the value.
constexpr uint8_t TYPE_UNKNOWN_TAG = 255;

}  // namespace

void NoteWritableType(const oid *name, size_t length, u_char type) {
    if (length > static_cast<size_t>(LINK_OID_MAX)) return;
    WriteTypes &types = g_load.writeTypes;
    WriteType &item = types.items[types.next % WRITE_TYPES_MAX];
    types.next++;
    item.used = 1;
    item.type = type;
    OidTo32(item.name.oid, &item.name.len, name, static_cast<int32_t>(length));
}

int32_t WriteOperation(int action) {
    switch (action) {
        case RESERVE1: return OP_RESERVE1;
        case RESERVE2: return OP_RESERVE2;
        case ACTION: return OP_ACTION;
        case COMMIT: return OP_COMMIT;
        case FREE: return OP_FREE;
        case UNDO: return OP_UNDO;
        default: return OP_SET_OTHER;
    }
}

// The link's one table of empty-answer statuses, by the phase's operation.
int EmptyAnswerStatus(int action) { return LinkEmptyAnswerStatus(WriteOperation(action)); }
static_assert(LINK_STATUS_NO_ERROR == SNMP_ERR_NOERROR && LINK_STATUS_NO_SUCH_NAME == SNMP_ERR_NOSUCHNAME &&
                  LINK_STATUS_RESOURCE_UNAVAILABLE == SNMP_ERR_RESOURCEUNAVAILABLE &&
                  LINK_STATUS_COMMIT_FAILED == SNMP_ERR_COMMITFAILED && LINK_STATUS_UNDO_FAILED == SNMP_ERR_UNDOFAILED &&
                  LINK_STATUS_WRONG_TYPE == SNMP_ERR_WRONGTYPE,
              "the link's status numbers are RFC 3416's, as Net-SNMP numbers them");

int RelayWrite(int action, u_char *var_val, u_char var_val_type, size_t var_val_len, u_char *,
               oid *name, size_t name_len) {
    // Only an OID under a subMIB can be routed to a subagent.
    if (name_len <= SUBMIB_INDEX) return SNMP_ERR_NOSUCHNAME;
    SubagentEntry *entry = FindSubagent(static_cast<int32_t>(name[SUBMIB_INDEX]));
    if (!entry) return SNMP_ERR_NOSUCHNAME;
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

    LinkMessage req;
    memset(&req, 0, sizeof req);
    req.command = REQUEST;
    req.port = entry->port;
    req.operation = WriteOperation(action);
    OidTo32(req.oid, &req.oid_len, name, static_cast<int32_t>(name_len));
    int status = EncodeValue(&req, var_val, var_val_type, var_val_len);
    if (status != SNMP_ERR_NOERROR) return status;

    // Copied now: the wait for the answer may take in a DISCONNECT that
    // releases the entry.
    char subagent[LINK_NAME_SIZE];
    snprintf(subagent, sizeof subagent, "%.*s", LINK_NAME_SIZE - 1, entry->name);

    NameRequestForExchange();
    // A write may change what was read ahead or cached: nothing read before
    // it answers after it.
    DropReadAhead();
    ClearAnswerCache();
    // A SET whose wait budget is spent still tells the subagent to release
    // what it reserved, without waiting for its word.
    if ((action == COMMIT || action == UNDO || action == FREE) && PduBudgetLeftMs(req.port) <= 0) {
        SendCommand(&req, 0);
        return EmptyAnswerStatus(action);
    }
    LinkMessage answer;
    LinkResult result = ExchangeRequest(&req, &answer);
    if (result != LINK_ANSWERED && result != LINK_EMPTY) return SNMP_ERR_NOSUCHNAME;
    // An answer for another OID is no answer to this phase, and fails like
    // none at all. Its value is the subagent's business: snmpd never sees it.
    if (!AcceptAnswer(&req, &answer, subagent)) return SNMP_ERR_NOSUCHNAME;
    if (result == LINK_ANSWERED) return SNMP_ERR_NOERROR;
    return EmptyAnswerStatus(action);
}
