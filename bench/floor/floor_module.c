/* The benchmark floor: an old-API dlmod of our own that registers N INTEGER
 * objects, one variable7 each, exactly as zubX registers its catalogue, and
 * answers every read in-process with a constant. What snmpd costs per request
 * with no relay at all.
 *
 * snmpd.conf: dlmod floor /path/libzubx_bench_floor.so
 * environment: ZUBX_FLOOR_OBJECTS=N (1..4096, default 100)
 * objects: 1.3.6.1.4.1.99999.22.<i> for i = 1..N, instance .0 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <stdlib.h>
#include <string.h>

#define FLOOR_MAX_OBJECTS 4096
#define FLOOR_BASE_LEN 7
#define FLOOR_SUBMIB 22
#define FLOOR_VALUE 5

void init_floor(void);
void deinit_floor(void);

static oid floor_base[FLOOR_BASE_LEN] = {1, 3, 6, 1, 4, 1, 99999};
/* Module-wide: register_mib copies the records, but unregistration needs the
 * count and the callback has no context pointer. */
static struct variable7 floor_vars[FLOOR_MAX_OBJECTS];
static int floor_count;
static long floor_value = FLOOR_VALUE;

/* A scalar's one instance .0 under the variable's OID, the rule every old-API
 * scalar module applies: exact wants vp.0, next gives vp.0 to anything
 * before it. */
static u_char *floor_find(struct variable *vp, oid *name, size_t *length, int exact, size_t *var_len,
                          WriteMethod **write_method) {
    oid instance[MAX_OID_LEN];
    size_t len = vp->namelen;
    memcpy(instance, vp->name, len * sizeof(oid));
    instance[len++] = 0;
    int cmp = snmp_oid_compare(name, *length, instance, len);
    if ((exact && cmp != 0) || (!exact && cmp >= 0)) return NULL;
    memcpy(name, instance, len * sizeof(oid));
    *length = len;
    *write_method = NULL;
    *var_len = sizeof floor_value;
    return (u_char *)&floor_value;
}

void init_floor(void) {
    const char *text = getenv("ZUBX_FLOOR_OBJECTS");
    int n = text ? atoi(text) : 100;
    if (n < 1) n = 1;
    if (n > FLOOR_MAX_OBJECTS) n = FLOOR_MAX_OBJECTS;
    for (int i = 0; i < n; i++) {
        struct variable7 *v = &floor_vars[i];
        v->magic = (u_char)i;
        v->type = ASN_INTEGER;
        v->acl = RONLY;
        v->findVar = floor_find;
        v->namelen = 2;
        v->name[0] = FLOOR_SUBMIB;
        v->name[1] = (oid)(i + 1);
    }
    floor_count = n;
    register_mib("BenchFloor", (struct variable *)floor_vars, sizeof(struct variable7), n, floor_base,
                 FLOOR_BASE_LEN);
    snmp_log(LOG_NOTICE, "floor: registered %d objects\n", n);
}

/* Each record is its own subtree: only its exact OID removes it. */
void deinit_floor(void) {
    oid full[FLOOR_BASE_LEN + 2];
    memcpy(full, floor_base, sizeof floor_base);
    for (int i = 0; i < floor_count; i++) {
        full[FLOOR_BASE_LEN] = floor_vars[i].name[0];
        full[FLOOR_BASE_LEN + 1] = floor_vars[i].name[1];
        unregister_mib(full, FLOOR_BASE_LEN + 2);
    }
    floor_count = 0;
}
