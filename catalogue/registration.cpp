// Registration of the variable table with the host agent, and its
// withdrawal at unload: exactly what the load registered, whatever the
// definition files say by then.
#include "catalogue/registration.h"

#include "catalogue/definition_open.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdlib>
#include <cstring>


namespace {

// 4096 records of 80 bytes: too much for a frame on snmpd's stack, so the
// table lives on the heap for the length of one call.
struct variable7 *AllocateTable() {
    auto *table = static_cast<struct variable7 *>(malloc(MAX_MIB_ITEMS * sizeof(struct variable7)));
    if (table == nullptr) snmp_log(LOG_ERR, "zubX: Cannot allocate the variable table\n");
    return table;
}

// EnterpriseOid followed by the first `namelen` components of `name`.
int FullOid(uint8_t namelen, const HostOid *name, oid full[FULL_OID_MAX]) {
    memcpy(full, EnterpriseOid, sizeof(EnterpriseOid));
    memcpy(full + LINK_ENTERPRISE_LEN, name, namelen * sizeof(oid));
    return LINK_ENTERPRISE_LEN + namelen;
}

// A registration of ours, seen at its first segment: the host agent splits
// subtrees where registrations overlap, and each piece carries the label.
bool OwnRegistrationStart(const netsnmp_subtree *s) {
    const netsnmp_handler_registration *reg = s->reginfo;
    return s->label_a != nullptr && strcmp(s->label_a, REGISTRATION_LABEL) == 0 && reg != nullptr &&
           reg->rootoid_len >= LINK_ENTERPRISE_LEN && reg->rootoid_len <= FULL_OID_MAX &&
           snmp_oid_compare(reg->rootoid, LINK_ENTERPRISE_LEN, EnterpriseOid, LINK_ENTERPRISE_LEN) == 0 &&
           snmp_oid_compare(s->start_a, s->start_len, reg->rootoid, reg->rootoid_len) == 0;
}

// Keeps what the host agent actually holds of ours, read back from its
// registry in one pass. Its old-API registration gives up at the first
// duplicate OID, leaving the records after it out, and an OID refused
// because another module holds it must not be withdrawn from that module at
// unload. One pass over the list, not a lookup per record: with snmpd's -D
// every lookup formats OIDs for the debug log.
void KeepRegistered() {
    int kept = 0;
    for (netsnmp_subtree *s = netsnmp_subtree_find_first(""); s != nullptr && kept < MAX_MIB_ITEMS;
         s = s->next)
        for (netsnmp_subtree *c = s; c != nullptr && kept < MAX_MIB_ITEMS; c = c->children) {
            if (!OwnRegistrationStart(c)) continue;
            KeptRegistration &item = g_catalogue.registered.items[kept++];
            item.namelen = static_cast<uint8_t>(c->reginfo->rootoid_len - LINK_ENTERPRISE_LEN);
            memset(item.name, 0, sizeof(item.name));
            memcpy(item.name, c->reginfo->rootoid + LINK_ENTERPRISE_LEN, item.namelen * sizeof(oid));
        }
    g_catalogue.registered.count = kept;
}

// In registry order, each record by its own full OID: unregister_mib of the
// base alone removes none of them.
void WithdrawKept() {
    for (int k = 0; k < g_catalogue.registered.count; k++) {
        const KeptRegistration &kept = g_catalogue.registered.items[k];
        oid full[FULL_OID_MAX];
        unregister_mib(full, FullOid(kept.namelen, kept.name, full));
    }
    g_catalogue.registered.count = 0;
}

// Says what a load registered, or that it found no definition file at all:
// otherwise an administrator sees nothing of a load that serves nothing.
void NoteWhatWasLoaded(const DefinitionFileSet &files, int filesRead) {
    if (filesRead == 0) {
        const char *tried[4] = {files.primary[0], files.primary[1], files.catalogue[0], files.catalogue[1]};
        for (const char *&path : tried)
            if (path == nullptr) path = "-";
        // A warning: Debian's snmpd logs with -LOw, which drops notices, and
        // a module that serves nothing is what an administrator must see.
        snmp_log(LOG_WARNING, "zubX: no definition file opened; tried %s, %s, %s and %s\n", tried[0], tried[1],
                 tried[2], tried[3]);
        return;
    }
    int subMIBs = 0;
    bool seen[LINK_SUBAGENT_PORTS + 1] = {};
    int32_t others[MAX_MIB_ITEMS];
    int otherCount = 0;
    for (int i = 0; i < g_catalogue.registered.count; i++) {
        const KeptRegistration &kept = g_catalogue.registered.items[i];
        if (kept.namelen == 0) continue;
        auto subMIB = static_cast<int32_t>(kept.name[0]);
        if (subMIB >= 0 && subMIB <= LINK_SUBAGENT_PORTS) {
            if (!seen[subMIB]) seen[subMIB] = true, subMIBs++;
            continue;
        }
        bool known = false;
        for (int k = 0; k < otherCount && !known; k++) known = others[k] == subMIB;
        if (!known) others[otherCount++] = subMIB, subMIBs++;
    }
    snmp_log(LOG_NOTICE, "zubX: registered %d objects of %d subMIBs from %d definition files\n",
             g_catalogue.registered.count, subMIBs, filesRead);
}

}  // namespace

