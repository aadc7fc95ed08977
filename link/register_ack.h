// The module's side of the registration acknowledgement: one REGISTER_ACK
// back to the sender of each REGISTER that set LINK_FEATURE_REGISTER_ACK,
// saying whether the table took it and, if not, why.
// Read this first: the reply goes only to the address and port the REGISTER
// came from, one datagram for one, so it can point nothing at a third party;
// a REGISTER without the bit gets nothing, as in the base format.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "protocol/link_register_ack.h"

// Sends the acknowledgement of `reg` to `from` when `reg` asked for one and
// `from` is known; `reason` LINK_ACK_REASON_NONE means accepted, and `text`
// says the outcome in words. A failed send is logged, rate-limited.
void AcknowledgeRegister(const LinkMessage *reg, const sockaddr_in *from, int32_t reason, const char *text);

// The LINK_FEATURE_* bits the module takes from `reg`, as the
// acknowledgement reports them.
uint32_t TakenRegisterFeatures(const LinkMessage *reg);
