/* The benchmark manager: many SNMPv2c requests from one long-lived process
 * through the Net-SNMP library, so process start-up never enters a figure.
 *
 *   zubx-bench-client PEER PREFIX N get COUNT
 *       COUNT GETs of PREFIX.<i>.0, i cycling over 1..N; per-GET latency.
 *   zubx-bench-client PEER PREFIX N probe COUNT
 *       the same GETs, of objects of any type (snmpd's own: sysUpTime.0,
 *       IF-MIB); latency median and 90th percentile.
 *   zubx-bench-client PEER PREFIX N multiget COUNT
 *       COUNT GET PDUs of 50 varbinds each, consecutive objects continuing
 *       from one PDU to the next and wrapping over 1..N; latency per PDU and
 *       per varbind.
 *   zubx-bench-client PEER PREFIX N walk|bulk MIN_SECONDS
 *       whole walks of PREFIX (GETNEXT, or GETBULK with max-repetitions 10
 *       as snmpbulkwalk sends), repeated until MIN_SECONDS have passed (at
 *       least 2, at most 1000 walks); per-walk time and varbinds.
 *
 * One result line on stdout; exit status 1 when any request failed or a walk
 * returned other than N varbinds. */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_GETS 1000000
#define MULTI_GET_VARBINDS 50
#define MAX_WALKS 1000
#define MIN_WALKS 2
#define BULK_REPETITIONS 10
#define MAX_STEPS_PER_WALK 100000

static double now_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int compare_double(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double median(double *values, int n) {
    qsort(values, n, sizeof *values, compare_double);
    return values[n / 2];
}

static void *open_session(const char *peer) {
    netsnmp_session s;
    snmp_sess_init(&s);
    s.peername = (char *)peer;
    s.version = SNMP_VERSION_2c;
    s.community = (u_char *)"public";
    s.community_len = strlen("public");
    s.timeout = 2000000; /* every wait bounded: 2 s, no retry */
    s.retries = 0;
    return snmp_sess_open(&s);
}

/* One request; returns the response (caller frees) or NULL on any failure. */
static netsnmp_pdu *ask(void *sess, netsnmp_pdu *pdu) {
    netsnmp_pdu *resp = NULL;
    if (snmp_sess_synch_response(sess, pdu, &resp) != STAT_SUCCESS || !resp) return NULL;
    if (resp->errstat != SNMP_ERR_NOERROR) {
        snmp_free_pdu(resp);
        return NULL;
    }
    return resp;
}

/* COUNT GETs of PREFIX.<i>.0, i cycling over 1..N: each one's latency in
 * `lat`; returns how many failed (no answer, or of a type other than
 * INTEGER unless `any_type`, where only noSuchObject/noSuchInstance fail). */
static long time_gets(void *sess, const oid *prefix, size_t prefix_len, long n, long count, int any_type,
                      double *lat) {
    oid name[MAX_OID_LEN];
    memcpy(name, prefix, prefix_len * sizeof(oid));
    long errors = 0;
    for (long k = 0; k < count; k++) {
        name[prefix_len] = (oid)(k % n + 1);
        name[prefix_len + 1] = 0;
        netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GET);
        snmp_add_null_var(pdu, name, prefix_len + 2);
        double t0 = now_seconds();
        netsnmp_pdu *resp = ask(sess, pdu);
        lat[k] = (now_seconds() - t0) * 1e6;
        u_char type = resp ? resp->variables->type : 0;
        if (!resp || (any_type ? type == SNMP_NOSUCHOBJECT || type == SNMP_NOSUCHINSTANCE : type != ASN_INTEGER))
            errors++;
        if (resp) snmp_free_pdu(resp);
    }
    return errors;
}

/* GETs of any type; the median and the 90th percentile of their latency. */
static int run_probes(void *sess, const oid *prefix, size_t prefix_len, long n, long count) {
    double *lat = malloc(sizeof(double) * count);
    long errors = time_gets(sess, prefix, prefix_len, n, count, 1, lat);
    double m = median(lat, count); /* sorts */
    printf("probe n=%ld median_us=%.2f p90_us=%.2f max_us=%.2f errors=%ld\n", count, m, lat[(count * 9) / 10],
           lat[count - 1], errors);
    free(lat);
    return errors ? 1 : 0;
}

static int run_gets(void *sess, const oid *prefix, size_t prefix_len, long n, long count) {
    double *lat = malloc(sizeof(double) * count);
    long errors = time_gets(sess, prefix, prefix_len, n, count, 0, lat);
    double total = 0;
    for (long k = 0; k < count; k++) total += lat[k];
    printf("get n=%ld median_us=%.2f mean_us=%.2f errors=%ld\n", count, median(lat, count),
           total / count, errors);
    free(lat);
    return errors ? 1 : 0;
}

