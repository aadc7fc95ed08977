// The later subagents of a waiting GETNEXT, asked ahead.
#include "relay/ask_ahead.h"

#include "common/oid_forms.h"
#include "link/delegated_exchange.h"
#include "link/subagent_table.h"
#include "protocol/link_batch.h"
#include "protocol/link_codec.h"
#include "protocol/link_message.h"
#include "relay/relay_handler_name.h"

namespace {

bool UnderArc(const oid *name, size_t length) {
    return OidHasPrefix(name, length, LINK_ENTERPRISE, static_cast<size_t>(LINK_ENTERPRISE_LEN));
}

// Whether `reginfo` is a registration of ours: the read callback is then
// called with its root OID as the variable's name.
bool Own(netsnmp_handler_registration *reginfo) {
    return reginfo && netsnmp_find_handler_by_name(reginfo, RELAY_HANDLER_NAME) != nullptr;
}

}  // namespace

int AskAhead(const netsnmp_request_info *request, int32_t port, const LinkPduKey *key, int bulk) {
    if (!request || !request->subtree) return 0;
    int32_t ports[LINK_SUBAGENT_PORTS + 1];
    int known = 0, asked = 0, looked = 0;
    ports[known++] = port;
    for (const netsnmp_subtree *s = request->subtree->next; s && looked < ASK_AHEAD_SUBTREES_MAX && known <= LINK_SUBAGENT_PORTS;
         s = s->next, looked++) {
        // Registrations are in order: past the arc, no subagent follows.
        if (!UnderArc(s->start_a, s->start_len)) break;
        if (!Own(s->reginfo)) continue;
        const oid *name = s->reginfo->rootoid;
        const size_t length = s->reginfo->rootoid_len;
        if (length <= static_cast<size_t>(LINK_SUBMIB_INDEX) || length > static_cast<size_t>(LINK_OID_MAX)) continue;
        SubagentRef entry;
        if (!FindSubagentRef(static_cast<int32_t>(name[LINK_SUBMIB_INDEX]), &entry)) continue;
        bool seen = false;
        for (int i = 0; i < known; i++) seen = seen || ports[i] == entry.port;
        if (seen) continue;
        ports[known++] = entry.port;
        if (bulk && entry.batchMax >= LINK_BATCH_MIN) continue;
        uint32_t name32[LINK_OID_MAX];
        uint32_t name32_len = 0;
        OidTo32(name32, &name32_len, name, static_cast<int32_t>(length));
        LinkMessage question = MakeRequest(entry.port, OP_GETNEXT, name32, name32_len);
        asked += StartAheadExchange(key, &question);
    }
    return asked;
}
