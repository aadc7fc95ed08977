// Builders and counts of the batch extension.
#include "link/protocol/link_batch.h"

#include "link/protocol/link_codec.h"

// Builds and reads the batch fields: a REGISTER offers batches by feature bit and maximum, a run
// request carries its length in int_value.
LinkMessage MakeBatchRegister(const char *name, int32_t port, int32_t submib, int32_t pid,
                              uint32_t batch_max) {
    LinkMessage msg = MakeRegister(name, port, submib, pid);
    // Below the minimum neither batch field is filled in here.
    if (batch_max < LINK_BATCH_MIN) return msg;
    msg.reg_features = LINK_FEATURE_BATCH;
    msg.reg_batch_max = batch_max;
    return msg;
}

bool RegisterTakesBatches(const LinkMessage &reg) {
    return (reg.reg_features & LINK_FEATURE_BATCH) != 0 && reg.reg_batch_max >= LINK_BATCH_MIN;
}

LinkMessage MakeRunRequest(int32_t port, const uint32_t *oid, uint32_t oid_len, int32_t run) {
    LinkMessage msg = MakeRequest(port, OP_GETNEXT_RUN, oid, oid_len);
    msg.int_value = run;
    return msg;
}

uint32_t LinkSlotsAsked(const LinkMessage &request) {
    // A run of 0 or -5 counts as one slot, so the cast never sees a negative.
    if (request.operation != OP_GETNEXT_RUN || request.int_value < 1) return 1;
    return static_cast<uint32_t>(request.int_value);
}
