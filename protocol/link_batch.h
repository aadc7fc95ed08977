// The batch extension of the link: a datagram of several 404-byte slots,
// each a whole LinkMessage, negotiated by the REGISTER fields reg_features
// and reg_batch_max. Only slots and their counts; who sends what when is the
// business of each end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/link_message.h"

// The whole 404-byte slots in a datagram of `length` bytes; bytes after the
// last whole slot belong to no slot and are ignored.
inline size_t LinkSlotCount(size_t length) { return length / LINK_MESSAGE_SIZE; }

// A REGISTER that announces the batch extension with LINK_FEATURE_BATCH and
// `batch_max` slots per datagram. A `batch_max` below LINK_BATCH_MIN means
// no batching: the REGISTER is then MakeRegister's, byte for byte.
LinkMessage MakeBatchRegister(const char *name, int32_t port, int32_t submib, int32_t pid,
                              uint32_t batch_max);
// The slots per datagram a received REGISTER's batch announcement allows:
// 0 (no batches) without bit 0 or with a limit below LINK_BATCH_MIN, else
// its limit, never above LINK_BATCH_MAX (other bits are ignored).
uint32_t RegisterBatchMax(const LinkMessage &reg);

// An OP_GETNEXT_RUN slot: the `run` objects that follow `oid`, each the
// next after the one before.
LinkMessage MakeRunRequest(int32_t port, const uint32_t *oid, uint32_t oid_len, int32_t run);

// The slot splitter: copies the whole slots of a received datagram of
// `length` bytes that follow its first one into `slots` (room for
// `capacity`); a partial last slot is no slot. Returns the slots copied. The
// first slot is the datagram as DecodeLinkMessage reads it.
uint32_t CopyFollowingSlots(const void *bytes, size_t length, LinkMessage *slots, uint32_t capacity);

// The answer slots a REQUEST slot asks for: its run length for
// OP_GETNEXT_RUN (a length below 1 read as 1), 1 for any other operation. A
// run may end before that with an empty slot.
uint32_t LinkSlotsAsked(const LinkMessage &request);
