// The module's one UDP socket towards the subagents (the link socket).
#pragma once

// Module-wide because the select-loop callback, the relays and the unload all
// use the same descriptor and the host agent passes no context to them.
struct LinkSocketState {
    int fd;  // -1: none (never created, creation failed, or given up)
};
extern LinkSocketState g_linkSocket;
