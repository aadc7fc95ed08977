// The module's one UDP socket towards the subagents (the link socket).
#pragma once

#include "link/link_state.h"

// The link socket's receive buffer: about 3000 queued datagrams, what a
// flood from one local sender fills while snmpd is off the CPU for a slice.
constexpr int LINK_RECEIVE_BUFFER_BYTES = 4 * 1024 * 1024;

// Each logs its own failure and returns 1 on success, 0 on failure.
// Creates the socket and binds it to the interface address and base port; a
// failed bind closes it and marks it gone.
int OpenLinkSocket();
// Hands the socket to the host agent's select loop with ReceiveUDPRequests;
// on failure closes it and marks it gone.
int WatchLinkSocket();
// Withdraws the socket from the select loop and closes it. With no socket
// (the load stopped before the hand-over), or one snmpd does not watch, it
// logs "zubX: unregister_readf failed" and returns 0; a socket snmpd does not
// watch is closed all the same.
int CloseLinkSocket();
