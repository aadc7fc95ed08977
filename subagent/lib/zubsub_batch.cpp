// Batch REQUEST slots to RESPONSE slots through a Handler.
#include "subagent/lib/zubsub_batch.h"

#include <string>

namespace zubsub {

uint32_t BatchLimit(uint32_t batch_max) {
    if (batch_max < LINK_BATCH_MIN) return 0;
    return batch_max < LINK_BATCH_MAX ? batch_max : LINK_BATCH_MAX;
}

size_t AnswerBatch(Handler &handler, const uint8_t *slots, size_t count, size_t limit, LinkMessage *answers,
                   const LogFn &log) {
    size_t n = 0;
    for (size_t i = 0; i < count && n < limit; i++) {
        const std::string where = "slot " + std::to_string(i + 1) + "/" + std::to_string(count);
        LinkMessage request;
        unsigned problems = DecodeLinkMessage(slots + i * LINK_MESSAGE_SIZE, LINK_MESSAGE_SIZE, &request);
        // The answer keeps its layout slot by slot, so what cannot be asked
        // still takes its one slot, empty.
        if (request.command != REQUEST) {
            log(where + " refused: command=" + std::to_string(request.command));
            answers[n++] = MakeEmptyResponse();
            continue;
        }
        if (problems != 0) {
            char text[256];
            log(where +
                " refused: " + DescribeLinkProblems(text, sizeof text, problems, request, LINK_MESSAGE_SIZE));
            answers[n++] = MakeEmptyResponse();
            continue;
        }
        const std::string asked =
            " op=" + OperationText(request.operation) + " oid=" + OidText(MessageOid(request));
        if (request.operation == OP_GETNEXT_RUN) {
            log(where + asked + " run=" + std::to_string(request.int_value));
            // Each step is the GETNEXT of the answer before, by the rules of
            // a single GETNEXT (an answer too long for the module is empty,
            // and so ends the run).
            LinkMessage step = MakeRequest(request.port, OP_GETNEXT, request.oid, request.oid_len);
            for (uint32_t k = LinkSlotsAsked(request); k > 0 && n < limit; k--) {
                LinkMessage answer = AnswerRequest(handler, step);
                answers[n++] = answer;
                if (IsEmptyAnswer(answer)) break;
                step = MakeRequest(request.port, OP_GETNEXT, answer.oid, answer.oid_len);
            }
            continue;
        }
        log(where + asked);
        if (request.operation == OP_GET || request.operation == OP_GETNEXT)
            answers[n++] = AnswerRequest(handler, request);
        else
            answers[n++] = MakeEmptyResponse();
    }
    return n;
}

}  // namespace zubsub
