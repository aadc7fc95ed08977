// Micro-benchmarks of the module's hot routines, on the real core library:
// the link-form OID order, the read relay answering from its cache, and the
// definition reader's lines per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "catalogue/definition_reader.h"
#include "protocol/link_message.h"
#include "link/subagent_table.h"
#include "relay/read_relay.h"

namespace {

// The module's notices (a REGISTER logs one) would go to stderr on every
// repetition; swallow them.
int DiscardLog(int, int, void *, void *) { return 1; }
const bool g_quiet = [] {
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, DiscardLog, nullptr);
    snmp_enable_calllog();
    return true;
}();

constexpr int OBJECTS = 4096;

// Pairs of link-form OIDs as a walk compares them: equal length differing in
// the last component, a proper prefix, and a difference early on.
void BM_CompareOid32(benchmark::State &state) {
    uint32_t a[LINK_OID_MAX] = {1, 3, 6, 1, 4, 1, 749, 22, 17, 0};
    uint32_t b[LINK_OID_MAX] = {1, 3, 6, 1, 4, 1, 749, 22, 18, 0};
    uint32_t c[LINK_OID_MAX] = {1, 3, 6, 1, 4, 1, 749, 22};
    uint32_t d[LINK_OID_MAX] = {1, 3, 6, 2};
    for (auto _ : state) {
        benchmark::DoNotOptimize(CompareLinkOid(a, 10, b, 10));
        benchmark::DoNotOptimize(CompareLinkOid(c, 8, a, 10));
        benchmark::DoNotOptimize(CompareLinkOid(d, 4, a, 10));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_CompareOid32);

// A GETNEXT that the answer cache serves: the walk has just been answered
// 22.4.0 -> 22.5.0 and snmpd now asks the variable 22.5 with the request OID
// 22.4.0. No datagram; this is the module's whole cost of such a step.
void BM_RelayFindVarCacheHit(benchmark::State &state) {
    LinkMessage reg{};
    reg.command = REGISTER;
    std::strcpy(reg.reg_name, "bench");
    reg.reg_port = 9;  // never sent to: every call is a hit
    reg.reg_submib = 22;
    reg.reg_pid = 1;
    EmptySubagentTable();
    AddSubagent(&reg);

    variable vp{};
    vp.magic = 5;
    vp.type = ASN_INTEGER;
    vp.acl = RONLY;
    for (int i = 0; i < LINK_ENTERPRISE_LEN; i++) vp.name[i] = LINK_ENTERPRISE[i];
    vp.name[7] = 22;
    vp.name[8] = 5;
    vp.namelen = 9;

    const uint32_t question[] = {1, 3, 6, 1, 4, 1, 749, 22, 4, 0};
    const uint32_t answer[] = {1, 3, 6, 1, 4, 1, 749, 22, 5, 0};
    std::memset(&g_relay.answerCache, 0, sizeof g_relay.answerCache);
    g_relay.answerCache.host_type = ASN_INTEGER;
    g_relay.answerCache.value_len = 8;
    g_relay.answerCache.last_req_len = 10;
    g_relay.answerCache.last_resp_len = 10;
    std::memcpy(g_relay.answerCache.last_req_oid, question, sizeof question);
    std::memcpy(g_relay.answerCache.last_resp_oid, answer, sizeof answer);

    long hits = 0;
    for (auto _ : state) {
        g_relay.answerCache.filled_at_ms = CacheClockMs();  // stay within the age limit
        oid name[MAX_OID_LEN] = {1, 3, 6, 1, 4, 1, 749, 22, 4, 0};
        size_t length = 10, var_len = 0;
        WriteMethod *write_method = nullptr;
        u_char *value = RelayFindVar(&vp, name, &length, 0, &var_len, &write_method);
        hits += value != nullptr;
        benchmark::DoNotOptimize(value);
    }
    if (hits != static_cast<long>(state.iterations())) state.SkipWithError("not served from the cache");
    EmptySubagentTable();
}
BENCHMARK(BM_RelayFindVarCacheHit);

// Mibdef lines as a catalogue of OBJECTS scalars holds them.
void BM_ReadMibdefObjects(benchmark::State &state) {
    std::string text;
    for (int i = 1; i <= OBJECTS; i++) text += "x 22." + std::to_string(i) + " INTEGER read-only\n";
    static variable7 records[OBJECTS];
    for (auto _ : state) {
        FILE *stream = fmemopen(text.data(), text.size(), "r");
        int n = ReadMibdefObjects(stream, records, OBJECTS);
        fclose(stream);
        if (n != OBJECTS) {
            state.SkipWithError("reader stored fewer records than lines");
            break;
        }
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(state.iterations() * OBJECTS);
    state.SetLabel("items = lines");
}
BENCHMARK(BM_ReadMibdefObjects)->Unit(benchmark::kMicrosecond);

}  // namespace
