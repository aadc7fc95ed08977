// The module's state, in two records: what lives for one load and what lives
// for the process. Read this first: the host agent calls the module's entry
// points and callbacks (load, unload, the link socket's select-loop callback,
// the read and write callbacks, the access-control callback) with no context
// pointer, and one relay's work spans many such calls, so the state they
// share must be module-wide. Everything module-wide is here, nowhere else
// (a file that alone uses a record keeps it file-static); each layer works on
// its own part and no layer reaches into another's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "common/oid_forms.h"
#include "link/protocol/link_message.h"

// ---- sizes of the fixed tables ---------------------------------------------

// Registered subagents held at most. There are 18 subagent ports and a
// subagent serves a subMIB, a few at most where one process serves several:
// 64 leaves room for every real set-up and bounds what REGISTERs can make the
// module store.
constexpr int SUBAGENT_TABLE_MAX = 64;
constexpr int LINK_HOLDOFF_SLOTS = 32;    // ports held off at the same time
constexpr int PEER_USERS_MAX = 32;        // users listed in zubXPeerUsers
constexpr int PEER_USER_RANGES_MAX = 16;  // subMIB ranges in one zubXPeerUsers item
constexpr int OWN_OID_NOTICE_SLOTS = 32;  // subagents told of the own-OID pattern per load
constexpr int LOOKUP_SOURCE_SLOTS = 32;   // senders whose socket lookups are counted one by one
constexpr int CACHE_VALUE_SIZE = 2560;    // bytes of the cached answer's value
constexpr int MAX_MIB_ITEMS = 4096;       // objects registered at most
constexpr int RECORD_NAME_LEN = 7;        // variable7 name slots

// ---- parts of the load record ----------------------------------------------

struct LinkSocketState {
    int fd;  // -1: none (never created, creation failed, or given up)
};

// One registered subagent; the table is a list, oldest first.
struct SubagentEntry {
    int32_t port;
    char name[LINK_NAME_SIZE];  // zero-terminated, at most 83 characters
    int32_t subMIB;
    int32_t pid;
    uid_t owner;  // user whose socket sent the REGISTER, or SUBAGENT_OWNER_UNKNOWN
    // The socket that receives on `port`, noted at REGISTER: only it is asked
    // and only its answers are taken (a crashed subagent's port is free for
    // anyone). socketNoted 0: not noted (no sender known, or the lookup could
    // not answer), nothing is checked; 1 with inode 0: nothing received there.
    int socketNoted;
    uint64_t inode;
    // Slots per datagram it takes (the batch extension): min(reg_batch_max,
    // LINK_BATCH_MAX) when it announced LINK_FEATURE_BATCH, else 0 (base format).
    uint32_t batchMax;
    // The other extensions it announced: LINK_FEATURE_NOTIFY and
    // LINK_FEATURE_STATUS of its last REGISTER, else 0.
    uint32_t features;
    // Its notifications' rate budget (link/notification): thousandths of a
    // notification left, when it was last refilled, and those dropped since
    // the last one that passed.
    int64_t notifyTokens;
    int64_t notifyRefilledMs;
    uint32_t notifyDropped;
    SubagentEntry *next;
};
struct SubagentTable {
    SubagentEntry *first;  // oldest; null when empty
    int count;             // entries in the list, at most SUBAGENT_TABLE_MAX
    uint32_t changes;      // counts every REGISTER, DISCONNECT and removal taken in
};

// Socket lookups that unsolicited datagrams (REGISTER, DISCONNECT) may cost:
// a token bucket per sender (address and port) and one for all senders.
// Tokens are counted in thousandths so that a refill per millisecond stays
// an integer.
struct LookupBucket {
    int64_t milliTokens;
    int64_t lastMs;  // monotonic clock of the last refill
};
struct LookupSource {
    int inUse;
    uint32_t address;  // network order
    uint16_t port;     // host order
    int64_t lastUsedMs;
    LookupBucket bucket;
};
struct LookupLimiter {
    int started;  // 0: the buckets are still full (the load record starts zeroed)
    LookupBucket all;
    LookupSource sources[LOOKUP_SOURCE_SLOTS];
};

struct LinkHoldoff {
    int inUse;
    int port;         // destination port of the exchange that got no answer
    int hasSubMIB;    // 1 when a registered subagent listened on that port
    int32_t subMIB;   // its subMIB: a new REGISTER for it ends the hold-off
    int64_t untilMs;  // monotonic clock
};
struct LinkHoldoffTable {
    LinkHoldoff slots[LINK_HOLDOFF_SLOTS];
    int inUseCount;  // slots in use: every exchange asks, and mostly none is
};

