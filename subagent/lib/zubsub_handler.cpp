// REQUEST to RESPONSE through a Handler.
#include "link/protocol/value_types.h"
#include "subagent/lib/zubsub_handler.h"

#include <cstring>

namespace zubsub {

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
            return "RESERVE1";
        case SetPhase::RESERVE2:
            return "RESERVE2";
        case SetPhase::ACTION:
            return "ACTION";
        case SetPhase::COMMIT:
            return "COMMIT";
        case SetPhase::FREE:
            return "FREE";
        case SetPhase::UNDO:
            return "UNDO";
        case SetPhase::OTHER:
            break;
    }
    return "SET_OTHER";
}

static void PutValue(LinkMessage *msg, const Value &value) {
    msg->value_type = value.value_type;
    if (ValueInIntField(value.value_type)) {
        msg->int_value = value.int_value;
        return;
    }
    uint32_t n = value.data_len <= static_cast<uint32_t>(LINK_DATA_MAX) ? value.data_len : LINK_DATA_MAX;
    memcpy(msg->data, value.data, n);
    msg->data_len = n;
}

LinkMessage AnswerRequest(Handler &handler, const LinkMessage &request) {
    LinkMessage answer = MakeEmptyResponse();
    Oid oid = MessageOid(request);
    // Nothing lives at an empty OID, and an answer starting with 0 would read
    // as empty anyway.
    if (oid.empty()) return answer;

    if (request.operation == OP_GET || request.operation == OP_GETNEXT) {
        Value value;
        Oid found = oid;
        bool ok =
            request.operation == OP_GET ? handler.Get(oid, &value) : handler.GetNext(oid, &found, &value);
        // The module refuses answers above 29 components; better empty than refused.
        if (!ok || found.empty() || found.size() >= static_cast<size_t>(LINK_OID_MAX)) return answer;
        SetMessageOid(&answer, found);
        PutValue(&answer, value);
        return answer;
    }

    WriteValue write;
    write.int_value = request.int_value;
    write.data = request.data;
    // Callers that skipped DecodeMessage must not make the handler read past `data`.
    write.data_len =
        request.data_len <= static_cast<uint32_t>(LINK_DATA_MAX) ? request.data_len : LINK_DATA_MAX;
    if (!handler.Set(PhaseOfOperation(request.operation), oid, write)) return answer;
    SetMessageOid(&answer, oid);
    answer.int_value = request.int_value;
    answer.data_len = write.data_len;
    memcpy(answer.data, request.data, answer.data_len);
    return answer;
}

}  // namespace zubsub
