// What becomes of a value the read callback hands snmpd, with Net-SNMP's own
// code: the reply varbind is set as the old-API helper sets it
// (snmp_pdu_add_variable, that is snmp_set_var_typed_value), the reply PDU
// encoded as snmpd encodes it (snmp_pdu_realloc_rbuild), and decoded as
// Net-SNMP's manager decodes it (snmp_pdu_parse). A value survives when the
// manager reads back the type and value the module returned.
// Shared by the dispatch fuzzer and the relay tests; header-only so that
// each builds it with its own flags.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

enum HostReply {
    HOST_REPLY_SAME,         // the manager reads what the module returned
    HOST_REPLY_NOT_SET,      // Net-SNMP refuses the value (snmpd would encode it anyway)
    HOST_REPLY_NOT_ENCODED,  // the encoder fails: no reply
    HOST_REPLY_NOT_DECODED,  // the manager cannot parse the reply: it times out
    HOST_REPLY_CHANGED,      // the manager reads another type or value
};

inline const char *HostReplyName(HostReply r) {
    switch (r) {
        case HOST_REPLY_SAME: return "same";
        case HOST_REPLY_NOT_SET: return "not set";
        case HOST_REPLY_NOT_ENCODED: return "not encoded";
        case HOST_REPLY_NOT_DECODED: return "not decoded";
        case HOST_REPLY_CHANGED: return "changed";
    }
    return "?";
}

// The number the module meant by an integer value of `len` bytes, read as
// Net-SNMP reads the sizes it takes (char, short, int, long; signed for
// INTEGER). False for other sizes.
inline bool HostReplyMeantInteger(u_char type, const u_char *value, size_t len, long *meant) {
    const bool is_signed = type == ASN_INTEGER;
    switch (len) {
        case 1: *meant = is_signed ? static_cast<long>(static_cast<signed char>(value[0])) : value[0]; return true;
        case 2: {
            uint16_t v;
            memcpy(&v, value, sizeof v);
            *meant = is_signed ? static_cast<long>(static_cast<int16_t>(v)) : static_cast<long>(v);
            return true;
        }
        case 4: {
            uint32_t v;
            memcpy(&v, value, sizeof v);
            *meant = is_signed ? static_cast<long>(static_cast<int32_t>(v)) : static_cast<long>(v);
            return true;
        }
        case 8: memcpy(meant, value, sizeof *meant); return true;
    }
    return false;
}

// Integer types travel as a long; the rest as the bytes themselves.
inline bool HostReplySameValue(u_char type, const u_char *value, size_t len, const netsnmp_variable_list *got) {
    if (got->type != type) return false;
    switch (type) {
        case ASN_INTEGER:
        case ASN_COUNTER:
        case ASN_GAUGE:
        case ASN_TIMETICKS: {
            long meant;
            if (!HostReplyMeantInteger(type, value, len, &meant) || got->val_len != sizeof meant) return false;
            return *got->val.integer == meant;
        }
        default:
            return got->val_len == len && (len == 0 || memcmp(got->val.string, value, len) == 0);
    }
}

inline HostReply HostReplyRoundTrip(u_char type, const u_char *value, size_t len, const oid *name,
                                    size_t name_len) {
    netsnmp_pdu *reply = snmp_pdu_create(SNMP_MSG_RESPONSE);
    if (!reply) return HOST_REPLY_NOT_SET;
    reply->version = SNMP_VERSION_2c;
    if (!snmp_pdu_add_variable(reply, name, name_len, type, value, len)) {
        snmp_free_pdu(reply);
        return HOST_REPLY_NOT_SET;
    }
    size_t pkt_len = 256, offset = 0;
    u_char *pkt = static_cast<u_char *>(malloc(pkt_len));
    HostReply result = HOST_REPLY_NOT_ENCODED;
    if (pkt && snmp_pdu_realloc_rbuild(&pkt, &pkt_len, &offset, reply)) {
        netsnmp_pdu *got = snmp_pdu_create(0);
        got->version = SNMP_VERSION_2c;
        size_t length = offset;
        // The reverse encoder builds from the end of the buffer.
        if (snmp_pdu_parse(got, pkt + pkt_len - offset, &length) != 0 || !got->variables)
            result = HOST_REPLY_NOT_DECODED;
        else
            result = HostReplySameValue(type, value, len, got->variables) ? HOST_REPLY_SAME : HOST_REPLY_CHANGED;
        snmp_free_pdu(got);
    }
    free(pkt);
    snmp_free_pdu(reply);
    return result;
}
