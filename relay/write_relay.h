// The write callback: one relayed REQUEST per SET phase.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

int RelayWrite(int action, u_char *var_val, u_char var_val_type, size_t var_val_len, u_char *statP,
               oid *name, size_t name_len);
