// Answers held to their subagent's subMIB, and the notice for one that was not.
#include "relay/answer_scope.h"
#include "link/subagent_counters.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>

#include "relay/relay_state.h"
#include "protocol/link_codec.h"
#include "protocol/link_oid.h"
#include "relay/submib.h"
#include "trace/peer_log.h"

namespace {

// Marks the subagent as told; false when it was told before or the table is full.
bool FirstTime(int32_t subMIB, int32_t port) {
    OutsideAnswerNoticeTable &told = g_relay.outsideNotices;
    for (int i = 0; i < told.used; i++)
        if (told.slots[i].subMIB == subMIB && told.slots[i].port == port) return false;
    if (told.used >= OWN_OID_NOTICE_SLOTS) return false;
    told.slots[told.used++] = OutsideAnswerNoticed{subMIB, port};
    return true;
}

// A count beyond the field shows the whole field.
int32_t ShownCount(uint32_t oid_len) {
    return static_cast<int32_t>(oid_len < static_cast<uint32_t>(LINK_OID_MAX) ? oid_len : LINK_OID_MAX);
}

}  // namespace

bool AnswerInSubMIB(const LinkMessage *answer, int32_t subMIB) {
    if (IsEmptyAnswer(*answer)) return true;
    if (answer->oid_len <= static_cast<uint32_t>(LINK_SUBMIB_INDEX)) return false;
    for (int i = 0; i < LINK_ENTERPRISE_LEN; i++)
        if (answer->oid[i] != LINK_ENTERPRISE[i]) return false;
    return answer->oid[LINK_SUBMIB_INDEX] == static_cast<uint32_t>(subMIB);
}

bool KeepAnswerInSubMIB(LinkMessage *answer, int32_t subMIB, int32_t port, const char *subagent) {
    if (AnswerInSubMIB(answer, subMIB)) return true;
    CountAnswerOutside(subMIB, port);
    if (FirstTime(subMIB, port)) {
        char name[ESCAPED_NAME_SIZE], answered[LINK_OID_TEXT_SIZE];
        snmp_log(
            LOG_WARNING,
            "zubX: subagent %s on port %d answered OID %s outside its subMIB %d; taken as the end of its "
            "subMIB\n",
            EscapePeerText(name, sizeof name, subagent ? subagent : "", LINK_NAME_SIZE), port,
            FormatLinkOid(answered, answer->oid, ShownCount(answer->oid_len)), subMIB);
    }
    *answer = MakeEmptyResponse();
    return false;
}

void ResetOutsideNotices() { memset(&g_relay.outsideNotices, 0, sizeof g_relay.outsideNotices); }
