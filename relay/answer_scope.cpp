// Answers held to their subagent's subMIB, and the notice for one that was not.
#include "relay/answer_scope.h"
#include "link/subagent_counters.h"
#include "link/subagent_label.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstring>

#include "relay/relay_state.h"
#include "protocol/link_codec.h"
#include "protocol/link_oid.h"
#include "common/oid_forms.h"
#include "relay/notice_once.h"
#include "trace/peer_log.h"

// Tests whether an answer lies in the subMIB it was asked for and replaces a stray one with the
// empty answer. KeepAnswerInSubMIB counts each stray but logs it only when FirstNotice agrees, and
// it overwrites the caller's message. The record of notices lives in g_relay until
// ResetOutsideNotices clears it.
bool AnswerInSubMIB(const LinkMessage *answer, int32_t subMIB) {
    if (IsEmptyAnswer(*answer)) return true;
    // The length test comes first, as it guards the read of the subMIB component.
    return answer->oid_len > static_cast<uint32_t>(LINK_SUBMIB_INDEX) &&
           OidHasPrefix(answer->oid, answer->oid_len, LINK_ENTERPRISE, LINK_ENTERPRISE_LEN) &&
           answer->oid[LINK_SUBMIB_INDEX] == static_cast<uint32_t>(subMIB);
}

bool KeepAnswerInSubMIB(LinkMessage *answer, int32_t subMIB, int32_t port, const char *subagent) {
    if (AnswerInSubMIB(answer, subMIB)) return true;
    CountAnswerOutside(subMIB, port);
    if (FirstNotice(&g_relay.outsideNotices, subMIB, port)) {
        // The OID is formatted before the message is overwritten below, while it still holds what
        // the subagent sent.
        char answered[LINK_OID_TEXT_SIZE];
        snmp_log(LOG_WARNING, "zubX: %s answered OID %s outside its subMIB; taken as the end of its subMIB\n",
                 LabelAskedSubagent(subMIB, port, subagent).text,
                 FormatLinkOidField(answered, answer->oid, answer->oid_len));
    }
    *answer = MakeEmptyResponse();
    return false;
}

void ResetOutsideNotices() { memset(&g_relay.outsideNotices, 0, sizeof g_relay.outsideNotices); }
