// Value text: the type words and the text of a value, both ways.
#include "subagent/ref/value_text.h"

#include <arpa/inet.h>
#include <strings.h>

#include <charconv>
#include <cstring>

namespace refagent {

using zubsub::Oid;
using zubsub::Value;

namespace {

// Turns text into typed values and back for the other sources here. ParseTypeWord picks the
// numeric type, and that type then steers ParseValueText, which stores plain integers in int_value
// and everything else in the data area through PutData. FormatValueText goes the other way and
// writes a form that ParseValueText accepts for the same type. No state is kept between calls: a
// parser reports failure by returning false, and the parsers that take `why` also put the reason
// there.
struct TypeWord {
    const char *word;
    uint32_t value_type;
};
// The first word of each code is its canonical name.
constexpr TypeWord TYPE_WORDS[] = {
    {"INTEGER", VT_INTEGER},     {"Integer32", VT_INTEGER},
    {"OCTETS", VT_OCTETS},       {"OctetString", VT_OCTETS},
    {"OCTET", VT_OCTETS},        {"OID", VT_OBJECT_ID},
    {"ObjectID", VT_OBJECT_ID},  {"INTEGER_DATA", VT_INTEGER_DATA},
    {"STRING", VT_STRING},       {"DisplayString", VT_STRING},
    {"COUNTER", VT_COUNTER},     {"Counter32", VT_COUNTER},
    {"IPADDRESS", VT_IPADDRESS}, {"IpAddress", VT_IPADDRESS},
    {"GAUGE", VT_GAUGE},         {"Gauge32", VT_GAUGE},
    {"Unsigned32", VT_GAUGE},    {"TIMETICKS", VT_TIMETICKS},
    {"TimeTicks", VT_TIMETICKS},
};

// A 32-bit number: decimal (signed or not, by `is_signed`) or 0x hex bits.
bool ParseNumber(std::string_view text, bool is_signed, int32_t *out) {
    const char *end = text.data() + text.size();
    std::from_chars_result r;
    // Hex gives the raw bit pattern for signed types too, so 0xffffffff is accepted for an INTEGER
    // and becomes -1.
    if (HasHexPrefix(text)) {
        uint32_t bits = 0;
        r = std::from_chars(text.data() + 2, end, bits, 16);
        *out = static_cast<int32_t>(bits);
    } else if (is_signed) {
        r = std::from_chars(text.data(), end, *out);
    } else {
        // Parsing as unsigned rejects a minus sign and admits the upper half of the range:
        // 4294967295 is stored as -1, and FormatValueText casts it back.
        uint32_t u = 0;
        r = std::from_chars(text.data(), end, u);
        *out = static_cast<int32_t>(u);
    }
    // The whole text must be consumed and in range. "12x" stops at the x, a bare "0x" has no
    // digits, and 4294967296 overflows, so all three fail.
    return r.ec == std::errc() && r.ptr == end && !text.empty();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The string forms: "quoted" (a backslash takes the next character as it
// is), 0x hex bytes, or the text as it stands.
bool ParseStringText(std::string_view text, std::string *bytes, std::string *why) {
    bytes->clear();
    // Only this form can carry leading blanks, or text that itself starts with 0x or a quote.
    if (!text.empty() && text.front() == '"') {
        for (size_t i = 1; i < text.size(); i++) {
            char c = text[i];
            if (c == '"') {
                // The comma expression sets the reason first and then yields false as the return
                // value; the other parsers here use the same idiom.
                if (i + 1 != text.size()) return *why = "text after the closing quote", false;
                return true;
            }
            // The index moves onto the escaped character, so \" adds a quote without ending the
            // string. A backslash as the last character leaves nothing to take and falls out to
            // the missing-quote error.
            if (c == '\\' && ++i == text.size()) break;
            bytes->push_back(text[i]);
        }
        return *why = "no closing quote", false;
    }
    if (HasHexPrefix(text)) {
        // The two prefix characters don't change the parity, so testing the whole length tests the
        // digits. It also keeps text[i + 1] in range below. A bare "0x" passes and gives an empty
        // string.
        if (text.size() % 2) return *why = "odd number of hex digits", false;
        for (size_t i = 2; i < text.size(); i += 2) {
            int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
            if (hi < 0 || lo < 0) return *why = "not a hex digit in " + std::string(text), false;
            // Two digits make one byte, high digit first: "4a" gives 4 * 16 + 10 = 74.
            bytes->push_back(static_cast<char>(hi * 16 + lo));
        }
        return true;
    }
    *bytes = std::string(text);
    return true;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, const char *b) {
    // The lengths are compared first because `a` need not be null-terminated, and so that a mere
    // prefix such as "OCT" doesn't match "OCTET".
    return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

bool HasHexPrefix(std::string_view s) { return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

// Copies without checking `n`, so each caller has to hold the size within the data area
// beforehand, as the limit checks in ParseValueText do.
void PutData(Value *out, const void *bytes, size_t n) {
    memcpy(out->data, bytes, n);
    out->data_len = static_cast<uint32_t>(n);
}

bool ParseTypeWord(std::string_view word, uint32_t *value_type) {
    for (const TypeWord &t : TYPE_WORDS) {
        if (EqualsIgnoringCase(word, t.word)) {
            *value_type = t.value_type;
            return true;
        }
    }
    return false;
}

// The first table entry with this code wins, so the table order decides the name: VT_GAUGE gives
// "GAUGE", not "Unsigned32".
const char *TypeName(uint32_t value_type) {
    for (const TypeWord &t : TYPE_WORDS)
        if (t.value_type == value_type) return t.word;
    return "?";
}

bool IsStringType(uint32_t value_type) { return value_type == VT_OCTETS || value_type == VT_STRING; }

// `out` is reset before parsing, so after a failure it no longer holds its earlier value.
bool ParseValueText(uint32_t value_type, std::string_view text, Value *out, std::string *why) {
    *out = Value();
    out->value_type = value_type;
    switch (value_type) {
        case VT_INTEGER:
        case VT_INTEGER_DATA:
        case VT_COUNTER:
        case VT_GAUGE:
        case VT_TIMETICKS: {
            int32_t n = 0;
            // Counters, gauges and time ticks are unsigned but share the signed int_value field;
            // only the accepted range differs.
            bool is_signed = value_type == VT_INTEGER || value_type == VT_INTEGER_DATA;
            if (!ParseNumber(text, is_signed, &n))
                return *why = "not a " + std::string(is_signed ? "signed" : "unsigned") +
                              " 32-bit number: " + std::string(text),
                       false;
            // INTEGER_DATA travels in `data`: 4 bytes in the host's byte order,
            // the width the module itself uses for an INTEGER written.
            if (value_type == VT_INTEGER_DATA)
                PutData(out, &n, sizeof n);
            else
                out->int_value = n;
            return true;
        }
        case VT_OBJECT_ID: {
            Oid oid;
            if (!zubsub::ParseOid(text, &oid)) return *why = "bad OID value " + std::string(text), false;
            // Each component takes 8 bytes once widened, so this must be checked before PutData
            // copies. Three components, for instance, fill 24 bytes.
            if (oid.size() > OID_VALUE_MAX)
                return *why = "OID value of " + std::to_string(oid.size()) + " components, at most " +
                              std::to_string(OID_VALUE_MAX),
                       false;
            WideOid wide(oid.begin(), oid.end());
            PutData(out, wide.data(), wide.size() * sizeof wide[0]);
            return true;
        }
        case VT_IPADDRESS: {
            in_addr a;
            // inet_pton needs a null-terminated string, which a string_view doesn't promise, hence
            // the copy.
            std::string s(text);
            if (inet_pton(AF_INET, s.c_str(), &a) != 1)
                return *why = "not a dotted IPv4 address: " + s, false;
            PutData(out, &a, sizeof a);  // network order: the octets as written
            return true;
        }
        case VT_OCTETS:
        case VT_STRING: {
            std::string bytes;
            if (!ParseStringText(text, &bytes, why)) return false;
            // DisplayString has its own limit; OCTETS may fill the data area. The length tested is
            // that of the decoded bytes, so quotes, escapes and hex digits don't count.
            size_t max = value_type == VT_STRING ? DISPLAY_STRING_MAX : LINK_DATA_MAX;
            if (bytes.size() > max)
                return *why = "string of " + std::to_string(bytes.size()) + " bytes, at most " +
                              std::to_string(max),
                       false;
            PutData(out, bytes.data(), bytes.size());
            return true;
        }
    }
    return *why = "unknown value type " + std::to_string(value_type), false;
}

std::string FormatValueText(const Value &value) {
    switch (value.value_type) {
        case VT_INTEGER:
            return std::to_string(value.int_value);
        case VT_COUNTER:
        case VT_GAUGE:
        case VT_TIMETICKS:
            // Without the cast, values from 2147483648 up would print as negative and ParseNumber
            // would refuse them on the next load.
            return std::to_string(static_cast<uint32_t>(value.int_value));
        case VT_INTEGER_DATA: {
            int32_t n = 0;
            // The copy is capped at the size of `n`; with shorter data the remaining bytes stay
            // zero.
            memcpy(&n, value.data, value.data_len < sizeof n ? value.data_len : sizeof n);
            return std::to_string(n);
        }
        case VT_OBJECT_ID: {
            WideOid wide(value.data_len / sizeof(uint64_t));
            // An empty vector may return a null pointer, which memcpy must not be given even for
            // zero bytes.
            if (!wide.empty()) memcpy(wide.data(), value.data, wide.size() * sizeof wide[0]);
            return zubsub::OidText(Oid(wide.begin(), wide.end()));
        }
        case VT_IPADDRESS: {
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, value.data, text, sizeof text);
            return text;
        }
    }
    // Types not handled above are written as strings. One byte outside 0x20 to 0x7e, such as a
    // newline that would split the file's line, switches the whole value to hex. An empty value
    // counts as printable and gives "".
    bool printable = true;
    for (uint32_t i = 0; i < value.data_len; i++)
        printable = printable && value.data[i] >= 0x20 && value.data[i] < 0x7f;
    std::string text;
    if (printable) {
        // Quotes are used even for plain words. Unquoted, the text 0x41 would be read back as one
        // byte, and a last word "rw" as the access column.
        text = "\"";
        for (uint32_t i = 0; i < value.data_len; i++) {
            // Quote and backslash are the two characters ParseStringText treats specially inside
            // quotes, so they alone need escaping.
            if (value.data[i] == '"' || value.data[i] == '\\') text += '\\';
            text += static_cast<char>(value.data[i]);
        }
        return text + "\"";
    }
    static const char HEX[] = "0123456789abcdef";
    text = "0x";
    for (uint32_t i = 0; i < value.data_len; i++) {
        text += HEX[value.data[i] >> 4];
        text += HEX[value.data[i] & 15];
    }
    return text;
}

}  // namespace refagent
