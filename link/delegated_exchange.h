// The delegated exchange: a question that snmpd need not wait for. Read
// this first: the base format carries no request id, so a subagent is never
// asked a second question while one is unanswered; its further questions
// wait their turn in link/inflight.h's records, and the link's timer
// (link/link_timer.h) sends them and ends what runs out of time.
#pragma once

#include <cstdint>

#include "link/link_result.h"
#include "link/link_state.h"  // LinkPduKey
#include "protocol/link_message.h"

// A read's or a SET phase's exchange that snmpd need not wait for. Sends `request` (or
// queues it behind its subagent's unanswered exchange, or joins the same
// question already asked), takes the answer for LINK_BUSY_POLL_US at most,
// and returns its result as ExchangeRequest would; else LINK_PENDING with
// `*pending` naming the exchange, whose outcome the relays take once it
// ended (link/inflight.h: FindInflight, ReleaseInflightWaiter). A question
// already answered there is answered from its record.
LinkResult StartExchange(const LinkPduKey *budget, const LinkMessage *request, LinkMessage *answer,
                         uint32_t *pending);
// The same for a batch of `count` slots (to requests[0].port) or a run,
// whose answer may bring up to `capacity` slots; `*received` gets the slots
// that came (of an answer taken now or from an ended record's).
LinkResult StartSlotsExchange(const LinkPduKey *budget, const LinkMessage *requests, uint32_t count,
                              LinkMessage *answers, uint32_t capacity, uint32_t *received, uint32_t *pending);
// A read of one slot asked ahead for request `budget`, before the request
// reaches it (relay/ask_ahead.h): sent when its subagent is idle and not
// held off, and the same question is not out already. Its outcome, answer
// or silence, is kept until two waits after it was asked, for that
// request's own question to take (the subagents asked ahead with it have
// all ended by one wait); its silence holds its subagent off as any does.
// Returns 1 when sent.
int StartAheadExchange(const LinkPduKey *budget, const LinkMessage *request);
// A SET's clean-up phase (COMMIT, UNDO, FREE) that no one waits for: sent
// like SendCommand, but its answer is awaited in the background, so that
// the subagent's next question waits for it (a late answer is never taken
// for the next question's). Queued behind an unanswered exchange on its
// port. Returns 1 when sent or queued.
int SendCleanUp(const LinkMessage *msg);
