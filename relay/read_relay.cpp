// RelayFindVar: the host agent's read callback. Relays GET and GETNEXT to the
// subagent of the variable's subMIB, or answers a GETNEXT from the cache.
#include "protocol/value_types.h"
#include "relay/read_relay.h"

#include <unistd.h>

#include <cstring>
#include <ctime>

#include "trace/dumps.h"
#include "link/delegated_exchange.h"
#include "link/exchange.h"
#include "protocol/link_codec.h"
#include "link/subagent_table.h"
#include "trace/debug_trace.h"
#include "trace/peer_log.h"
#include "relay/answer_check.h"
#include "protocol/answer_rules.h"
#include "relay/answer_scope.h"
#include "relay/own_oid_notice.h"
#include "relay/read_ahead.h"
#include "relay/request_pdu.h"
#include "relay/write_relay.h"
#include "relay/delegation.h"
#include "link/subagent_socket.h"

namespace {

// No object: the host agent moves on to the next registration, and a SET
// gets no write callback.
u_char *NoObject(WriteMethod **write_method) {
    *write_method = nullptr;
    return nullptr;
}

void TraceEntry(const struct variable *vp, const oid *name, size_t length, int exact) {
    TraceWrite("-----\n");
    TracePrintf("magic:%3d\n", vp->magic);
    TracePrintf("method:%-7s\n", exact ? "GET" : "GETNEXT");
    TraceWrite("vp: ");
    dump_oid(vp->namelen, vp->name);
    TraceWrite("name: ");
    dump_oid(static_cast<int32_t>(length), name);
}

void TraceCacheCheck(const LinkMessage *req) {
    TraceWrite("check trans:\n");
    TraceWrite("oid32");
    dump_oid32(static_cast<int32_t>(req->oid_len), req->oid);
    TraceWrite("req");
    dump_oid32(g_relay.answerCache.last_req_len, g_relay.answerCache.last_req_oid);
    TraceWrite("resp");
    dump_oid32(g_relay.answerCache.last_resp_len, g_relay.answerCache.last_resp_oid);
}

void TraceValue(size_t var_len) {
    TraceWrite("ret:\n");
    dump_hex(g_relay.answerCache.value, static_cast<uint32_t>(var_len));
    TraceWrite("-----\n");
}

// A cache hit: the cached answer becomes the request's answer, whose OID
// `answer` carries on to the final check.
void AnswerFromCache(struct variable *vp, oid *name, size_t *length, size_t *var_len,
                     WriteMethod **write_method, const LinkMessage *req, LinkMessage *answer) {
    *write_method = nullptr;
    *var_len = static_cast<size_t>(g_relay.answerCache.value_len);
    vp->type = static_cast<char>(g_relay.answerCache.host_type);
    OidFrom32(name, length, g_relay.answerCache.last_resp_oid, g_relay.answerCache.last_resp_len);
    if (DebugOn(DBG_REQUESTS)) {
        TraceWrite("!!!!!cached data being returned\n");
        TraceWrite("req: ");
        dump_oid32(static_cast<int32_t>(req->oid_len), req->oid);
    }
    memset(answer, 0, sizeof *answer);
    OidTo32(answer->oid, &answer->oid_len, name, static_cast<int32_t>(*length));
    if (DebugOn(DBG_REQUESTS)) {
        TraceWrite("resp & req after: ");
        dump_oid(static_cast<int32_t>(*length), name);
        TraceValue(*var_len);
    }
}

int TakeAnswer(struct variable *vp, oid *name, size_t *length, size_t *var_len, const LinkMessage *req,
               const char *subagent, LinkMessage *answer);

// Relays the request and takes in the answer. Returns 1 when a value was
// stored in the cache, 0 for no object.
int AnswerFromSubagent(struct variable *vp, oid *name, size_t *length, size_t *var_len,
                       const LinkMessage *req, const char *subagent, LinkMessage *answer, bool delegable) {
    if (DebugOn(DBG_REQUESTS)) {
        TraceWrite("req before: ");
        dump_oid32(static_cast<int32_t>(req->oid_len), req->oid);
    }
    LinkResult result;
    if (delegable) {
        uint32_t pending = 0;
        result = StartExchange(RequestBudgetKey(), req, answer, &pending);
        // No object for now: the handler hands the varbind back to snmpd,
        // and this call is made again once the exchange ended.
        if (result == LINK_PENDING) NoteDelegatedExchange(pending);
    } else {
        result = ExchangeRequest(RequestBudgetKey(), req, answer);
    }
    if (result != LINK_ANSWERED && result != LINK_EMPTY) return 0;
    return TakeAnswer(vp, name, length, var_len, req, subagent, answer);
}

// The answer to `req`, from the exchange or read ahead, judged and taken in:
// its OID into `name`, its value into the cache. Returns 1 when a value was
// stored, 0 for no object.
int TakeAnswer(struct variable *vp, oid *name, size_t *length, size_t *var_len, const LinkMessage *req,
               const char *subagent, LinkMessage *answer) {
    // Judged as it came, before the clamp or anything else touches it.
    if (!AcceptAnswer(req, answer, subagent)) return 0;
    // An answer outside the subagent's own subMIB ends that subMIB: snmpd
    // goes on to the next subMIB's subagent. So nothing outside it reaches
    // the cache either, and every cached range lies inside one subMIB.
    KeepAnswerInSubMIB(answer, static_cast<int32_t>(vp->name[LINK_SUBMIB_INDEX]), req->port, subagent);
    bool empty = IsEmptyAnswer(*answer);
    ClampSubMIB(req, answer);
    OidFrom32(name, length, answer->oid, static_cast<int32_t>(answer->oid_len));
    if (DebugOn(DBG_REQUESTS)) {
        TraceWrite("req after: ");
        dump_oid32(static_cast<int32_t>(answer->oid_len), answer->oid);
    }
    if (empty) {
        ClearAnswerCache();
        *var_len = 0;
        if (DebugOn(DBG_REQUESTS)) {
            TraceWrite("!!!!!empty response\n");
            TraceWrite("-----\n");
        }
        return 0;
    }

    g_relay.answerCache.last_req_len = static_cast<int32_t>(req->oid_len);
    memcpy(g_relay.answerCache.last_req_oid, req->oid, req->oid_len * sizeof req->oid[0]);
    OidTo32(g_relay.answerCache.last_resp_oid, &g_relay.answerCache.last_resp_len, name, static_cast<int32_t>(*length));

    uint8_t host_type = HostTypeOfValueType(answer->value_type);
    vp->type = static_cast<char>(host_type);
    uint8_t value[LINK_DATA_MAX];
    *var_len = AnswerValueBytes(answer, value);
    StoreAnswer(host_type, value, var_len);
    return 1;
}

}  // namespace

