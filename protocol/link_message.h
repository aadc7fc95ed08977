// LinkMessage: the fixed 404-byte datagram between the module and its
// subagents, in native byte order, with its command, operation and value-type
// codes. Knows nothing of SNMP requests.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int LINK_MESSAGE_SIZE = 404;
constexpr int LINK_OID_MAX = 30;       // components in `oid`
constexpr int LINK_DATA_MAX = 256;     // bytes in `data`
constexpr int LINK_NAME_SIZE = 84;     // bytes in `reg_name`, zero included
constexpr int LINK_ACK_TEXT_SIZE = 128;  // bytes in `ack_text`, zero included
// The most components an answer may name: one fewer than the field holds.
constexpr uint32_t LINK_ANSWER_OID_MAX = 29;

// The module's link socket by default, and the subagent ports after it:
// base+1 to base+18, the ports the cold starts go to. The subMIBs that
// route to a subagent run up to the same 18.
constexpr uint16_t LINK_DEFAULT_BASE_PORT = 25375;
constexpr int LINK_SUBAGENT_PORTS = 18;
constexpr const char LINK_DEFAULT_ADDRESS[] = "127.0.0.1";

// The enterprise arc 1.3.6.1.4.1.749; the component after it is the subMIB.
constexpr int LINK_ENTERPRISE_LEN = 7;
constexpr uint32_t LINK_ENTERPRISE[LINK_ENTERPRISE_LEN] = {1, 3, 6, 1, 4, 1, 749};
constexpr int LINK_SUBMIB_INDEX = LINK_ENTERPRISE_LEN;
// The arc as text, as the definition files and the tools write it.
constexpr const char LINK_ENTERPRISE_TEXT[] = "1.3.6.1.4.1.749";
// The subMIB of the module's own subagent status table (...749.0): the
// definition readers refuse objects there, so no question under it is ever
// relayed to a subagent, and the table cannot be shadowed by a definition.
constexpr int32_t LINK_STATUS_SUBMIB = 0;
constexpr const char LINK_STATUS_ARC_TEXT[] = "1.3.6.1.4.1.749.0";

// Command codes (`command`).
constexpr uint8_t REGISTER = 1;
constexpr uint8_t DISCONNECT = 2;
constexpr uint8_t RESPONSE = 8;
constexpr uint8_t SEND_TRAP = 9;
constexpr uint8_t REQUEST = 135;
constexpr uint8_t COLD_START = 138;
// Registration acknowledgement only: the module's answer to a REGISTER that
// set LINK_FEATURE_REGISTER_ACK (link_register_ack.h).
constexpr uint8_t REGISTER_ACK = 139;

// Operation codes (`operation` of a REQUEST). UNDO travels before FREE.
constexpr int32_t OP_GET = 1;
constexpr int32_t OP_GETNEXT = 2;
constexpr int32_t OP_SET_OTHER = 3;
// Batch extension only: the `int_value` objects that follow `oid`, each the
// next after the one before (a GETNEXT run); sent only to a subagent that
// announced LINK_FEATURE_BATCH.
constexpr int32_t OP_GETNEXT_RUN = 4;
constexpr int32_t OP_RESERVE1 = 10;
constexpr int32_t OP_RESERVE2 = 11;
constexpr int32_t OP_ACTION = 12;
constexpr int32_t OP_COMMIT = 13;
constexpr int32_t OP_UNDO = 14;
constexpr int32_t OP_FREE = 15;

// Value-type codes (`value_type` of a RESPONSE). Only 1, 6, 8 and 9 carry
// their value in `int_value`; every other code, unknown ones included, in `data`.
constexpr uint32_t VT_INTEGER = 1;        // INTEGER, int_value signed
constexpr uint32_t VT_OCTETS = 2;         // OCTET STRING, data
constexpr uint32_t VT_OBJECT_ID = 3;      // OBJECT IDENTIFIER, data
constexpr uint32_t VT_INTEGER_DATA = 4;   // INTEGER, data
constexpr uint32_t VT_STRING = 5;         // OCTET STRING, data
constexpr uint32_t VT_COUNTER = 6;        // Counter32, int_value unsigned
constexpr uint32_t VT_IPADDRESS = 7;      // IpAddress, data
constexpr uint32_t VT_GAUGE = 8;          // Gauge32, int_value unsigned
constexpr uint32_t VT_TIMETICKS = 9;      // TimeTicks, int_value unsigned

