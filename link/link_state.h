// The link layer's module-wide records (module-wide for the reason given in
// module/load_record.h): what lives for one load (the socket, the subagent
// table, hold-offs, the wait budget, the lookup limiter, zubXPeerUsers) and
// what lives for the mapping (the settings cache, the cold-start flag).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "protocol/link_message.h"

// ---- sizes of the fixed tables ---------------------------------------------


// Registered subagents held at most. There are 18 subagent ports and a
// subagent serves a subMIB, a few at most where one process serves several:
// 64 leaves room for every real set-up and bounds what REGISTERs can make the
// module store.
constexpr int SUBAGENT_TABLE_MAX = 64;
// Entries one user other than root and snmpd's own may hold: a few
// subMIBs on a few ports is a real set-up, and four such users together
// cannot fill the table. Root's and snmpd's user's entries have no share;
// when they find the table full, another user's entry makes room.
constexpr int SUBAGENT_USER_SHARE = 16;
constexpr int LINK_HOLDOFF_SLOTS = 32;    // ports held off at the same time
constexpr int PEER_USERS_MAX = 32;        // users listed in zubXPeerUsers
constexpr int PEER_USER_RANGES_MAX = 16;  // subMIB ranges in one zubXPeerUsers item
constexpr int LOOKUP_SOURCE_SLOTS = 32;   // senders whose socket lookups are counted one by one

// ---- parts of the load record ----------------------------------------------

struct LinkSocketState {
    int fd;  // -1: none (never created, creation failed, or given up)
};

// Exchanges whose latency an entry keeps for its summary.
constexpr int SUBAGENT_LATENCY_SAMPLES = 256;

// What an entry's subagent has cost and done since the entry was created
// (link/subagent_counters). A REGISTER that updates the entry in place keeps
// them, so they never go backwards while the entry lives.
struct SubagentCounters {
    uint64_t requestsSent;        // REQUEST datagrams sent
    uint64_t answers;             // RESPONSEs to them, empty ones included
    uint32_t emptyAnswers;
    uint32_t refusedOid;          // refused by the answer check: the OID answered
    uint32_t refusedValue;        // ... the value answered
    uint32_t outsideSubMIB;       // answers naming an OID outside its subMIB
    uint32_t timeouts;            // REQUESTs that got no answer within the wait
    uint32_t holdoffs;            // hold-offs started on it
    uint32_t notificationsSent;
    uint32_t notificationsDropped;
    uint32_t setsRefused;         // SET phases it refused with an error status
    int32_t lastSetStatus;        // the status of the last of them, else 0
    int awaiting;                 // 1 between a REQUEST sent and its exchange's end
    uint32_t latencyLastUs;       // the last answered exchange
    uint32_t latencyTaken;        // exchanges in latencyUs, counted past its size
    uint32_t latencyUs[SUBAGENT_LATENCY_SAMPLES];  // a ring of the latest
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
    // Its row in the subagent status table: a running number given when the
    // entry is created, never reused within a load, so a walk stays in step.
    uint32_t number;
    int64_t registeredMs;  // monotonic clock of its last REGISTER taken in
    SubagentCounters counters;
    SubagentEntry *next;
};
struct SubagentTable {
    SubagentEntry *first;  // oldest; null when empty
    int count;             // entries in the list, at most SUBAGENT_TABLE_MAX
    uint32_t changes;      // counts every REGISTER, DISCONNECT and removal taken in
    uint32_t lastNumber;   // the number given to the newest entry
};

// Socket lookups that unsolicited datagrams (REGISTER, DISCONNECT) may cost:
// a token bucket per sender (address and port) and one for all senders.
// Tokens are counted in thousandths so that a refill per millisecond stays
// an integer.
struct LookupBucket {
    int started;  // 0: never used, full at its first use (the load record starts zeroed)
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
    LookupBucket all;
    LookupSource sources[LOOKUP_SOURCE_SLOTS];
    // Senders on a subagent port, one bucket each, shared with nobody:
    // ports[i] is base port + 1 + i.
    LookupBucket ports[LINK_SUBAGENT_PORTS];
    // Refusals answered without a lookup (a REGISTER_ACK for a port outside
    // the subagent ports), all senders together.
    LookupBucket refusalAcks;
};

