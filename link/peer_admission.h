// Who may change the subagent table. A REGISTER must name a subagent port
// (base port + 1 to + 18) and, like a DISCONNECT, come from a socket owned
// by an allowed user (root, snmpd's own user, zubXPeerUsers); a DISCONNECT
// must come from the user that registered the entry it removes.
// Read this first: without these checks any local user could take a subMIB
// over, or make snmpd send its REQUESTs to any port of the host.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "protocol/link_message.h"

// 1 when `port` is a subagent port, compared as the whole 32-bit value so
// that nothing wraps into range (66050 is not 514).
int SubagentPortAllowed(int32_t port);

// A REGISTER received from `from` (null: sender unknown, not checked).
// Returns 1 when the table took it; a refusal is logged, rate-limited. A
// REGISTER that asked for an acknowledgement gets one either way.
int AdmitRegister(const LinkMessage *msg, const sockaddr_in *from);
// A DISCONNECT received from `from` (null: sender unknown, not checked).
// Returns 1 when taken; a refusal is logged, rate-limited.
int AdmitDisconnect(const LinkMessage *msg, const sockaddr_in *from);