namespace {

// Relays the read to `entry`, the subMIB's serving subagent.
u_char *RelayToEntry(struct variable *vp, oid *name, size_t *length, int exact, size_t *var_len,
                     WriteMethod **write_method, const SubagentRef &entry) {
    const char *subagent = entry.name;
    if (DebugOn(DBG_CHECK_ALIVE) && getsid(entry.pid) == -1) {
        RemoveSubagent(entry.subMIB);
        // The name is the subagent's own choice: escaped, it cannot forge a line.
        char escaped[ESCAPED_NAME_SIZE];
        snmp_log(LOG_ERR, "\nzubX: %s seems to have died\n",
                 EscapePeerText(escaped, sizeof escaped, subagent, sizeof entry.name));
        return NoObject(write_method);
    }

    const oid *ask = vp->name;
    size_t ask_len = vp->namelen;
    if (OidHasPrefix(name, *length, vp->name, vp->namelen)) {
        ask = name;
        ask_len = *length;
    }
    // The link carries 30 components; a cut OID would ask about another object.
    if (ask_len > LINK_OID_MAX) {
        snmp_log(LOG_NOTICE, "zubX: request OID of %zu components is longer than the link carries (%d); no object\n",
                 ask_len, LINK_OID_MAX);
        return NoObject(write_method);
    }
    uint32_t ask32[LINK_OID_MAX];
    uint32_t ask32_len = 0;
    OidTo32(ask32, &ask32_len, ask, static_cast<int32_t>(ask_len));
    LinkMessage req = MakeRequest(entry.port, exact ? OP_GET : OP_GETNEXT, ask32, ask32_len);

    bool ask_subagent = exact || g_relay.answerCache.last_req_len < 1 || g_relay.answerCache.last_resp_len < 1;
    if (!ask_subagent) {
        if (DebugOn(DBG_CACHE)) TraceCacheCheck(&req);
        int decision = CacheRangeDecision(req.oid, static_cast<int32_t>(req.oid_len));
        if (DebugOn(DBG_CACHE)) TracePrintf("-> %d\n", decision);
        ask_subagent = decision != 0 || !CacheFresh();
    }
    if (ask_subagent) NoticeOwnOidAnswers(vp, &req, subagent);
    LinkMessage answer;
    // A subagent that takes batches may have the answer read ahead, or get
    // this question with others in one exchange.
    int ahead = ask_subagent ? ReadAheadAnswer(&entry, &req, subagent, &answer) : 0;
    if (ahead < 0) return NoObject(write_method);
    if (ahead > 0) {
        if (!TakeAnswer(vp, name, length, var_len, &req, subagent, &answer)) return NoObject(write_method);
    } else if (!ask_subagent) {
        AnswerFromCache(vp, name, length, var_len, write_method, &req, &answer);
    } else if (!AnswerFromSubagent(vp, name, length, var_len, &req, subagent, &answer,
                                   DelegationAllowed())) {
        return NoObject(write_method);
    }

    if (!AnswerUnderVariable(&answer, vp->name, vp->namelen)) {
        if (DebugOn(DBG_REQUESTS)) {
            TraceWrite("!!!!!mismatched req after");
            TraceWrite("-----\n");
        }
        return NoObject(write_method);
    }
    if (DebugOn(DBG_REQUESTS)) TraceValue(*var_len);
    if (!exact) NoteWalkAnswer(entry.subMIB, &answer);
    return g_relay.answerCache.value;
}

// Entries of one subMIB asked in turn for one question when the one asked
// is found gone: a bound, as each costs at most an exchange ended by a
// refusal.
constexpr int GONE_ENTRIES_ASKED_MAX = 4;

}  // namespace