int RegisterObjectsFrom(const DefinitionFileSet &files, FindVarMethod *readCallback) {
    struct variable7 *table = AllocateTable();
    if (table == nullptr) return 0;
    ResetFilesOpened();
    int count = BuildVariableTable(files, table, REGISTER_CAPACITY_NOTICE);
    int filesRead = FilesOpened();
    for (int i = 0; i < count; i++) table[i].findVar = readCallback;
    if (count > 0) {
        // The host agent copies each record. Its result is not examined: what
        // it took is read back from its registry.
        register_mib(REGISTRATION_LABEL, reinterpret_cast<struct variable *>(table), sizeof(struct variable7),
                     count, EnterpriseOid, LINK_ENTERPRISE_LEN);
        KeepRegistered();
    }
    free(table);
    NoteWhatWasLoaded(files, filesRead);
    return count > 0 ? 1 : 0;
}

int UnregisterObjectsFrom(const DefinitionFileSet &files) {
    // The table is still built from the files for its capacity notice and
    // dump, but what is withdrawn is the kept list.
    int count = 0;
    struct variable7 *table = AllocateTable();
    if (table != nullptr) {
        count = BuildVariableTable(files, table, UNREGISTER_CAPACITY_NOTICE);
        free(table);
    }
    int withdrawn = g_catalogue.registered.count;
    WithdrawKept();
    return count > 0 || withdrawn > 0 ? 1 : 0;
}

int RegisterObjects(FindVarMethod *readCallback) { return RegisterObjectsFrom(FixedDefinitionFiles, readCallback); }

int UnregisterObjects() { return UnregisterObjectsFrom(FixedDefinitionFiles); }

void WithdrawRegisteredObjects() { WithdrawKept(); }

int InjectHandlers(netsnmp_mib_handler *(*make)(), const char *name) {
    int injected = 0, missed = 0;
    for (netsnmp_subtree *s = netsnmp_subtree_find_first(""); s != nullptr; s = s->next)
        for (netsnmp_subtree *c = s; c != nullptr; c = c->children) {
            if (!OwnRegistrationStart(c)) continue;
            netsnmp_handler_registration *reginfo = c->reginfo;
            if (netsnmp_find_handler_by_name(reginfo, name) != nullptr) continue;
            netsnmp_mib_handler *handler = make();
            if (handler == nullptr || netsnmp_inject_handler_before(reginfo, handler, "old_api") != SNMPERR_SUCCESS) {
                if (handler != nullptr) netsnmp_handler_free(handler);
                missed++;
                continue;
            }
            injected++;
        }
    if (missed > 0)
        snmp_log(LOG_ERR, "zubX: %d of %d registrations got no request handler; their requests are served without it\n",
                 missed, injected + missed);
    return injected;
}
