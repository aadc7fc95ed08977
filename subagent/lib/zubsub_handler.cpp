// REQUEST to RESPONSE through a Handler.
#include "subagent/lib/zubsub_handler.h"

#include <cstring>

#include "protocol/answer_rules.h"
#include "protocol/link_names.h"
#include "protocol/link_notify.h"
#include "protocol/value_types.h"

namespace zubsub {

// Any code outside the six phases becomes OTHER. AnswerRequest sends every operation but GET and
// GETNEXT through here, so an OP_GETNEXT_RUN handed to it reaches the handler as a write of phase
// OTHER, not as a read.
SetPhase PhaseOfOperation(int32_t operation) {
    switch (operation) {
        case OP_RESERVE1:
            return SetPhase::RESERVE1;
        case OP_RESERVE2:
            return SetPhase::RESERVE2;
        case OP_ACTION:
            return SetPhase::ACTION;
        case OP_COMMIT:
            return SetPhase::COMMIT;
        case OP_FREE:
            return SetPhase::FREE;
        case OP_UNDO:
            return SetPhase::UNDO;
    }
    return SetPhase::OTHER;
}

const char *SetPhaseName(SetPhase phase) {
    switch (phase) {
        case SetPhase::RESERVE1:
            return LinkOperationName(OP_RESERVE1);
        case SetPhase::RESERVE2:
            return LinkOperationName(OP_RESERVE2);
        case SetPhase::ACTION:
            return LinkOperationName(OP_ACTION);
        case SetPhase::COMMIT:
            return LinkOperationName(OP_COMMIT);
        case SetPhase::FREE:
            return LinkOperationName(OP_FREE);
        case SetPhase::UNDO:
            return LinkOperationName(OP_UNDO);
        case SetPhase::OTHER:
            break;
    }
    return LinkOperationName(OP_SET_OTHER);
}

// Fills either int_value or data, never both, and leaves the other as it was, so `msg` must come
// in empty.
static void PutValue(LinkMessage *msg, const Value &value) {
    msg->value_type = value.value_type;
    if (ValueInIntField(value.value_type)) {
        msg->int_value = value.int_value;
        return;
    }
    // A data_len above LINK_DATA_MAX would read past value.data; the excess bytes are dropped and
    // the value still goes out.
    uint32_t n = value.data_len <= static_cast<uint32_t>(LINK_DATA_MAX) ? value.data_len : LINK_DATA_MAX;
    memcpy(msg->data, value.data, n);
    msg->data_len = n;
}

bool Handler::Set(SetPhase, const Oid &, const WriteValue &) { return false; }

// Lets a handler that overrides only Set work unchanged: its false becomes SET_REFUSED, which
// AnswerRequest turns into a plain empty answer.
int Handler::SetStatus(SetPhase phase, const Oid &oid, const WriteValue &value) {
    return Set(phase, oid, value) ? 0 : SET_REFUSED;
}

LinkMessage AnswerRequest(Handler &handler, const LinkMessage &request, bool status_codes) {
    LinkMessage answer = MakeEmptyResponse();
    Oid oid = MessageOid(request);
    // Nothing lives at an empty OID, and an answer starting with 0 would read
    // as empty anyway.
    if (oid.empty()) return answer;

    if (request.operation == OP_GET || request.operation == OP_GETNEXT) {
        Value value;
        // Get returns no OID of its own, so a GET answers with the one asked; GetNext overwrites
        // it.
        Oid found = oid;
        bool ok =
            request.operation == OP_GET ? handler.Get(oid, &value) : handler.GetNext(oid, &found, &value);
        // Built apart from `answer`, which stays empty as the reply for every failure below,
        // including an OID longer than LINK_OID_MAX.
        LinkMessage read = MakeEmptyResponse();
        if (!ok || found.empty() || !SetMessageOid(&read, found)) return answer;
        PutValue(&read, value);
        // What the module would refuse (its own rules) is no object to it
        // either; better empty than refused.
        return CheckAnswer(&request, &read) == ANSWER_ACCEPTED ? read : answer;
    }

    WriteValue write;
    write.int_value = request.int_value;
    // Points into the request, not a copy: a handler that needs the bytes in a later phase must
    // copy them during this call.
    write.data = request.data;
    // Callers that skipped DecodeMessage must not make the handler read past `data`.
    write.data_len =
        request.data_len <= static_cast<uint32_t>(LINK_DATA_MAX) ? request.data_len : LINK_DATA_MAX;
    const SetPhase phase = PhaseOfOperation(request.operation);
    const int status = handler.SetStatus(phase, oid, write);
    // For example, LINK_STATUS_WRONG_VALUE from RESERVE1 travels in the refusal when status_codes
    // is set; the same status from ACTION gives the plain empty answer.
    if (status != 0) {
        // Only these phases' refusals carry a status, and only where announced.
        if (status_codes && (phase == SetPhase::RESERVE1 || phase == SetPhase::RESERVE2) &&
            LinkRefusalStatusAllowed(status))
            return MakeRefusal(status);
        return answer;
    }
    // The echoed OID is what marks the phase as accepted. This cannot fail, since MessageOid
    // already capped the length at LINK_OID_MAX.
    SetMessageOid(&answer, oid);
    answer.int_value = request.int_value;
    answer.data_len = write.data_len;
    memcpy(answer.data, request.data, answer.data_len);
    return answer;
}

}  // namespace zubsub
