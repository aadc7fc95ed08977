// The value-type table of the link.
#include "protocol/value_types.h"

#include "protocol/link_message.h"

namespace {

// Maps value-type codes to host tags and display names through one table, indexed by code minus 1,
// so the order of its rows is part of the mapping. ValueInIntField names its codes itself and does
// not follow a change to the table.
struct ValueTypeRow {
    uint8_t tag;
    const char *name;
};
// Indexed by the codes 1 to 9.
const ValueTypeRow ROWS[] = {
    {TAG_INTEGER, "INTEGER"},           {TAG_OCTET_STRING, "OCTET STRING"}, {TAG_OBJECT_ID, "OBJECT IDENTIFIER"},
    {TAG_INTEGER, "INTEGER (in data)"}, {TAG_OCTET_STRING, "STRING"},       {TAG_COUNTER32, "Counter32"},
    {TAG_IPADDRESS, "IpAddress"},       {TAG_GAUGE32, "Gauge32"},           {TAG_TIMETICKS, "TimeTicks"},
};
constexpr uint32_t ROW_COUNT = sizeof ROWS / sizeof ROWS[0];

}  // namespace

uint8_t HostTypeOfValueType(uint32_t value_type) {
    // Code 0 is ruled out before the subtraction, which would wrap; code 4 reads ROWS[3].
    if (value_type >= 1 && value_type <= ROW_COUNT) return ROWS[value_type - 1].tag;
    return TAG_INTEGER;
}

bool ValueInIntField(uint32_t value_type) {
    return value_type == VT_INTEGER || value_type == VT_COUNTER || value_type == VT_GAUGE ||
           value_type == VT_TIMETICKS;
}

const char *ValueTypeName(uint32_t value_type) {
    if (value_type >= 1 && value_type <= ROW_COUNT) return ROWS[value_type - 1].name;
    return nullptr;
}
