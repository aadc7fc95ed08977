// The address of a subagent's port.
#include "link/subagent_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "link/settings.h"

// Joins the interface address, already in network order, to a port cut to its low 16 bits.
sockaddr_in SubagentAddress(int32_t port) {
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = GetSocketIfAddress();
    return to;
}
