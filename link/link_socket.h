// The module's one UDP socket towards the subagents (the link socket).
#pragma once

#include "link/link_state.h"

// The link socket's receive buffer: about 3000 queued datagrams, what a
// flood from one local sender fills while snmpd is off the CPU for a slice.
constexpr int LINK_RECEIVE_BUFFER_BYTES = 4 * 1024 * 1024;

// Each logs its own failure and returns 1 on success, 0 on failure.
// Takes the socket an earlier load of this process kept, when it is bound
// to the interface address and base port; else creates the socket and binds
// it there; a failed bind closes it and marks it gone.
int OpenLinkSocket();
// Hands the socket to the host agent's select loop with ReceiveUDPRequests;
// on failure closes it and marks it gone.
int WatchLinkSocket();
// The environment variable of snmpd's own process that names the socket an
// unload kept for the next load: "FD:INODE".
constexpr const char LINK_KEPT_SOCKET_ENV[] = "ZUBX_KEPT_LINK_SOCKET";

// Withdraws the socket from the select loop and keeps it open for the next
// load of this process, which takes it when it is still bound where that
// load's settings say (a reload keeps the port); closed only when it cannot
// be named. With no socket (the load stopped before the hand-over), or one
// snmpd does not watch, it logs "zubX: unregister_readf failed" and returns
// 0; a socket snmpd does not watch is closed.
int CloseLinkSocket();
