// Registration of the variable table with the host agent under the
// enterprise arc, and its withdrawal at unload: exactly what the registry
// holds of ours, kept in the load record.
#pragma once

#include "catalogue/variable_table.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

// Load and unload over the fixed file set. Every registered record gets
// `readCallback`, which the module entry passes in: the catalogue knows
// nothing of the relays.
int RegisterObjects(FindVarMethod *readCallback);
int UnregisterObjects();
// The same over any file set (tests use a temporary tree).
int RegisterObjectsFrom(const DefinitionFileSet &files, FindVarMethod *readCallback);
int UnregisterObjectsFrom(const DefinitionFileSet &files);
// Withdraws what the registry holds of ours, without reading the files (so
// without their notices): for an unload whose socket could not be withdrawn,
// which must still leave no registration behind the unmapped object.
void WithdrawRegisteredObjects();

// Puts a handler that `make` returns before the old-API helper of every
// registration of ours, once per registration (a registration split where
// another overlaps it shares one chain); a chain that already holds a
// handler named `name` is left as it is. Logs one line when some got none.
// Returns how many chains got one.
int InjectHandlers(netsnmp_mib_handler *(*make)(), const char *name);
