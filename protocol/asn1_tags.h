// ASN.1 type tags as the host agent (Net-SNMP) uses them for variable types.
#pragma once

#include <cstdint>

constexpr uint8_t TAG_BOOLEAN = 1;
constexpr uint8_t TAG_INTEGER = 2;
constexpr uint8_t TAG_OCTET_STRING = 4;
constexpr uint8_t TAG_OBJECT_ID = 6;
constexpr uint8_t TAG_IPADDRESS = 64;
constexpr uint8_t TAG_COUNTER32 = 65;
constexpr uint8_t TAG_GAUGE32 = 66;
constexpr uint8_t TAG_TIMETICKS = 67;
