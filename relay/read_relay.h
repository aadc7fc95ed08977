// The read callback (GET, GETNEXT) with its one-entry answer cache.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdint>
#include <ctime>

#include "common/oid_forms.h"
#include "relay/answer_cache.h"
#include "relay/answer_check.h"  // LINK_ANSWER_OID_MAX
#include "protocol/link_oid.h"

u_char *RelayFindVar(struct variable *vp, oid *name, size_t *length, int exact, size_t *var_len,
                     WriteMethod **write_method);
