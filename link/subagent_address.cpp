// The address of a subagent's port.
#include "link/subagent_address.h"

#include "link/settings.h"
#include "protocol/link_udp.h"

sockaddr_in SubagentAddress(int32_t port) {
    return LinkUdpAddress(GetSocketIfAddress(), static_cast<uint16_t>(port));
}