// A request as the host agent holds it: the address of its PDU record and
// the PDU's transaction and request ids, so a record reused at the same
// address for a later PDU is a new request.
struct LinkPduKey {
    uintptr_t record;
    int64_t transid;
    int64_t reqid;
};
// What one subagent port's waits have cost the request being served.
struct LinkPortSpend {
    int32_t port;
    int64_t spentMs;
};
// The wait budget of the request charged last, one per subagent port: a
// silent subagent spends its own, not that of the subagents asked after it.
// A request waits only on registered entries' ports, so the table's size
// holds every port it can reach.
constexpr int PDU_BUDGET_PORTS = SUBAGENT_TABLE_MAX;
struct LinkPduBudget {
    int hasKey;       // 1: `key` and `spent` describe a request
    LinkPduKey key;   // the request charged last
    int portsUsed;    // slots of `spent` in use: the ports its waits cost time
    LinkPortSpend spent[PDU_BUDGET_PORTS];
};
// A link-form OID of a request's varbind or of a question asked ahead.
struct LinkOid {
    uint32_t len;
    uint32_t oid[LINK_OID_MAX];
};

// The request snmpd is processing, as its access-control callback saw it,
// with a copy of its varbinds under the arc (the questions of a PDU that the
// relays may ask in one batch).
struct RequestPduState {
    int watching;        // the access-control callback is registered
    int known;           // a request was noted since the load
    LinkPduKey key;      // the request noted last: the one being processed
    int command;         // its PDU type (SNMP_MSG_GET, ..._GETNEXT, ..._GETBULK, ...)
    int maxRepetitions;  // GETBULK only
    uint32_t count;      // varbinds under the arc noted, at most LINK_BATCH_MAX
    LinkOid varbinds[LINK_BATCH_MAX];
};

// Answers a batch brought for the request being processed: a GET answer
// serves only the question it answers, a GETNEXT answer every OID from its
// question up to (not including) the answer. Never used outside its request.
struct PduAnswer {
    int32_t operation;  // OP_GET or OP_GETNEXT
    LinkOid question;
    LinkMessage answer;  // checked against its question when stored
};
struct PduAnswers {
    int valid;               // `key` names the request they belong to
    LinkPduKey key;
    // subMIBs already batched for it: each is a question's, and a request
    // notes at most LINK_BATCH_MAX questions.
    int32_t asked[LINK_BATCH_MAX];
    uint32_t askedCount;
    uint32_t count;
    PduAnswer items[LINK_BATCH_MAX];
};

// The read-ahead window: a run of answers, each the next after the one
// before, for the GETNEXTs of a walk. It answers a GETNEXT for any X with
// question <= X < the last answer with the first answer after X, while fresh.
struct ReadAheadWindow {
    int active;
    int32_t subMIB;
    int32_t port;
    uint32_t tableChanges;  // SubagentTable.changes when filled: a REGISTER or DISCONNECT drops it
    int64_t filledAtMs;     // monotonic clock, as the answer cache counts
    LinkOid question;
    int endsEmpty;          // the run ended with an empty answer: nothing follows the last
    uint32_t count;
    LinkMessage chain[LINK_BATCH_MAX];
};

// The registered types of the objects a SET is about to write, noted when
// snmpd looks up their write callback: a SET carries no type on the link,
// so the write relay compares the value's type with the object's here.
constexpr int WRITE_TYPES_MAX = 32;
struct WriteType {
    int used;
    uint8_t type;  // the definitions' type tag (255: unknown type word)
    LinkOid name;
};
struct WriteTypes {
    uint32_t next;  // the slot the next note takes, round robin
    WriteType items[WRITE_TYPES_MAX];
};

// A walk in progress: the answer a GETNEXT last returned, so the next one
// that asks exactly for it continues the sequence and goes out as a run.
struct WalkState {
    int32_t subMIB;
    LinkOid last;
    uint32_t nextRun;  // slots of the next run; doubles while the walk goes on
};

// The subMIBs one zubXPeerUsers item lets its user register: the ranges
// low[i]..high[i]; none means any subMIB.
struct PeerSubMIBs {
    int count;
    int32_t low[PEER_USER_RANGES_MAX];
    int32_t high[PEER_USER_RANGES_MAX];
};

