// The status of a relayed SET phase from its exchange.
#include "relay/write_outcome.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include "link/subagent_counters.h"
#include "protocol/link_names.h"
#include "protocol/link_oid.h"
#include "relay/answer_check.h"
#include "trace/peer_log.h"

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

static_assert(LINK_STATUS_GEN_ERR == SNMP_ERR_GENERR && LINK_STATUS_WRONG_LENGTH == SNMP_ERR_WRONGLENGTH &&
                  LINK_STATUS_WRONG_ENCODING == SNMP_ERR_WRONGENCODING &&
                  LINK_STATUS_WRONG_VALUE == SNMP_ERR_WRONGVALUE && LINK_STATUS_NO_CREATION == SNMP_ERR_NOCREATION &&
                  LINK_STATUS_INCONSISTENT_VALUE == SNMP_ERR_INCONSISTENTVALUE &&
                  LINK_STATUS_NOT_WRITABLE == SNMP_ERR_NOTWRITABLE &&
                  LINK_STATUS_INCONSISTENT_NAME == SNMP_ERR_INCONSISTENTNAME,
              "the refusal statuses are RFC 3416's, as Net-SNMP numbers them");

// The status of an empty answer. With the status extension a refused
// RESERVE1 or RESERVE2 may name the manager's error (RFC 3416 4.2.5) in
// int_value; 0 keeps the usual status, a number no refusal may give is genErr.
static int RefusalStatus(int action, const LinkMessage &question, const LinkMessage &answer,
                         uint32_t features, const char *subagent) {
    if (!(features & LINK_FEATURE_STATUS) || (action != RESERVE1 && action != RESERVE2) || answer.int_value == 0)
        return EmptyAnswerStatus(action);
    if (LinkRefusalStatusAllowed(answer.int_value)) return answer.int_value;
    char asked[LINK_OID_TEXT_SIZE];
    FormatLinkOid(asked, question.oid, static_cast<int32_t>(question.oid_len));
    PeerLog(PEER_LOG_REFUSAL_STATUS, LOG_ERR,
            "zubX: %s refused %s %s with status %d, which no refusal may give; genErr\n",
            LabelAskedSubagent(&question, subagent).text, LinkOperationName(question.operation), asked,
            answer.int_value);
    return SNMP_ERR_GENERR;
}
static_assert(LINK_STATUS_NO_ERROR == SNMP_ERR_NOERROR && LINK_STATUS_NO_SUCH_NAME == SNMP_ERR_NOSUCHNAME &&
                  LINK_STATUS_RESOURCE_UNAVAILABLE == SNMP_ERR_RESOURCEUNAVAILABLE &&
                  LINK_STATUS_COMMIT_FAILED == SNMP_ERR_COMMITFAILED && LINK_STATUS_UNDO_FAILED == SNMP_ERR_UNDOFAILED &&
                  LINK_STATUS_WRONG_TYPE == SNMP_ERR_WRONGTYPE,
              "the link's status numbers are RFC 3416's, as Net-SNMP numbers them");

int WritePhaseStatus(const WritePhase *phase, LinkResult result, const LinkMessage *answer) {
    if (result != LINK_ANSWERED && result != LINK_EMPTY) return SNMP_ERR_NOSUCHNAME;
    const char *subagent = phase->entry.name;
    // An answer for another OID is no answer to this phase, and fails like
    // none at all. Its value is the subagent's business: snmpd never sees it.
    if (!AcceptAnswer(&phase->question, answer, subagent)) return SNMP_ERR_NOSUCHNAME;
    if (result == LINK_ANSWERED) return SNMP_ERR_NOERROR;
    const int refused = RefusalStatus(phase->action, phase->question, *answer, phase->entry.features, subagent);
    if (refused != SNMP_ERR_NOERROR) CountSetRefused(phase->entry.subMIB, phase->question.port, refused);
    return refused;
}