u_char *RelayFindVar(struct variable *vp, oid *name, size_t *length, int exact, size_t *var_len,
                     WriteMethod **write_method) {
    if (vp->acl == RWRITE) *write_method = RelayWrite;
    // Noted at every exact look-up of a writable object (GETs too); a SET's RESERVE1 checks the type.
    if (exact && vp->acl == RWRITE) NoteWritableType(vp->name, vp->namelen, static_cast<u_char>(vp->type));
    if (DebugOn(DBG_REQUESTS)) TraceEntry(vp, name, *length, exact);
    NoteAskedName(name, *length);

    // A variable at the enterprise base itself has no subMIB to route by.
    if (vp->namelen <= LINK_SUBMIB_INDEX) return NoObject(write_method);
    const auto subMIB = static_cast<int32_t>(vp->name[LINK_SUBMIB_INDEX]);
    WriteMethod *given = *write_method;
    for (int asked = 0;; asked++) {
        SubagentRef entry;
        if (!FindSubagentRef(subMIB, &entry)) {
            // A walk passes such objects by as a matter of course; a GET
            // (a SET's look-up among them) is worth a word.
            if (exact && asked == 0)
                PeerLog(PEER_LOG_NO_SUBAGENT, LOG_WARNING,
                        "zubX: no subagent serves subMIB %d; no object for a GET or SET there\n", subMIB);
            return NoObject(write_method);
        }
        const uint32_t goneBefore = GoneSubagentRemovals();
        u_char *value = RelayToEntry(vp, name, length, exact, var_len, write_method, entry);
        if (value != nullptr || asked + 1 >= GONE_ENTRIES_ASKED_MAX || GoneSubagentRemovals() == goneBefore ||
            DelegatedExchangePending())
            return value;
        // The entry asked was found gone (nothing receives on its port, or
        // another socket holds it) while another of the subMIB lives: that
        // one is asked the same question, or a walk would lose the object.
        SubagentRef next;
        if (!FindSubagentRef(subMIB, &next) || (next.port == entry.port && next.pid == entry.pid)) return value;
        *write_method = given;
    }
}