// The users whose sockets may register subagents besides root and snmpd's
// own effective user (zubXPeerUsers), read once per load. Item i is uids[i]
// with submibs[i]; a user listed twice may register what either item gives.
struct PeerUsers {
    int any;    // 1: "any" was listed; senders are not checked at all
    int count;  // items in use
    uid_t uids[PEER_USERS_MAX];
    PeerSubMIBs submibs[PEER_USERS_MAX];  // count 0: any subMIB
};

// The one-entry answer cache: the last relayed question, its answer OID and
// the answer's value.
struct AnswerCache {
    int32_t host_type;
    int32_t value_len;
    int32_t last_req_len;   // below 1: no cached question
    int32_t last_resp_len;  // below 1: no cached answer
    int64_t filled_at_ms;   // monotonic clock: a stepped wall clock cannot keep it fresh
    uint32_t last_req_oid[LINK_OID_MAX];
    uint32_t last_resp_oid[LINK_OID_MAX];
    uint8_t value[CACHE_VALUE_SIZE];
};

struct OwnOidNoticed {
    int32_t subMIB;
    int32_t port;
};
struct OwnOidNoticeTable {
    OwnOidNoticed slots[OWN_OID_NOTICE_SLOTS];
    int used;
};
// Subagents told this load that an answer of theirs left their subMIB.
struct OutsideAnswerNoticed {
    int32_t subMIB;
    int32_t port;
};
struct OutsideAnswerNoticeTable {
    OutsideAnswerNoticed slots[OWN_OID_NOTICE_SLOTS];
    int used;
};

// What the load registered, kept until the unload withdraws it: the files
// may change between load and unload, and a registration left behind points
// into the unmapped module, so the next walk that reaches it kills snmpd.
struct KeptRegistration {
    uint8_t namelen;
    HostOid name[RECORD_NAME_LEN];  // relative to the enterprise arc
};
struct RegisteredObjects {
    int count;
    KeptRegistration items[MAX_MIB_ITEMS];
};

// ---- the load record ----------------------------------------------------------

// Starts empty at every load (ResetLoadState) and is emptied by the unload:
// snmpd unmaps the module after every unload, so nothing here may wait for
// the next load to be released.
struct LoadState {
    LinkSocketState linkSocket;    // link/link_socket
    SubagentTable subagents;       // link/subagent_table
    LinkHoldoffTable holdoffs;     // link/holdoff
    LinkPduBudget pduBudget;       // link/pdu_budget
    LookupLimiter lookupLimit;     // link/lookup_limit
    PeerUsers peerUsers;           // link/settings
    RequestPduState requestPdu;    // relay/request_pdu
    AnswerCache answerCache;       // relay/answer_cache
    PduAnswers pduAnswers;         // relay/read_ahead
    ReadAheadWindow window;        // relay/read_ahead
    WalkState walk;                // relay/read_ahead
    WriteTypes writeTypes;         // relay/write_relay
    OwnOidNoticeTable ownOidNotices;  // relay/own_oid_notice
    OutsideAnswerNoticeTable outsideNotices;  // relay/answer_scope
    RegisteredObjects registered;  // catalogue/registration
};
extern LoadState g_load;

// ---- the process record -------------------------------------------------------

struct DebugState {
    uint32_t flags;  // 0: no debug at all
    FILE *sink;      // trace sink, or null
};
struct SettingsCache {
    uint16_t basePort;   // host byte order; 0: not yet known
    uint32_t ifAddress;  // network byte order; meaningful once ifKnown is set
    int ifKnown;         // 1 once looked up: 0.0.0.0 is a value like any other
};
struct ColdStartState {
    int sent;  // set by the first sequence, never cleared
};
struct LoadGuardState {
    int loaded;  // 1 while the module counts as loaded
};

// Lives as long as the shared object stays mapped, across loads: the debug
// flags and sink (trace may be written until the process ends), the cached
// settings (looked up until known), the cold-start flag (owed once per
// process) and the load guard (a repeated load or unload is refused).
struct ProcessState {
    DebugState debug;        // trace/debug_trace
    SettingsCache settings;  // link/settings
    ColdStartState coldStart;  // link/cold_start
    LoadGuardState loadGuard;  // module/module_entry
};
extern ProcessState g_process;

// Releases what the load record holds (the subagent entries) and sets it to
// its empty state: no socket (-1), no subagents, hold-offs, budget, cache or
// registrations. The load, the unload and the test fixtures all use it; it
// withdraws nothing from the host agent (the unload does that first).
void ResetLoadState();
// Sets the process record to its state at the first load; for tests, which
// load the module many times in one process. The sink is not closed.
void ResetProcessState();
