// The subagent status table: one read-only row per entry of the subagent
// table, served by the module itself at 1.3.6.1.4.1.749.0, the arc of
// subMIB 0. The definition readers refuse objects there, so no question
// under it is relayed and no definition shadows a row. Read this first: the
// registration is the module's own, outside the catalogue's, and must be
// withdrawn at the very start of the unload: snmpd unmaps the object right
// after it.
#pragma once

#include <cstdint>

#include "protocol/link_message.h"

// The table's subMIB and the columns of its rows, as ZUBX-MIB names them.
constexpr int32_t STATUS_TABLE_SUBMIB = LINK_STATUS_SUBMIB;
enum StatusColumn {
    STATUS_COL_INDEX = 1,  // not-accessible: the entry's running number
    STATUS_COL_SUBMIB,
    STATUS_COL_PORT,
    STATUS_COL_NAME,
    STATUS_COL_PID,
    STATUS_COL_UID,
    STATUS_COL_FEATURES,
    STATUS_COL_STATE,
    STATUS_COL_AGE,
    STATUS_COL_REQUESTS,
    STATUS_COL_ANSWERS,
    STATUS_COL_EMPTY,
    STATUS_COL_REFUSED_OID,
    STATUS_COL_REFUSED_VALUE,
    STATUS_COL_OUTSIDE,
    STATUS_COL_TIMEOUTS,
    STATUS_COL_HOLDOFFS,
    STATUS_COL_NOTIFY_SENT,
    STATUS_COL_NOTIFY_DROPPED,
    STATUS_COL_SETS_REFUSED,
    STATUS_COL_LAST_SET_STATUS,
    STATUS_COL_LATENCY_LAST,
    STATUS_COL_LATENCY_MEDIAN,
    STATUS_COL_LATENCY_MAX,
    STATUS_COL_LAST = STATUS_COL_LATENCY_MAX,
};
// zubxSubagentState's values.
enum StatusState { STATUS_SERVING = 1, STATUS_HELD_OFF, STATUS_WAITING, STATUS_GONE };

// Registers the table with snmpd; logs and returns 0 when snmpd refuses it.
int RegisterStatusTable();
// Withdraws it, when registered.
void UnregisterStatusTable();
