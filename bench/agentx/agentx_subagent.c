/* The AgentX comparison: a Net-SNMP AgentX subagent (RFC 2741) serving N
 * INTEGER scalars 1.3.6.1.4.1.99998.22.<i>.0, i = 1..N. By default through
 * one handler over the whole range, the usual way to serve a table of
 * objects with the agent library; with --per-object through one instance
 * registration per object, as the module registers one variable per object
 * in snmpd.
 *
 * usage: zubx-bench-agentx --socket PATH --objects N [--per-object] [--delay-ms MS] */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define AX_MAX_OBJECTS 4096
#define AX_BASE_LEN 8 /* 1.3.6.1.4.1.99998.22 */
#define AX_INSTANCE_LEN (AX_BASE_LEN + 2)
#define AX_VALUE 5

static const oid ax_base[AX_BASE_LEN] = {1, 3, 6, 1, 4, 1, 99998, 22};
static long ax_objects = 100;
static long ax_delay_ms = 0; /* --delay-ms: how long each handler call takes */
static volatile sig_atomic_t ax_running = 1;

static void ax_stop(int sig) {
    (void)sig;
    ax_running = 0;
}

/* The index of the object an OID names exactly (base.i.0), or 0. */
static long ax_exact_index(const oid *name, size_t len) {
    if (len != AX_INSTANCE_LEN || snmp_oid_compare(name, AX_BASE_LEN, ax_base, AX_BASE_LEN) != 0 ||
        name[AX_INSTANCE_LEN - 1] != 0)
        return 0;
    if (name[AX_BASE_LEN] < 1 || name[AX_BASE_LEN] > (oid)ax_objects) return 0;
    return (long)name[AX_BASE_LEN];
}

/* The index of the first object after an OID, or 0 past the last. */
static long ax_next_index(const oid *name, size_t len) {
    int cmp = snmp_oid_compare(name, len < AX_BASE_LEN ? len : AX_BASE_LEN, ax_base,
                               len < AX_BASE_LEN ? len : AX_BASE_LEN);
    if (cmp < 0 || len <= AX_BASE_LEN) return cmp > 0 ? 0 : 1;
    if (cmp > 0) return 0;
    oid i = name[AX_BASE_LEN];
    /* base.i sorts before base.i.0; base.i.0 and anything below it after. */
    long next = len == AX_BASE_LEN + 1 ? (long)i : (long)i + 1;
    if (i >= (oid)AX_MAX_OBJECTS + 1) return 0;
    if (next < 1) next = 1;
    return next > ax_objects ? 0 : next;
}

static int ax_handler(netsnmp_mib_handler *handler, netsnmp_handler_registration *reginfo,
                      netsnmp_agent_request_info *reqinfo, netsnmp_request_info *requests) {
    (void)handler;
    (void)reginfo;
    long value = AX_VALUE;
    if (ax_delay_ms > 0) {
        /* a slow subagent, for the responsiveness benchmark */
        struct timespec t = {ax_delay_ms / 1000, (ax_delay_ms % 1000) * 1000000L};
        nanosleep(&t, NULL);
    }
    for (netsnmp_request_info *r = requests; r; r = r->next) {
        netsnmp_variable_list *vb = r->requestvb;
        switch (reqinfo->mode) {
        case MODE_GET:
            if (ax_exact_index(vb->name, vb->name_length))
                snmp_set_var_typed_value(vb, ASN_INTEGER, &value, sizeof value);
            else
                netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHINSTANCE);
            break;
        case MODE_GETNEXT: {
            long i = ax_next_index(vb->name, vb->name_length);
            if (!i) break; /* left unset: the agent moves past this subtree */
            oid next[AX_INSTANCE_LEN];
            memcpy(next, ax_base, sizeof ax_base);
            next[AX_BASE_LEN] = (oid)i;
            next[AX_BASE_LEN + 1] = 0;
            snmp_set_var_objid(vb, next, AX_INSTANCE_LEN);
            snmp_set_var_typed_value(vb, ASN_INTEGER, &value, sizeof value);
            break;
        }
        default:
            netsnmp_set_request_error(reqinfo, r, SNMP_ERR_NOTWRITABLE);
        }
    }
    return SNMP_ERR_NOERROR;
}

/* One handler over base: the handler finds the object itself. */
static int ax_register_range(void) {
    netsnmp_handler_registration *reg = netsnmp_create_handler_registration(
        "benchAgentX", ax_handler, ax_base, AX_BASE_LEN, HANDLER_CAN_RONLY);
    return reg && netsnmp_register_handler(reg) == MIB_REGISTERED_OK;
}

/* One instance registration per object base.i.0: the agent library finds
 * the object (the instance helper turns a GETNEXT into a GET of its
 * instance), and the master holds N subtrees of this session. */
static int ax_register_per_object(void) {
    oid name[AX_INSTANCE_LEN];
    memcpy(name, ax_base, sizeof ax_base);
    name[AX_BASE_LEN + 1] = 0;
    for (long i = 1; i <= ax_objects; i++) {
        name[AX_BASE_LEN] = (oid)i;
        netsnmp_handler_registration *reg = netsnmp_create_handler_registration(
            "benchAgentX", ax_handler, name, AX_INSTANCE_LEN, HANDLER_CAN_RONLY);
        if (!reg || netsnmp_register_read_only_instance(reg) != MIB_REGISTERED_OK) return 0;
    }
    return 1;
}

int main(int argc, char **argv) {
    const char *socket_path = NULL;
    int per_object = 0, bad = 0;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--per-object"))
            per_object = 1;
        else if (!strcmp(argv[i], "--socket") && i + 1 < argc)
            socket_path = argv[++i];
        else if (!strcmp(argv[i], "--objects") && i + 1 < argc)
            ax_objects = atol(argv[++i]);
        else if (!strcmp(argv[i], "--delay-ms") && i + 1 < argc)
            ax_delay_ms = atol(argv[++i]);
        else
            bad = 1;
    }
    if (bad || !socket_path || ax_objects < 1 || ax_objects > AX_MAX_OBJECTS) {
        fprintf(stderr, "usage: %s --socket PATH --objects N (1..%d) [--per-object] [--delay-ms MS]\n", argv[0],
                AX_MAX_OBJECTS);
        return 2;
    }
    snmp_enable_stderrlog();
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, socket_path);
    if (init_agent("zubx-bench-agentx") != 0) {
        fprintf(stderr, "init_agent failed\n");
        return 1;
    }
    if (!(per_object ? ax_register_per_object() : ax_register_range())) {
        fprintf(stderr, "registration failed\n");
        return 1;
    }
    init_snmp("zubx-bench-agentx");
    signal(SIGTERM, ax_stop);
    signal(SIGINT, ax_stop);
    printf("agentx: serving %ld objects, %s\n", ax_objects,
           per_object ? "one registration per object" : "one handler over the range");
    fflush(stdout);
    while (ax_running) agent_check_and_process(1);
    snmp_shutdown("zubx-bench-agentx");
    return 0;
}
