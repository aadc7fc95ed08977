// The write callback: one relayed REQUEST per SET phase.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>

#include "relay/write_outcome.h"  // WriteOperation, EmptyAnswerStatus

// Returns an SNMP error status (RFC 3416 numbering).
int RelayWrite(int action, u_char *var_val, u_char var_val_type, size_t var_val_len, u_char *statP,
               oid *name, size_t name_len);

// snmpd looked up the write callback of the registered object whose own OID
// is `name` (`length` components), registered with `type`: RESERVE1 and FREE
// of any instance under it compare the value's type with it.
void NoteWritableType(const oid *name, size_t length, u_char type);
