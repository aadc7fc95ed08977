// Delegated requests: a GET or GETNEXT varbind (a GETBULK's among them), or
// a SET phase, whose subagent did not answer within the short inline wait
// is handed back to snmpd, which goes on with other work meanwhile; the
// module completes it when the answer comes or the wait runs out. A GETNEXT
// left without an object then goes on to the next registration as snmpd
// always moves it; a SET goes on to its next phase only once every varbind
// of this one is complete. Read this first: completing a read (a SET's
// look-up of its object among them) replays the varbind through the
// old-API helper, whose call of the read callback then finds the exchange
// ended (link/inflight.h) and takes its outcome, so the checks, the cache
// and the value conversion stay the read callback's own. A SET phase's own
// exchange is not replayed (the helper would call the write callback
// again): its status is judged from the outcome as the write callback
// judges it (relay/write_outcome.h).
#pragma once

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <cstdint>

#include "relay/write_outcome.h"  // WritePhase

// Requests delegated at once; one more is answered as no object (managers retry).
constexpr int DELEGATED_MAX = 128;
// Times a delegated read may be replayed onto a new exchange before it is
// answered as no object: a batch of many questions is asked one datagram
// per replay (up to LINK_BATCH_MAX / LINK_BATCH_MIN of them), and the state
// a read was asked in may change meanwhile. Each exchange ends within the
// request's budget, so the bound only guards against a state that keeps
// changing.
constexpr int DELEGATED_REPLAYS_MAX = 72;

// Serves `requests` of a GET, GETNEXT or SET phase through the handlers
// after `handler`, one varbind at a time; each whose exchange went pending
// is delegated. Other modes are handed on as they are.
int ServeDelegating(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
                       netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests);

// For the read callback: 1 while the varbind being served may be delegated.
int DelegationAllowed();
// The read callback's exchange went pending on `exchange`.
void NoteDelegatedExchange(uint32_t exchange);
// The write callback's phase went pending on `exchange`; `phase` is what
// its outcome is judged against.
void NoteDelegatedWrite(uint32_t exchange, const WritePhase *phase);
// 1 while the unload completes delegated requests: a SET's clean-up
// phases then go out without a wait (nobody may be kept waiting on a
// subagent at unload).
int DelegationStopping();
// 1 when the varbind being served went pending.
int DelegatedExchangePending();

// At load: completions are run from the link's timer.
void StartDelegation();
// At unload, before the objects are unregistered: every delegated request
// is completed with its no-answer outcome and snmpd sends its response (a
// SET goes on with its clean-up phases, asked in line).
void StopDelegation();
