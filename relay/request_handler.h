// The module's own handler, put before the old-API helper on every
// registration of ours: snmpd calls it with the request itself, which the
// old-API callbacks never see. It notes the request for the relays that
// follow, then hands the call on unchanged.
#pragma once

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include "relay/relay_handler_name.h"  // RELAY_HANDLER_NAME, its name in the chain

// A new handler for one registration (each chain needs its own); null when
// Net-SNMP has no memory for it.
netsnmp_mib_handler *MakeRelayHandler();
