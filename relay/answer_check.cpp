// AcceptAnswer: what the relays accept of a subagent, by the link
// protocol's answer rules, and the refusal lines.
#include "protocol/link_names.h"
#include "protocol/value_types.h"
#include "relay/answer_check.h"
#include "link/subagent_counters.h"
#include "link/subagent_label.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdio>
#include <cstring>

#include "common/oid_forms.h"
#include "trace/peer_log.h"
#include "protocol/answer_rules.h"
#include "protocol/link_oid.h"

// Judges a subagent's answer against its question and adjusts or rejects it. AcceptAnswer leaves
// the verdict to CheckAnswer and turns a refusal into a counter update and a log line; ClampSubMIB
// then shortens an accepted answer that jumps too far, and AnswerUnderVariable tests whether the
// result belongs to the variable being read. The functions keep no state of their own here.
static_assert(LINK_DATA_MAX / ANSWER_OID_COMPONENT_SIZE <= MAX_OID_LEN,
              "every OID value the data field holds fits a Net-SNMP OID");
static_assert(ANSWER_OID_COMPONENT_SIZE == sizeof(HostOid), "OID values travel as host components");

int AcceptAnswer(const LinkMessage *question, const LinkMessage *answer, const char *subagent) {
    const AnswerVerdict verdict = CheckAnswer(question, answer);
    if (verdict == ANSWER_ACCEPTED) return 1;
    // Counted before any logging, so the count does not depend on the log's rate limit. The flag
    // separates refusals over the answer's OID from those over its value.
    CountAnswerRefused(question->port, question,
                       verdict == ANSWER_OID_TOO_LONG || verdict == ANSWER_NOT_AFTER ||
                           verdict == ANSWER_NOT_THE_OID_ASKED);

    char asked[LINK_OID_TEXT_SIZE], answered[LINK_OID_TEXT_SIZE];
    const SubagentLabel label = LabelAskedSubagent(question, subagent);
    const char *name = label.text;
    FormatLinkOidField(asked, question->oid, question->oid_len);
    FormatLinkOidField(answered, answer->oid, answer->oid_len);
    switch (verdict) {
        case ANSWER_OID_TOO_LONG:
            PeerLog(PEER_LOG_BAD_ANSWER, LOG_ERR, "zubX: Bad OID length returned by subagent\n");
            break;
        case ANSWER_DATA_TOO_LONG:
            PeerLog(PEER_LOG_BAD_ANSWER, LOG_ERR, "zubX: Bad data length %u returned by %s\n",
                    answer->data_len, name);
            break;
        case ANSWER_NOT_AFTER:
            PeerLog(PEER_LOG_BAD_ANSWER, LOG_ERR,
                    "zubX: %s answered GETNEXT %s with %s, not after it; ignored\n", name, asked, answered);
            break;
        default: {
            char reason[96], operation[24];
            AnswerVerdictReason(reason, sizeof reason, verdict, answer);
            // A code without a name is printed as its number, since a null must not reach the %s.
            const char *known = LinkOperationName(question->operation);
            if (known) snprintf(operation, sizeof operation, "%s", known);
            else snprintf(operation, sizeof operation, "operation %d", question->operation);
            PeerLog(PEER_LOG_BAD_ANSWER, LOG_ERR, "zubX: %s answered %s %s with %s; refused (%s)\n", name,
                    operation, asked, answered, reason);
        }
    }
    return 0;
}

// Both lengths are tested first, so the subMIB component exists in each OID before it is read. An
// answer exactly at LINK_SUBAGENT_PORTS stays untouched; one at LINK_SUBAGENT_PORTS + 2, asked
// from subMIB 3, is pulled back to LINK_SUBAGENT_PORTS and loses every component after it.
bool ClampSubMIB(const LinkMessage *question, LinkMessage *answer) {
    if (question->oid_len > LINK_SUBMIB_INDEX && answer->oid_len > LINK_SUBMIB_INDEX &&
        question->oid[LINK_SUBMIB_INDEX] < LINK_SUBAGENT_PORTS && answer->oid[LINK_SUBMIB_INDEX] > LINK_SUBAGENT_PORTS) {
        answer->oid[LINK_SUBMIB_INDEX] = LINK_SUBAGENT_PORTS;
        answer->oid_len = LINK_SUBMIB_INDEX + 1;
        return true;
    }
    return false;
}

bool AnswerUnderVariable(const LinkMessage *answer, const HostOid *var, int var_len) {
    // A negative length is turned down before the cast, which would make it a huge size_t.
    return var_len >= 0 && OidHasPrefix(answer->oid, answer->oid_len, var, static_cast<size_t>(var_len));
}
