// init_zubX and deinit_zubX: the load guard and the order in which the
// subsystems are brought up and taken down. Every step logs its own failure;
// a load that fails part-way still counts as loaded, so the unload that
// follows is not refused.
#include "module/module_entry.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include "catalogue/registration.h"
#include "link/cold_start.h"
#include "link/exchange.h"
#include "link/link_socket.h"
#include "link/settings.h"
#include "link/settings_file.h"
#include "link/subagent_table.h"
#include "link/wait_setting.h"
#include "protocol/link_socket_owner.h"
#include "module/load_record.h"
#include "relay/read_relay.h"
#include "relay/delegation.h"
#include "relay/request_handler.h"
#include "relay/request_pdu.h"
#include "relay/status_table.h"
#include "trace/debug_trace.h"
#include "trace/peer_log.h"


void init_zubX(void) {
    // Even a refused load reads the flag word again (and reopens the sink).
    DebugSetUp();
    if (g_moduleMapping.loadGuard.loaded) {
        snmp_log(LOG_ERR, "Cannot load zubX twice, skipping load.\n");
        return;
    }
    g_moduleMapping.loadGuard.loaded = 1;
    snmp_log(LOG_ERR, "init zubX.\n");

    // Every load starts from the empty load record: no subagents, hold-offs,
    // budget, cache or registrations (the subagent table emptied first).
    ResetLoadState();
    NoteMissingSettingsFile();
    // Once per load, ahead of the first REGISTER: a SIGHUP takes a changed
    // list in without restarting snmpd.
    ReadPeerUsers();
    ReadWaitSetting();
    if (!OpenLinkSocket() || !WatchLinkSocket()) return;
    // Subagents are told to register only when there is something to serve.
    if (RegisterObjects(RelayFindVar) == 0) return;
    // The relays learn the request each call serves from the handler before
    // the old-API helper, which alone sees it.
    InjectHandlers(MakeRelayHandler, RELAY_HANDLER_NAME);
    StartDelegation();
    RegisterStatusTable();
    BlindlySendColdStarts();
}

void deinit_zubX(void) {
    if (!g_moduleMapping.loadGuard.loaded) {
        snmp_log(LOG_ERR, "Cannot De-init zubX twice, skipping load.\n");
        return;
    }
    g_moduleMapping.loadGuard.loaded = 0;
    snmp_log(LOG_ERR, "De-init zubX.\n");
    // First of all: snmpd holds requests delegated to this object, and its
    // timer; both must be done with before anything they point into goes.
    StopDelegation();
    // The table's handler lives in this object too.
    UnregisterStatusTable();
    // The counts of lines held back would be lost with the mapping.
    ResetPeerLog();
    ForgetRequest();
    // snmpd unmaps the object after every unload (SIGHUP, UCD-DLMOD-MIB), so
    // entries left for the next load to release would leak with the mapping.
    EmptySubagentTable();
    // The lookup's netlink socket would stay open, unreachable, after the unmap.
    CloseLinkSocketOwnerLookup();

    // Whatever the socket did, no registration may outlive the unload: snmpd
    // would call into the unmapped object at the next walk that reaches it.
    // An unload whose socket could not be withdrawn only withdraws what the
    // registry holds, without reading the files again, so it logs nothing
    // more (a load that stopped at the socket registered nothing).
    if (CloseLinkSocket())
        UnregisterObjects();
    else
        WithdrawRegisteredObjects();
    // What is left of the load goes with the mapping snmpd now drops.
    ResetLoadState();
}
