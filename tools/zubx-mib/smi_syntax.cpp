// Type tags and type words to SMIv2 syntaxes.
#include "tools/zubx-mib/smi_syntax.h"

#include <strings.h>

#include "protocol/asn1_tags.h"

namespace {

// The one tag that sends SyntaxFor to the word table.
constexpr uint8_t TAG_NONE = 255;

// Shared by the tag switch and the word table, so both give the same text for a type. Imports in
// mib_writer.cpp compares that text with its own lists, so the spelling must match there.
constexpr SmiSyntax INTEGER32 = {"Integer32", "SNMPv2-SMI"};
constexpr SmiSyntax UNSIGNED32 = {"Unsigned32", "SNMPv2-SMI"};
constexpr SmiSyntax COUNTER32 = {"Counter32", "SNMPv2-SMI"};
constexpr SmiSyntax COUNTER64 = {"Counter64", "SNMPv2-SMI"};
constexpr SmiSyntax GAUGE32 = {"Gauge32", "SNMPv2-SMI"};
constexpr SmiSyntax TIMETICKS = {"TimeTicks", "SNMPv2-SMI"};
constexpr SmiSyntax IPADDRESS = {"IpAddress", "SNMPv2-SMI"};
constexpr SmiSyntax DISPLAY_STRING = {"DisplayString", "SNMPv2-TC"};
constexpr SmiSyntax TRUTH_VALUE = {"TruthValue", "SNMPv2-TC"};
constexpr SmiSyntax OCTET_STRING = {"OCTET STRING", nullptr};
constexpr SmiSyntax OBJECT_IDENTIFIER = {"OBJECT IDENTIFIER", nullptr};

// Rows are tried from the top and the first match wins.
struct WordSyntax {
    const char *word;
    SmiSyntax syntax;
};

// Case ignored. The words of both type tables, then the SMIv2 names.
const WordSyntax WORDS[] = {
    {"INTEGER", INTEGER32},
    {"STRING", DISPLAY_STRING},
    {"DisplayString", DISPLAY_STRING},
    {"OCTET", OCTET_STRING},
    {"OctetString", OCTET_STRING},
    {"BOOLEAN", TRUTH_VALUE},
    {"OID", OBJECT_IDENTIFIER},
    {"ObjectID", OBJECT_IDENTIFIER},
    {"IPADDRESS", IPADDRESS},
    {"COUNTER", COUNTER32},
    {"GAUGE", GAUGE32},
    {"TIMETICKS", TIMETICKS},
    {"Integer32", INTEGER32},
    {"Unsigned32", UNSIGNED32},
    {"Counter32", COUNTER32},
    {"Counter64", COUNTER64},
    {"Gauge32", GAUGE32},
    {"TruthValue", TRUTH_VALUE},
    {"OCTETSTRING", OCTET_STRING},
    {"OBJECTIDENTIFIER", OBJECT_IDENTIFIER},
};

// Only the space separates fields: a tab or carriage return stays in the
// word, and says nothing of the type meant.
std::string WithoutBlanks(const std::string &word) {
    // Drops these characters anywhere in the word, not just at its end: INTEGER followed by a
    // carriage return is looked up as INTEGER.
    std::string plain;
    for (char c : word)
        if (c != '\r' && c != '\t') plain += c;
    return plain;
}

}  // namespace

// The tag decides before the word does. An integer tag gives Integer32 even if the word reads
// Counter64; the same word with tag 255 gives Counter64 and sets fromWord. When the result is
// false, syntax is left as it was, so the caller must not read it.
bool SyntaxFor(uint8_t tag, const std::string &word, SmiSyntax *syntax, bool *fromWord) {
    *fromWord = false;
    switch (tag) {
        case TAG_INTEGER:
            *syntax = INTEGER32;
            return true;
        // The only tag that needs the word as well, because text and raw bytes share it. Any word
        // other than the two text ones falls back to OCTET STRING, which claims nothing about the
        // content.
        case TAG_OCTET_STRING:
            *syntax =
                strcasecmp(word.c_str(), "STRING") == 0 || strcasecmp(word.c_str(), "DisplayString") == 0
                    ? DISPLAY_STRING
                    : OCTET_STRING;
            return true;
        case TAG_BOOLEAN:
            *syntax = TRUTH_VALUE;
            return true;
        case TAG_OBJECT_ID:
            *syntax = OBJECT_IDENTIFIER;
            return true;
        case TAG_IPADDRESS:
            *syntax = IPADDRESS;
            return true;
        case TAG_COUNTER32:
            *syntax = COUNTER32;
            return true;
        case TAG_GAUGE32:
            *syntax = GAUGE32;
            return true;
        case TAG_TIMETICKS:
            *syntax = TIMETICKS;
            return true;
        // Leaves the switch for the lookup by word below.
        case TAG_NONE:
            break;
        // A tag without a case fails at once, even if its word is in the table. A new type needs a
        // case here as well as a row.
        default:
            return false;
    }
    // Only the lookup uses the cleaned copy. The comparison covers the whole word, so Counter64x
    // matches nothing.
    std::string plain = WithoutBlanks(word);
    for (const WordSyntax &row : WORDS)
        if (strcasecmp(plain.c_str(), row.word) == 0) {
            *syntax = row.syntax;
            *fromWord = true;
            return true;
        }
    return false;
}
