// zubx-lint's wording: quoting, type names, OIDs and nearest words.
#include "tools/zubx-lint/lint_report.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <vector>

#include "protocol/asn1_tags.h"
#include "protocol/link_message.h"

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, which a plain char above 0x7f can become.
std::string Lower(const std::string &text) {
    std::string lower = text;
    for (auto &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

std::string Shown(const std::string &text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable, while an escape byte
        // comes out as \x1b. Newlines are rewritten too, which keeps a finding on one line.
        if (byte < 0x20 || byte == 0x7f)
            out += Format("\\x%02x", byte);
        else
            out += c;
    }
    return out;
}

// Only carriage return and tab are rewritten here. Other control characters stay as they are until
// Shown is applied at printing.
std::string Quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out + "'";
}

std::string WithoutBlanks(const char *word) {
    std::string text;
    for (const char *p = word; *p; p++)
        if (*p != '\r' && *p != '\t') text += *p;
    return text;
}

// Keeps a single row of the distance table. After round i, row[j] is the number of edits from the
// first i characters of a to the first j of b.
size_t EditDistanceIgnoringCase(const std::string &first, const std::string &second) {
    std::string a = Lower(first);
    std::string b = Lower(second);
    std::vector<size_t> row(b.size() + 1);
    // Reaching j characters from an empty string takes j insertions.
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            // The old row[j] is saved before it is overwritten, because the next column needs it
            // as its diagonal.
            size_t above = row[j];
            // The cheapest of deletion, insertion, and substitution, which is free when the
            // characters match. For "ab" and "b" the row goes from 0 1 to 1 1 and then 2 1, so the
            // distance is 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Reads TYPE_TABLE_ROWS entries, so words must hold at least that many.
const char *NearestTypeWord(const std::string &word, const char *const *words) {
    const char *best = words[0];
    size_t best_distance = SIZE_MAX;
    for (int row = 0; row < TYPE_TABLE_ROWS; row++) {
        size_t d = EditDistanceIgnoringCase(word, words[row]);
        // The strict comparison keeps the earliest row on a tie. There is no upper limit, so even
        // a word unlike all of them gets an answer.
        if (d < best_distance) {
            best = words[row];
            best_distance = d;
        }
    }
    return best;
}

const char *TypeName(uint8_t type) {
    switch (type) {
        case TAG_BOOLEAN:
            return "BOOLEAN";
        case TAG_INTEGER:
            return "INTEGER";
        case TAG_OCTET_STRING:
            return "OCTET STRING";
        case TAG_OBJECT_ID:
            return "OBJECT IDENTIFIER";
        case TAG_IPADDRESS:
            return "IpAddress";
        case TAG_COUNTER32:
            return "Counter32";
        case TAG_GAUGE32:
            return "Gauge32";
        case TAG_TIMETICKS:
            return "TimeTicks";
    }
    return "unknown(255)";
}

const char *FormatName(DefinitionFormat format) { return format == FORMAT_CONF ? "conf" : "mibdef"; }

// A record with namelen 0 gives the enterprise OID with nothing after it.
std::string NameText(const struct variable7 *record) {
    std::string text = LINK_ENTERPRISE_TEXT;
    for (int k = 0; k < record->namelen; k++)
        text += Format(".%llu", static_cast<unsigned long long>(record->name[k]));
    return text;
}

// Widening to int64_t first carries the sign along: -2 reads as 18446744073709551614, while 5
// stays 5.
std::string ReadingText(int32_t kept) {
    return Format("%llu", static_cast<unsigned long long>(static_cast<uint64_t>(static_cast<int64_t>(kept))));
}
