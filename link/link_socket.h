// The module's one UDP socket towards the subagents (the link socket).
#pragma once

#include "link/link_state.h"

// Each logs its own failure and returns 1 on success, 0 on failure.
// Creates the socket and binds it to the interface address and base port; a
// failed bind leaves the socket open (it was never handed to the host agent).
int OpenLinkSocket();
// Hands the socket to the host agent's select loop with ReceiveUDPRequests;
// on failure closes it and marks it gone.
int WatchLinkSocket();
// Withdraws the socket from the select loop and closes it.
int CloseLinkSocket();
