// Builders and counts of the batch extension.
#include "protocol/link_batch.h"

#include <cstring>

#include "protocol/link_codec.h"

// Builds batch messages on top of the plain builders, which zero the whole slot first, so only the
// batch fields are set here. The rest reads counts out of received messages or datagram lengths
// and bounds the copy by the caller's capacity; no state is kept.
LinkMessage MakeBatchRegister(const char *name, int32_t port, int32_t submib, int32_t pid,
                              uint32_t batch_max) {
    LinkMessage msg = MakeRegister(name, port, submib, pid);
    if (batch_max < LINK_BATCH_MIN) return msg;
    msg.reg_features = LINK_FEATURE_BATCH;
    msg.reg_batch_max = batch_max;
    return msg;
}

uint32_t RegisterBatchMax(const LinkMessage &reg) {
    if (!(reg.reg_features & LINK_FEATURE_BATCH) || reg.reg_batch_max < LINK_BATCH_MIN) return 0;
    // A limit of 200 comes out as 128, one of 64 stays 64, and 1 was already turned into 0 above.
    return reg.reg_batch_max < LINK_BATCH_MAX ? reg.reg_batch_max : LINK_BATCH_MAX;
}

uint32_t CopyFollowingSlots(const void *bytes, size_t length, LinkMessage *slots, uint32_t capacity) {
    // The test keeps the unsigned subtraction from wrapping when not even one slot is whole: 403
    // bytes give 0, 1300 bytes hold 3 slots and give 2.
    size_t following = LinkSlotCount(length) > 0 ? LinkSlotCount(length) - 1 : 0;
    uint32_t count = following < capacity ? static_cast<uint32_t>(following) : capacity;
    const auto *at = static_cast<const uint8_t *>(bytes) + LINK_MESSAGE_SIZE;
    for (uint32_t i = 0; i < count; i++)
        memcpy(&slots[i], at + static_cast<size_t>(i) * LINK_MESSAGE_SIZE, LINK_MESSAGE_SIZE);
    return count;
}

LinkMessage MakeRunRequest(int32_t port, const uint32_t *oid, uint32_t oid_len, int32_t run) {
    LinkMessage msg = MakeRequest(port, OP_GETNEXT_RUN, oid, oid_len);
    msg.int_value = run;
    return msg;
}

uint32_t LinkSlotsAsked(const LinkMessage &request) {
    if (request.operation != OP_GETNEXT_RUN || request.int_value < 1) return 1;
    return static_cast<uint32_t>(request.int_value);
}
