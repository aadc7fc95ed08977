// The relay layer's module-wide record (module-wide for the reason given in
// module/load_record.h): the request being served, the answers held for it,
// the read-ahead window and walk, the write types and the notices given.
// It lives for one load.
#pragma once

#include <cstdint>

#include "common/oid_forms.h"  // RECORD_NAME_LEN
#include "link/link_state.h"    // LinkPduKey
#include "protocol/link_message.h"

// ---- sizes of the fixed tables ---------------------------------------------

constexpr int NOTICE_SLOTS = 32;        // subagents told of one notice per load
constexpr int CACHE_VALUE_SIZE = 2560;  // bytes of the cached answer's value

// ---- parts of the load record ----------------------------------------------

// A link-form OID of a request's varbind or of a question asked ahead.
struct LinkOid {
    uint32_t len;
    uint32_t oid[LINK_OID_MAX];
};

// The request the relays serve now, as the module's handler found it in the
// call in progress, with a copy of its varbinds under the arc (the questions
// of a PDU that the relays may ask in one batch).
struct RequestPduState {
    int known;           // a request was noted since the load
    LinkPduKey key;      // the request of the call in progress
    int command;         // its PDU type (SNMP_MSG_GET, ..._GETNEXT, ..._GETBULK, ...)
    int maxRepetitions;  // GETBULK only
    uint32_t count;      // varbinds under the arc noted, at most LINK_BATCH_MAX
    LinkOid varbinds[LINK_BATCH_MAX];
    // GETBULK only: how many of them, the first, are non-repeaters (the
    // PDU's first non-repeaters varbinds, RFC 3416 4.2.3): snmpd asks each once.
    uint32_t nonRepeaterCount;
    LinkOid askedName;  // the name of the read callback in progress (len 0: none)
};

// Answers a batch brought for the request being processed: a GET answer
// serves only the question it answers, a GETNEXT answer every OID from its
// question up to (not including) the answer. Never used outside its request.
struct PduAnswer {
    int32_t operation;  // OP_GET or OP_GETNEXT
    LinkOid question;
    LinkMessage answer;  // checked against its question when stored
    int unanswered;      // its slot was missing or refused: asked again on its own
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

// The registered types of the writable objects a request looked up, by the
// object's own OID, noted when snmpd looks up the write callback: a SET
// carries no type on the link, so the write relay compares the value's type
// with the object's here, in RESERVE1 and again in FREE, which must not
// release what a refused RESERVE1 never asked for. snmpd puts no limit on
// a SET's varbinds but its message size (thousands), yet they name at most
// every registered object, so one note per object holds the whole SET.
constexpr int WRITE_TYPES_MAX = 4096;  // the objects a load registers at most (module/load_record.cpp)
constexpr int WRITE_TYPE_NAME_MAX = LINK_ENTERPRISE_LEN + RECORD_NAME_LEN;  // an object's full OID
struct WriteType {
    uint8_t type;  // the definitions' type tag (255: unknown type word)
    uint8_t len;
    uint32_t name[WRITE_TYPE_NAME_MAX];
};
struct WriteTypes {
    int hasKey;      // `key` names the request whose look-ups are noted
    LinkPduKey key;
    int used;
    WriteType items[WRITE_TYPES_MAX];
};

// A walk in progress: the answer a GETNEXT last returned, so the next one
// that asks exactly for it continues the sequence and goes out as a run.
struct WalkState {
    int32_t subMIB;
    LinkOid last;
    uint32_t nextRun;  // slots of the next run; doubles while the walk goes on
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

// The subagents (subMIB and port) told one notice this load
// (relay/notice_once.h).
struct SubagentNoticed {
    int32_t subMIB;
    int32_t port;
};
struct SubagentNoticeTable {
    SubagentNoticed slots[NOTICE_SLOTS];
    int used;
};

// ---- the load record ---------------------------------------------------------

// Starts empty at every load and is emptied by the unload (ResetRelayState).
// The subagent status table's registration with snmpd (a
// netsnmp_handler_registration), null while none is held.
struct StatusTableState {
    void *registration;
};

struct RelayState {
    RequestPduState requestPdu;               // relay/request_pdu
    StatusTableState statusTable;             // relay/status_table
    AnswerCache answerCache;                  // relay/answer_cache
    PduAnswers pduAnswers;                    // relay/read_ahead
    ReadAheadWindow window;                   // relay/read_ahead
    WalkState walk;                           // relay/read_ahead
    WriteTypes writeTypes;                    // relay/write_relay
    SubagentNoticeTable ownOidNotices;        // relay/own_oid_notice: own-OID answers
    SubagentNoticeTable outsideNotices;       // relay/answer_scope: answers outside the subMIB
};
extern RelayState g_relay;

// Sets the record to its empty state: no request noted, no answers, window,
// walk, write types or notices.
void ResetRelayState();