static int run_multi_gets(void *sess, const oid *prefix, size_t prefix_len, long n, long count) {
    double *lat = malloc(sizeof(double) * count);
    oid name[MAX_OID_LEN];
    memcpy(name, prefix, prefix_len * sizeof(oid));
    name[prefix_len + 1] = 0;
    long errors = 0, next = 0;
    double total = 0;
    for (long k = 0; k < count; k++) {
        netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GET);
        long first = next;
        for (int v = 0; v < MULTI_GET_VARBINDS; v++) {
            name[prefix_len] = (oid)(next % n + 1);
            next++;
            snmp_add_null_var(pdu, name, prefix_len + 2);
        }
        double t0 = now_seconds();
        netsnmp_pdu *resp = ask(sess, pdu);
        double t1 = now_seconds();
        lat[k] = (t1 - t0) * 1e6;
        total += lat[k];
        /* Every varbind answered, in order, with an INTEGER for the object asked. */
        int bad = !resp;
        long i = first;
        int seen = 0;
        for (netsnmp_variable_list *v = resp ? resp->variables : NULL; v; v = v->next_variable, i++) {
            name[prefix_len] = (oid)(i % n + 1);
            if (v->type != ASN_INTEGER || snmp_oid_compare(v->name, v->name_length, name, prefix_len + 2))
                bad = 1;
            seen++;
        }
        if (bad || seen != MULTI_GET_VARBINDS) errors++;
        if (resp) snmp_free_pdu(resp);
    }
    double m = median(lat, count);
    printf("multiget n=%ld varbinds=%d median_us=%.2f median_us_per_varbind=%.3f mean_us=%.2f errors=%ld\n",
           count, MULTI_GET_VARBINDS, m, m / MULTI_GET_VARBINDS, total / count, errors);
    free(lat);
    return errors ? 1 : 0;
}

/* One whole walk; returns the varbinds inside the prefix, -1 on failure. */
static long walk_once(void *sess, const oid *prefix, size_t prefix_len, int bulk) {
    oid cur[MAX_OID_LEN];
    size_t cur_len = prefix_len;
    memcpy(cur, prefix, prefix_len * sizeof(oid));
    long varbinds = 0;
    for (int step = 0; step < MAX_STEPS_PER_WALK; step++) {
        netsnmp_pdu *pdu = snmp_pdu_create(bulk ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT);
        if (bulk) {
            pdu->non_repeaters = 0;
            pdu->max_repetitions = BULK_REPETITIONS;
        }
        snmp_add_null_var(pdu, cur, cur_len);
        netsnmp_pdu *resp = ask(sess, pdu);
        if (!resp) return -1;
        int done = 0;
        for (netsnmp_variable_list *v = resp->variables; v; v = v->next_variable) {
            if (v->type == SNMP_ENDOFMIBVIEW || v->name_length < prefix_len ||
                snmp_oid_compare(v->name, prefix_len, prefix, prefix_len) != 0) {
                done = 1;
                break;
            }
            if (snmp_oid_compare(v->name, v->name_length, cur, cur_len) <= 0) { /* not increasing */
                snmp_free_pdu(resp);
                return -1;
            }
            varbinds++;
            memcpy(cur, v->name, v->name_length * sizeof(oid));
            cur_len = v->name_length;
        }
        snmp_free_pdu(resp);
        if (done) return varbinds;
    }
    return -1;
}

static int run_walks(void *sess, const oid *prefix, size_t prefix_len, long n, int bulk,
                     double min_seconds) {
    double times[MAX_WALKS];
    int walks = 0, bad = 0;
    long varbinds = 0;
    double start = now_seconds();
    while (walks < MAX_WALKS && (walks < MIN_WALKS || now_seconds() - start < min_seconds)) {
        double t0 = now_seconds();
        varbinds = walk_once(sess, prefix, prefix_len, bulk);
        times[walks++] = now_seconds() - t0;
        if (varbinds != n) {
            bad = 1;
            break;
        }
    }
    double m = median(times, walks);
    printf("%s walks=%d varbinds=%ld median_s=%.6f varbinds_per_s=%.1f ok=%d\n",
           bulk ? "bulk" : "walk", walks, varbinds, m, varbinds > 0 ? varbinds / m : 0.0, !bad);
    return bad;
}

int main(int argc, char **argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s PEER PREFIX N get|probe|multiget COUNT | PEER PREFIX N walk|bulk MIN_SECONDS\n",
                argv[0]);
        return 2;
    }
    oid prefix[MAX_OID_LEN];
    size_t prefix_len = MAX_OID_LEN - 2;
    long n = atol(argv[3]);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    init_snmp("zubx-bench-client");
    if (!read_objid(argv[2], prefix, &prefix_len) || n < 1) {
        fprintf(stderr, "bad prefix or N\n");
        return 2;
    }
    void *sess = open_session(argv[1]);
    if (!sess) {
        fprintf(stderr, "cannot open session to %s\n", argv[1]);
        return 1;
    }
    int rc;
    if (!strcmp(argv[4], "get") || !strcmp(argv[4], "multiget") || !strcmp(argv[4], "probe")) {
        long count = atol(argv[5]);
        if (count < 1 || count > MAX_GETS) return 2;
        rc = !strcmp(argv[4], "get")   ? run_gets(sess, prefix, prefix_len, n, count)
             : !strcmp(argv[4], "probe") ? run_probes(sess, prefix, prefix_len, n, count)
                                         : run_multi_gets(sess, prefix, prefix_len, n, count);
    } else if (!strcmp(argv[4], "walk") || !strcmp(argv[4], "bulk")) {
        rc = run_walks(sess, prefix, prefix_len, n, !strcmp(argv[4], "bulk"), atof(argv[5]));
    } else {
        return 2;
    }
    snmp_sess_close(sess);
    return rc;
}
