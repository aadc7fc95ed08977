// The wait budget of one SNMP request (PDU): every wait that one request makes
// snmpd spend on subagents counts against one sum, however many exchanges the
// request takes. Read this first: the relays name the request before each
// waited exchange with an opaque key that they compute from the host agent's
// PDU; the link layer only compares keys and needs no agent headers.
#pragma once

#include "common/module_state.h"

#include <cstdint>

// The most one request may keep snmpd waiting on one subagent port, over
// all its exchanges with that port together. A GETNEXT that passes thousands
// of registered objects, or a GETBULK of many repetitions, otherwise waits
// once per object and holds every manager for seconds. Equal to the bound of
// a single wait (LINK_WAIT_MS): a request costs snmpd no more per subagent
// than one silent subagent did. Each port has a budget of its own, so a
// silent subagent in the middle of a walk does not make the objects of the
// subagents after it vanish: they are asked, and an answering subagent costs
// its round trip. A port whose wait ran out is held off (link/holdoff.h), so
// only a subagent that has just fallen silent costs a request its wait; with
// the 18 subagent ports a REGISTER may name, a request waits 9 s at the very
// most, when every subagent falls silent at once.
constexpr int LINK_PDU_BUDGET_MS = 500;

// The next waited exchange serves request `key`; null: it serves a request
// of its own with the whole budget (no request known, as when tests call the
// callbacks directly). A key other than the last one starts a new budget.
void NamePduForExchange(const LinkPduKey *key);
// Milliseconds left of `port`'s budget in the request the next waited
// exchange serves: LINK_PDU_BUDGET_MS when none is named, 0 when spent.
int64_t PduBudgetLeftMs(int32_t port);
// A waited exchange with `port` ended after `ms`: charges the named request;
// the naming ends with it.
void ChargePduExchange(int32_t port, int64_t ms);
// Forgets the request (a new load starts afresh).
void ResetPduBudget();
