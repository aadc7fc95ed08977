// The waited exchange: sending a datagram to a subagent and waiting, for a
// bound, for the RESPONSE from the port it went to; and sending one without
// waiting.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "link/link_state.h"  // LinkPduKey
#include "link/pdu_budget.h"  // LinkWaitMs(), the bound of each wait
#include "link/link_result.h"
#include "protocol/link_message.h"

// Sends `request` to its subagent (up to 5 attempts) and waits for the
// RESPONSE from the port it went to, for LinkWaitMs() or what that port has left of the budget of the
// SNMP request `budget` (null: a request of its own) if less, charged to it; time spent on unasked
// datagrams meanwhile is not charged and lengthens the wait, by one more LinkWaitMs() at most. A port
// whose budget is spent, or one held off, fails at once and nothing is sent. The answer
// lands in `answer`, whose `command` is 0 unless it arrived.
LinkResult ExchangeRequest(const LinkPduKey *budget, const LinkMessage *request, LinkMessage *answer);

// The same for an answer of up to `capacity` slots (a batch request of
// `request_bytes` bytes); `*received` gets the whole slots that came.
LinkResult ExchangeDatagram(const LinkPduKey *budget, const void *request, size_t request_bytes, int32_t port,
                            LinkMessage *slots, uint32_t capacity, uint32_t *received);

// Sends `msg` to its subagent without waiting for an answer (up to 5
// attempts). Returns 1 when sent, else 0.
int SendCommand(const LinkMessage *msg);
