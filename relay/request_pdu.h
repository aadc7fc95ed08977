// The request a relay serves, named for the link's wait budget. Read this
// first: the old-API helper calls a read callback with no trace of the
// request it serves (it sets the current agent session only around write
// callbacks), so the module notes each request as snmpd starts it. snmpd
// asks the access-control callbacks (SNMPD_CALLBACK_ACM_CHECK_INITIAL) about
// every SNMP request before it processes any of its variables, and then
// processes that request to its end before it starts another.
#pragma once

#include "relay/relay_state.h"

#include <cstdint>

#include "link/pdu_budget.h"

// Registers the callback that notes each request (at load). Logs a failure
// and returns 0; every exchange then has a budget of its own.
int WatchRequestStarts();
// Withdraws it (at unload: the callback must not outlive the mapping).
void UnwatchRequestStarts();
// The wait-budget key of the request being processed, for its waited
// exchanges; null with none noted (the callbacks called outside snmpd): each
// exchange is then a request of its own.
const LinkPduKey *RequestBudgetKey();
