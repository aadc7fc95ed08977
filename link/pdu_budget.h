// The wait budget of one SNMP request (PDU): every wait that one request makes
// snmpd spend on one subagent port counts against one sum, however many
// exchanges the request takes. Read this first: the relays name the request before each
// waited exchange with an opaque key that they compute from the host agent's
// PDU and pass with it; the link layer only compares keys and needs no agent
// headers.
#pragma once

#include "link/link_state.h"
#include "link/wait_setting.h"  // LinkWaitMs(), the bound of each wait and each budget

#include <cstdint>

// The most one request may keep snmpd waiting on one subagent port, over
// all its exchanges with that port together. A GETNEXT that passes thousands
// of registered objects, or a GETBULK of many repetitions, otherwise waits
// once per object and holds every manager for seconds. Equal to the bound of
// a single wait (zubXWaitMs, LinkWaitMs(); this is its default): a request costs snmpd no more per subagent
// than one silent subagent did. Each port has a budget of its own, so a
// silent subagent in the middle of a walk does not make the objects of the
// subagents after it vanish: they are asked, and an answering subagent costs
// its round trip. A port whose wait ran out is held off (link/holdoff.h), so
// only a subagent that has just fallen silent costs a request its wait; with
// the 18 subagent ports a REGISTER may name, a request waits 9 s at the very
// most, when every subagent falls silent at once.
constexpr int LINK_PDU_BUDGET_MS = 500;

// Milliseconds left of `port`'s budget in request `key`, 0 when it is
// spent. Null stands for a request of its own with the whole budget (no
// request known, as when tests call the callbacks directly); so does a key
// not charged lately.
int64_t PduBudgetLeftMs(const LinkPduKey *key, int32_t port);
// A waited exchange with `port` for request `key` ended after `ms`: charges
// it (null: nothing). A key not charged lately starts a new budget, in the
// room of the one charged longest ago.
void ChargePduExchange(const LinkPduKey *key, int32_t port, int64_t ms);
