// What a subagent serves: the Handler interface and AnswerRequest, which turns
// one REQUEST into the one RESPONSE the module waits for. A subagent writes a
// Handler; the library does the datagrams.
#pragma once

#include <cstdint>

#include "subagent/lib/zubsub_codec.h"

namespace zubsub {

// A value to answer with: the RESPONSE's value-type code and, by that code,
// either `int_value` (codes 1, 6, 8, 9) or the first `data_len` bytes of `data`.
struct Value {
    uint32_t value_type = 0;
    int32_t int_value = 0;
    uint8_t data[LINK_DATA_MAX] = {};
    uint32_t data_len = 0;
};

// A value the module asks to write. It carries no type: the module sends
// INTEGER, Counter32, Gauge32 and TimeTicks in `int_value` with data_len 4, an
// OBJECT IDENTIFIER as 32-bit components in `data` (data_len = 4 x count) and
// any other type as raw bytes in `data`. The handler interprets it by the
// type of its own object.
struct WriteValue {
    int32_t int_value = 0;
    const uint8_t *data = nullptr;
    uint32_t data_len = 0;  // at most LINK_DATA_MAX, checked on receipt
};

// The link's write phases, by operation code. The host agent runs RESERVE1,
// RESERVE2, ACTION, COMMIT for a SET that succeeds; FREE after a refused
// RESERVE1/RESERVE2, UNDO after a refused ACTION (Net-SNMP's old agent API).
enum class SetPhase { RESERVE1, RESERVE2, ACTION, COMMIT, FREE, UNDO, OTHER };
// OP_RESERVE1..OP_FREE; any other code (OP_SET_OTHER included) is OTHER.
SetPhase PhaseOfOperation(int32_t operation);
// "RESERVE1" ... "UNDO", and "SET_OTHER" for OTHER: the operation's LinkOperationName.
const char *SetPhaseName(SetPhase phase);

// SetStatus's plain refusal: no status of its own.
constexpr int SET_REFUSED = -1;

class Handler {
public:
    virtual ~Handler() = default;
    // Exact read: true with `value` filled, or false for no such object.
    virtual bool Get(const Oid &oid, Value *value) = 0;
    // The first object strictly after `oid`: true with `next` and `value`
    // filled, false past the last object.
    virtual bool GetNext(const Oid &oid, Oid *next, Value *value) = 0;
    // One write phase for `oid`: true accepts, false refuses. A refusal goes
    // back as an empty answer, which the module turns into an SNMP error
    // status (except for FREE, where the module ignores it). The default
    // refuses every write.
    virtual bool Set(SetPhase phase, const Oid &oid, const WriteValue &value);
    // The same with the SNMP error status of a refusal: 0 accepts;
    // SET_REFUSED refuses with the module's usual status; a status that
    // LinkRefusalStatusAllowed names (LINK_STATUS_WRONG_VALUE, ...) refuses a
    // RESERVE1 or RESERVE2 with that status for the manager, when the link
    // announced the status extension (LinkConfig::status_codes), and plainly
    // otherwise. The default asks Set.
    virtual int SetStatus(SetPhase phase, const Oid &oid, const WriteValue &value);
    // The module (re)started: the library registers again right after this.
    virtual void ColdStart() {}
};

// The RESPONSE to a REQUEST whose counts DecodeMessage has checked. A read
// answers with the object's OID and value, or empty when the module's
// answer rules (protocol/answer_rules.h) would refuse that answer; a
// write phase that is accepted answers with the request's own OID and value
// (value_type 0, which the module never reads for writes); anything refused
// or unknown is empty. With `status_codes` (the status extension announced)
// a refused RESERVE1 or RESERVE2 carries the handler's status in
// `int_value` (MakeRefusal).
LinkMessage AnswerRequest(Handler &handler, const LinkMessage &request, bool status_codes = false);

}  // namespace zubsub