// The batch extension, negotiated in a REGISTER. A subagent that sets
// LINK_FEATURE_BATCH in `reg_features` takes request datagrams of several
// 404-byte slots (each slot a whole LinkMessage), OP_GETNEXT_RUN among them,
// and answers with one datagram of RESPONSE slots, request slot by request
// slot; `reg_batch_max` is the most slots it takes or sends in one datagram.
// A subagent that does not set the bit sees the base format only. Other bits
// are zero when sent and ignored when received.
constexpr uint32_t LINK_FEATURE_BATCH = 1u << 0;
// The notification extension: the subagent sends notification datagrams
// (SEND_TRAP slots, protocol/link_notify.h) that the module hands to
// snmpd's notification sinks. Without it a SEND_TRAP is only logged.
constexpr uint32_t LINK_FEATURE_NOTIFY = 1u << 1;
// The status extension: an empty answer to RESERVE1 or RESERVE2 may carry an
// SNMP error status in `int_value`, which the module hands to the manager.
constexpr uint32_t LINK_FEATURE_STATUS = 1u << 2;
// The registration acknowledgement: the module answers each REGISTER with a
// REGISTER_ACK (protocol/link_register_ack.h).
constexpr uint32_t LINK_FEATURE_REGISTER_ACK = 1u << 3;
// The most slots the module puts in one datagram, whatever a subagent takes;
// a limit below 2 means no batching.
constexpr uint32_t LINK_BATCH_MAX = 128;
constexpr uint32_t LINK_BATCH_MIN = 2;
// Bytes of the largest batch datagram.
constexpr int LINK_BATCH_BYTES_MAX = LINK_MESSAGE_SIZE * static_cast<int>(LINK_BATCH_MAX);

// One layout for every command; REGISTER and DISCONNECT overlay the bytes
// behind the common 8-byte head. Fields a sender does not use are zero.
struct LinkMessage {
    uint8_t command;
    uint8_t padding[3];
    int32_t port;
    union {
        struct {  // REQUEST, RESPONSE, COLD_START
            int32_t operation;
            uint32_t oid[LINK_OID_MAX];
            uint32_t oid_len;
            int32_t int_value;
            uint8_t data[LINK_DATA_MAX];
            uint32_t data_len;
            uint32_t value_type;
        };
        struct {  // REGISTER
            char reg_name[LINK_NAME_SIZE];
            int32_t reg_port;
            int32_t reg_submib;
            int32_t reg_pid;
            uint32_t reg_features;   // extensions offered: LINK_FEATURE_* bits, else 0
            uint32_t reg_batch_max;  // batch extension: slots per datagram it takes
            uint8_t reg_unused[292];
        };
        struct {  // DISCONNECT
            int32_t disc_submib;
            uint8_t disc_unused[392];
        };
        struct {  // REGISTER_ACK
            int32_t ack_submib;       // the REGISTER's reg_submib
            int32_t ack_port;         // the REGISTER's reg_port
            int32_t ack_status;       // LINK_ACK_ACCEPTED or LINK_ACK_REFUSED
            int32_t ack_reason;       // LINK_ACK_REASON_*; 0 when accepted
            uint32_t ack_features;    // the LINK_FEATURE_* bits the module took
            uint32_t ack_batch_max;   // slots per datagram the module will send, else 0
            char ack_text[LINK_ACK_TEXT_SIZE];  // the outcome in words, zero-terminated
            uint8_t ack_unused[244];
        };
    };
};

static_assert(sizeof(LinkMessage) == LINK_MESSAGE_SIZE, "LinkMessage must be 404 bytes");
static_assert(offsetof(LinkMessage, command) == 0);
static_assert(offsetof(LinkMessage, padding) == 1);
static_assert(offsetof(LinkMessage, port) == 4);
static_assert(offsetof(LinkMessage, operation) == 8);
static_assert(offsetof(LinkMessage, oid) == 12);
static_assert(offsetof(LinkMessage, oid_len) == 132);
static_assert(offsetof(LinkMessage, int_value) == 136);
static_assert(offsetof(LinkMessage, data) == 140);
static_assert(offsetof(LinkMessage, data_len) == 396);
static_assert(offsetof(LinkMessage, value_type) == 400);
static_assert(offsetof(LinkMessage, reg_name) == 8);
static_assert(offsetof(LinkMessage, reg_port) == 92);
static_assert(offsetof(LinkMessage, reg_submib) == 96);
static_assert(offsetof(LinkMessage, reg_pid) == 100);
static_assert(offsetof(LinkMessage, reg_features) == 104);
static_assert(offsetof(LinkMessage, reg_batch_max) == 108);
static_assert(offsetof(LinkMessage, reg_unused) == 112);
static_assert(offsetof(LinkMessage, disc_submib) == 8);
static_assert(offsetof(LinkMessage, disc_unused) == 12);
static_assert(offsetof(LinkMessage, ack_submib) == 8);
static_assert(offsetof(LinkMessage, ack_port) == 12);
static_assert(offsetof(LinkMessage, ack_status) == 16);
static_assert(offsetof(LinkMessage, ack_reason) == 20);
static_assert(offsetof(LinkMessage, ack_features) == 24);
static_assert(offsetof(LinkMessage, ack_batch_max) == 28);
static_assert(offsetof(LinkMessage, ack_text) == 32);
static_assert(offsetof(LinkMessage, ack_unused) == 160);