// The notifications' rate budgets (link/notification): one per subagent
// port (ports[i] is base port + 1 + i) and a last one for any other port.
// They belong to the port, where one socket speaks, not to its entries: a
// DISCONNECT and REGISTER, or more subMIBs registered there, bring no more.
struct NotifyBudget {
    int started;         // 0: full at its first notification
    int64_t tokens;      // thousandths of a notification left
    int64_t refilledMs;  // monotonic clock of the last refill
    uint32_t dropped;    // dropped since the last one that passed
};
struct NotifyBudgets {
    NotifyBudget ports[LINK_SUBAGENT_PORTS + 1];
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
inline bool SamePduKey(const LinkPduKey &a, const LinkPduKey &b) {
    return a.record == b.record && a.transid == b.transid && a.reqid == b.reqid;
}
// What one subagent port's waits have cost the request being served.
struct LinkPortSpend {
    int32_t port;
    int64_t spentMs;
};
// The wait budget of one request, one per subagent port: a silent subagent
// spends its own, not that of the subagents asked after it. A request waits
// only on registered entries' ports, so the table's size holds every port
// it can reach.
constexpr int PDU_BUDGET_PORTS = SUBAGENT_TABLE_MAX;
struct LinkPduBudget {
    int hasKey;         // 1: `key` and `spent` describe a request
    LinkPduKey key;
    uint64_t lastUse;   // LinkPduBudgets.uses when last charged
    int portsUsed;      // slots of `spent` in use: the ports its waits cost time
    LinkPortSpend spent[PDU_BUDGET_PORTS];
};
// The budgets of the requests charged lately: snmpd holds several requests
// at once (delegated ones), and their exchanges interleave. The one charged
// longest ago makes room for a new one.
constexpr int PDU_BUDGET_REQUESTS = 16;
struct LinkPduBudgets {
    uint64_t uses;
    LinkPduBudget requests[PDU_BUDGET_REQUESTS];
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

// ---- the load record ---------------------------------------------------------

// Starts empty at every load and is emptied by the unload (ResetLinkState).
struct LinkState {
    LinkSocketState linkSocket;  // link/link_socket
    SubagentTable subagents;     // link/subagent_table
    LinkHoldoffTable holdoffs;   // link/holdoff
    LinkPduBudgets pduBudget;    // link/pdu_budget
    LookupLimiter lookupLimit;   // link/lookup_limit
    NotifyBudgets notifyRates;   // link/notification
    PeerUsers peerUsers;         // link/settings
    int settingsRefused;         // link/settings_file: 1 when the settings file is not to be read
};
extern LinkState g_link;

// ---- the per-mapping record ---------------------------------------------------

struct SettingsCache {
    uint16_t basePort;   // host byte order; 0: not yet known
    uint32_t ifAddress;  // network byte order; meaningful once ifKnown is set
    int ifKnown;         // 1 once looked up: 0.0.0.0 is a value like any other
};
struct ColdStartState {
    int sent;  // set by the first sequence, never cleared
};

// Lives as long as the shared object stays mapped, across loads: the cached
// settings (looked up until known) and the cold-start flag (owed once per
// mapping). snmpd unmaps the module at every unload, so in snmpd both start
// afresh at each load; only a process that keeps the object mapped (the
// tests) sees them carried over.
struct LinkMappingState {
    SettingsCache settings;    // link/settings
    ColdStartState coldStart;  // link/cold_start
};
extern LinkMappingState g_linkMapping;

// Releases the subagent entries and sets the load record to its empty state:
// no socket (-1), no subagents, hold-offs, budget or peer users. It withdraws
// nothing from the host agent.
void ResetLinkState();
// Frees the list of entries from `first` on (the table's own list, once
// unlinked from it).
void FreeSubagentEntries(SubagentEntry *first);
// Sets the per-mapping record to its state at the first load.
void ResetLinkMapping();
