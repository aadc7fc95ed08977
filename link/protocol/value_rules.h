// The value rules of the link: what a value in the RESPONSE layout may be so
// that snmpd can encode it and a manager read it, and its bytes in the host
// agent's form. Read this first: every value a subagent hands over (a read's
// answer, a notification's varbind) is judged here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/protocol/link_message.h"

// Bytes an integer value takes in the host agent's form (a C long).
constexpr int HOST_INTEGER_SIZE = 8;
// Most bytes an INTEGER taken from `data` may have: those of the host's long.
constexpr uint32_t DATA_INTEGER_MAX = HOST_INTEGER_SIZE;
// Largest OID sub-identifier a manager decodes (RFC 2578 7.1.3: at most 2^32-1).
constexpr uint64_t LINK_SUBID_MAX = 0xFFFFFFFFu;
// An OBJECT IDENTIFIER value travels as host-form components of 8 bytes.
constexpr uint32_t LINK_OID_VALUE_COMPONENT_SIZE = 8;

enum LinkValueVerdict : int {
    LINK_VALUE_OK,
    LINK_VALUE_DATA_TOO_LONG,     // data_len beyond the data field
    LINK_VALUE_INTEGER_LENGTH,    // INTEGER from data of 0 or more than 8 bytes
    LINK_VALUE_INTEGER_RANGE,     // INTEGER from data outside Integer32
    LINK_VALUE_IPADDRESS_LENGTH,  // IpAddress of other than 4 bytes
    LINK_VALUE_OID_LENGTH,        // OBJECT IDENTIFIER not of whole 8-byte components
    LINK_VALUE_OID_TOO_SHORT,     // OBJECT IDENTIFIER of fewer than 2 components
    LINK_VALUE_OID_START,         // first two components that BER cannot encode
    LINK_VALUE_OID_COMPONENT,     // a component above LINK_SUBID_MAX
};

// Judges the value of `msg` (value_type, int_value, data, data_len). Reads
// nothing beyond the data field, whatever data_len says.
LinkValueVerdict CheckLinkValue(const LinkMessage *msg);
// The reason for a refused value, e.g. "IpAddress of 3 bytes, not 4", into
// `out` (zero-terminated); returns `out`.
const char *FormatLinkValueProblem(char *out, size_t size, LinkValueVerdict verdict, const LinkMessage *msg);

// ASN.1 tag for a value-type code; unknown codes, 0 included, are INTEGER.
uint8_t HostTypeForValueType(uint32_t value_type);

// The codes whose value is an INTEGER taken from `data`: 4, 0 and every code
// outside 1 to 9.
bool IntegerFromData(uint32_t value_type);

// The first `len` bytes at `bytes` (native order, least significant first),
// sign-extended to 64 bits. At most DATA_INTEGER_MAX bytes are read; 0 gives 0.
int64_t WidenDataInteger(const uint8_t *bytes, uint32_t len);

// Writes the value into `out` (room for LINK_DATA_MAX bytes) and returns its
// byte count: 8 for the codes carried in int_value (signed for INTEGER,
// unsigned otherwise) and for an INTEGER taken from data (widened with its
// sign), else the data bytes unchanged. The caller has checked the value
// (CheckLinkValue): data_len fits in `data`, and an INTEGER from data has 1
// to 8 bytes.
size_t AnswerValueBytes(const LinkMessage *answer, uint8_t *out);
