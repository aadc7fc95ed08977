// The reference subagent's value text: an object's type word and its
// value as a values file writes them, read and written back. The text
// forms are described in samples/README.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "subagent/lib/zubsub_handler.h"

namespace refagent {

// Type words, case ignored: the nine link names (INTEGER, OCTETS, OID,
// INTEGER_DATA, STRING, COUNTER, IPADDRESS, GAUGE, TIMETICKS) and Net-SNMP-like
// aliases. Returns false for an unknown word.
bool ParseTypeWord(std::string_view word, uint32_t *value_type);
const char *TypeName(uint32_t value_type);
// STRING and OCTETS may hold any bytes, and take the string text forms.
bool IsStringType(uint32_t value_type);

// One value in its text form, for an object of `value_type`.
bool ParseValueText(uint32_t value_type, std::string_view text, zubsub::Value *out, std::string *why);
// The text form ParseValueText reads back to the same value.
std::string FormatValueText(const zubsub::Value &value);

// What the value text and the write decoding share: a value's limits and
// how its bytes are set.
//
// An OID value is answered in the host agent's own form, 64-bit components,
// since the module hands `data` to snmpd unchanged; a write brings it as
// 32-bit components. So a value holds at most 32 components.
using WideOid = std::vector<uint64_t>;
constexpr size_t OID_VALUE_MAX = LINK_DATA_MAX / sizeof(uint64_t);
constexpr size_t DISPLAY_STRING_MAX = 255;  // RFC 2579 DisplayString SIZE (0..255)

// Whether `s` begins with 0x (or 0X): the hex form of numbers and strings.
bool HasHexPrefix(std::string_view s);
// `a` and `b` equal, case ignored: how the file's words are read.
bool EqualsIgnoringCase(std::string_view a, const char *b);
// Sets `out`'s data to the `n` bytes (at most LINK_DATA_MAX).
void PutData(zubsub::Value *out, const void *bytes, size_t n);

}  // namespace refagent
