// zubx-probe set: the write phases of one varbind, as snmpd runs them.
// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/answer_rules.h"
#include "protocol/link_codec.h"
#include "protocol/link_names.h"
#include "protocol/write_value.h"
#include "tools/zubx-probe/link_text.h"
#include "tools/zubx-probe/probe_arguments.h"
#include "tools/zubx-probe/probe_commands.h"
#include "tools/zubx-probe/probe_exchange.h"

namespace probe {

namespace {

// The value of a write REQUEST, from Net-SNMP's own parse of TYPE VALUE (the
// parse snmpset makes), in the link's write-value layout. What the layout
// would cut or refuse is refused here first, with the reason.
bool SetValue(LinkMessage *msg, const netsnmp_variable_list *var, std::string *problem) {
    if (WriteTypeInIntField(var->type))
        return EncodeWriteInteger(msg, var->val.integer, sizeof *var->val.integer);
    if (var->type == ASN_OBJECT_ID) {
        size_t count = var->val_len / sizeof(oid);
        if (count > LINK_OID_VALUE_MAX) {
            *problem = "an OID value holds at most " + std::to_string(LINK_OID_VALUE_MAX) +
                       " components on the link";
            return false;
        }
        uint64_t wide[LINK_OID_VALUE_MAX];
        for (size_t i = 0; i < count; i++) {
            if (var->val.objid[i] > UINT32_MAX) {
                *problem = "OID value component above 32 bits";
                return false;
            }
            wide[i] = var->val.objid[i];
        }
        return EncodeWriteOid(msg, wide, count);
    }
    if (var->val_len > static_cast<size_t>(LINK_DATA_MAX)) {
        *problem = "value of " + std::to_string(var->val_len) + " bytes: at most " +
                   std::to_string(LINK_DATA_MAX) + " fit";
        return false;
    }
    return EncodeWriteBytes(msg, var->val.string, var->val_len);
}

// One phase: prints and returns the status snmpd's write relay would return
// (RFC 3416 numbering): noSuchName without an answer or for one the
// module's rules refuse, the phase's own status for an empty one, noError
// otherwise; -1 when the exchange failed.
int Phase(const ProbeSocket &s, const ProbeOptions &o, uint16_t port, LinkMessage request,
          int32_t operation) {
    request.operation = operation;
    LinkMessage answer;
    int got = Exchange(s, o, port, request, &answer);
    if (got < 0) return -1;
    std::string why;
    int status = LINK_STATUS_NO_SUCH_NAME;
    if (got == 0) {
        why = " (no answer)";
    } else if (AnswerVerdict verdict = CheckAnswer(&request, &answer); verdict != ANSWER_ACCEPTED) {
        why = " (answer refused: " + RefusalText(verdict, answer) + ")";
    } else if (IsEmptyAnswer(answer)) {
        status = LinkEmptyAnswerStatus(operation);
        why = " (empty answer)";
    } else {
        status = LINK_STATUS_NO_ERROR;
    }
    printf("%s: %s%s\n", LinkOperationName(operation), LinkStatusName(status), why.c_str());
    fflush(stdout);
    return status;
}

}  // namespace

int Set(const ProbeOptions &o) {
    int status = PROBE_EXIT_USAGE;
    uint16_t port = 0;
    uint32_t link_oid[LINK_OID_MAX];
    uint32_t count = 0;
    if (o.words.size() != 5) return ProbeUsage("set needs PORT OID TYPE VALUE");
    if (!PortArgument(o.words[1], &port, &status) || !OidArgument(o.words[2], link_oid, &count, &status))
        return status;
    const std::string &type = o.words[3];
    if (type.size() != 1 || !strchr("iuctaosx", type[0]))
        return ProbeUsage("TYPE is one of i u c t a o s x, not '" + type + "'");
    oid name[LINK_OID_MAX];
    for (uint32_t i = 0; i < count; i++) name[i] = link_oid[i];
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_SET);
    if (snmp_add_var(pdu, name, count, type[0], o.words[4].c_str()) != 0) {
        snmp_free_pdu(pdu);
        return ProbeUsage("'" + o.words[4] + "' is not a value of type " + type);
    }
    LinkMessage request = MakeRequest(port, OP_RESERVE1, link_oid, count);
    std::string problem;
    bool fits = SetValue(&request, pdu->variables, &problem);
    char shown[4096];
    if (snprint_variable(shown, sizeof shown, name, count, pdu->variables) < 0) shown[0] = 0;
    snmp_free_pdu(pdu);
    if (!fits) return ProbeUsage(problem);

    ProbeSocket s;
    if (!OpenSocket(o, AskingPort(o), port, &s)) return PROBE_EXIT_FAILED;
    // The phases and their follow-ups as snmpd runs them for one varbind. A
    // failed exchange (nothing listens) ends the set: no follow-up would land.
    int result = Phase(s, o, port, request, OP_RESERVE1);
    if (result == LINK_STATUS_NO_ERROR) result = Phase(s, o, port, request, OP_RESERVE2);
    if (result < 0) return PROBE_EXIT_FAILED;
    if (result != LINK_STATUS_NO_ERROR) {
        Phase(s, o, port, request, OP_FREE);
        return PROBE_EXIT_FAILED;
    }
    result = Phase(s, o, port, request, OP_ACTION);
    if (result < 0) return PROBE_EXIT_FAILED;
    if (result != LINK_STATUS_NO_ERROR) {
        Phase(s, o, port, request, OP_UNDO);
        return PROBE_EXIT_FAILED;
    }
    if (Phase(s, o, port, request, OP_COMMIT) != LINK_STATUS_NO_ERROR) return PROBE_EXIT_FAILED;
    // Net-SNMP prints names with a leading dot; the probe's names have none.
    printf("%s\n", shown[0] == '.' ? shown + 1 : shown);
    return PROBE_EXIT_OK;
}

}  // namespace probe
