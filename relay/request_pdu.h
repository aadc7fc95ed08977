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
// Notes the name snmpd passes to the read callback in progress (`length`
// components). A GETBULK non-repeater keeps its name in every call snmpd
// makes for it, registration after registration, while the relay asks each
// registration its own OID; a name beyond the link's 30 components notes none.
void NoteAskedName(const HostOid *name, size_t length);
// Whether the read callback in progress serves one of the noted GETBULK's
// non-repeaters: its name is a non-repeater's as the manager asked it, and
// none of the repeaters'. snmpd asks a non-repeater once, so the read-ahead
// plans no run for it. The varbinds noted keep the non-repeaters first.
bool AsksNonRepeater();
// Forgets the request noted (at unload, and for tests).
void ForgetRequest();
// The wait-budget key of the request being served, for its waited
// exchanges; null with none noted (the callbacks called outside snmpd): each
// exchange is then a request of its own.
const LinkPduKey *RequestBudgetKey();
