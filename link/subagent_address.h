// Where datagrams to a subagent go: the link's interface address at the
// subagent's port.
#pragma once

#include <netinet/in.h>

#include <cstdint>

// The interface address at `port`, ready for sendto().
sockaddr_in SubagentAddress(int32_t port);
