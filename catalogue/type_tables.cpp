// The two type tables (conf and mibdef words, one tag list) and the lookup
// of a type word in either.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <strings.h>

#include "catalogue/type_tables.h"
#include "protocol/asn1_tags.h"
#include "trace/peer_log.h"

namespace {

// A word is at most a line: 252 characters, 4 bytes each once escaped.
constexpr size_t TYPE_WORD_SHOWN_MAX = 252;
constexpr size_t TYPE_WORD_SHOWN_SIZE = TYPE_WORD_SHOWN_MAX * 4 + 1;

}  // namespace

// Rows pair by position with MibdefTypeTable and TypeTableTags: a word inserted or moved here
// needs the same change in both, or later words get the wrong tag.
const char *const ConfTypeTable[TYPE_TABLE_ROWS] = {"INTEGER",   "STRING",  "OCTET", "BOOLEAN",  "OID",
                                                    "IPADDRESS", "COUNTER", "GAUGE", "TIMETICKS"};
const char *const MibdefTypeTable[TYPE_TABLE_ROWS] = {"INTEGER", "DisplayString", "OctetString",
                                                      "Boolean", "ObjectID",      "IpAddress",
                                                      "Counter", "Gauge",         "Timeticks"};
// Rows 1 and 2 share TAG_OCTET_STRING, so the tag alone cannot tell STRING from OCTET.
const int TypeTableTags[TYPE_TABLE_ROWS] = {TAG_INTEGER,   TAG_OCTET_STRING, TAG_OCTET_STRING,
                                            TAG_BOOLEAN,   TAG_OBJECT_ID,    TAG_IPADDRESS,
                                            TAG_COUNTER32, TAG_GAUGE32,      TAG_TIMETICKS};

int ParseTypeName(const char *word, const char *const *words, const int *tags, int rows) {
    for (int row = 0; row < rows; row++)
        if (strcasecmp(word, words[row]) == 0) return tags[row];
    // The word is the file's: escaped, so that it can neither end the log
    // line nor send a terminal its escape sequences.
    char shown[TYPE_WORD_SHOWN_SIZE];
    EscapePeerText(shown, sizeof shown, word, TYPE_WORD_SHOWN_MAX);
    snmp_log(LOG_NOTICE, "zubX: Parsing %s as a type was unsuccessful\n", shown);
    return TYPE_UNKNOWN;
}
