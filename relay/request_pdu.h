// The request a relay serves, named for the link's wait budget: the host
// agent's current agent session and its PDU, made into the link's opaque key.
#pragma once

// Names the request the host agent is processing for the next waited
// exchange. Without a current agent session (the callbacks called outside
// snmpd's request processing) the exchange is a request of its own.
void NameRequestForExchange();
