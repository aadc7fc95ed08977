// The request a relay serves, named for the link's wait budget and for the
// batches of its questions. Read this first: the old-API helper calls a read
// or write callback with no trace of the request it serves, so the module's
// own handler, which snmpd calls before the old-API helper on every
// registration of ours (relay/request_handler.h), notes the request from the
// request itself (its agent session's PDU) right before each relay. snmpd
// may hold several requests at a time (delegated ones among them), so the
// request noted is the one of the call in progress, never "the last one
// snmpd started".
#pragma once

#include "relay/relay_state.h"

#include <cstdint>

#include "link/pdu_budget.h"

struct snmp_pdu;

// Notes `pdu` as the request of the relays that follow; its varbinds under
// the arc are copied only when it is another request than the one noted
// last. Null notes nothing.
void NoteRequest(const struct snmp_pdu *pdu);
// Whether the question `oid` (`len` components) is one of the noted
// GETBULK's non-repeaters as the manager asked it, and none of its
// repeaters: snmpd asks it once, so the read-ahead plans no run for it. (Its
// next registration is asked the same OID again, which the answer cache
// serves.) The varbinds noted keep the non-repeaters first.
bool NonRepeaterQuestion(const uint32_t *oid, uint32_t len);
// Forgets the request noted (at unload, and for tests).
void ForgetRequest();
// The wait-budget key of the request being served, for its waited
// exchanges; null with none noted (the callbacks called outside snmpd): each
// exchange is then a request of its own.
const LinkPduKey *RequestBudgetKey();
