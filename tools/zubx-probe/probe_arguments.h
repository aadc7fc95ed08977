// zubx-probe's command words that name a port or an OID: read here, each
// refusal reported as a usage error.
#pragma once

#include <cstdint>
#include <string>

namespace probe {

// A UDP port, 1 to 65535; otherwise `status` is the usage error's.
bool PortArgument(const std::string &text, uint16_t *port, int *status);

// Given below the arc ("22.1.0") as the definition files give OIDs, or in
// full; a leading dot means in full whatever follows, as Net-SNMP's tools
// read it, so that any OID can be asked. Otherwise `status` is the usage
// error's.
bool OidArgument(const std::string &text, uint32_t *oid, uint32_t *count, int *status);

}  // namespace probe
