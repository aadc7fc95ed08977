// Write decoding: a write's encoding checked against the object's type.
#include "subagent/ref/value_write.h"

#include <cstring>

#include "subagent/ref/value_text.h"

namespace refagent {

using zubsub::Oid;
using zubsub::Value;

bool ValueFromWrite(uint32_t value_type, const zubsub::WriteValue &write, Value *out, std::string *why) {
    *out = Value();
    out->value_type = value_type;
    bool data_zero = true;
    for (uint32_t i = 0; i < write.data_len; i++) data_zero = data_zero && write.data[i] == 0;
    auto refuse = [&](const std::string &what) {
        *why = what + " for " + TypeName(value_type) + " (data_len " + std::to_string(write.data_len) + ")";
        return false;
    };
    // The request names no type, only an encoding: integers come in
    // int_value with data_len 4 and an empty data area, everything else in
    // data with int_value 0. A value of the other family is a wrong type.
    switch (value_type) {
        case VT_INTEGER:
        case VT_INTEGER_DATA:
        case VT_COUNTER:
        case VT_GAUGE:
        case VT_TIMETICKS:
            if (write.data_len != 4 || !data_zero) return refuse("not an integer value");
            if (value_type == VT_INTEGER_DATA)
                PutData(out, &write.int_value, sizeof write.int_value);
            else
                out->int_value = write.int_value;
            return true;
        case VT_OBJECT_ID: {
            if (write.int_value != 0 || write.data_len == 0 || write.data_len % 4)
                return refuse("not an OID value");
            if (write.data_len / 4 > OID_VALUE_MAX) return refuse("OID value too long");
            Oid narrow(write.data_len / 4);
            memcpy(narrow.data(), write.data, write.data_len);
            WideOid wide(narrow.begin(), narrow.end());
            PutData(out, wide.data(), wide.size() * sizeof wide[0]);
            return true;
        }
        case VT_IPADDRESS:
            if (write.int_value != 0 || write.data_len != 4) return refuse("not an IpAddress value");
            break;
        case VT_STRING:
            if (write.data_len > DISPLAY_STRING_MAX) return refuse("string too long");
            [[fallthrough]];
        case VT_OCTETS:
            if (write.int_value != 0) return refuse("not a string value");
            break;
        default:
            return refuse("unknown type");
    }
    PutData(out, write.data, write.data_len);
    return true;
}

}  // namespace refagent
