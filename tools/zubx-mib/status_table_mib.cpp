// The subagent status table in ZUBX-MIB. Its columns follow the module's
// (relay/status_table.h), in the same order and with the same arcs.
#include "tools/zubx-mib/status_table_mib.h"

#include "relay/status_table.h"

namespace {

// One column of the table as the generator needs it. The same row feeds the entry's SEQUENCE, the
// column's OBJECT-TYPE and the group's member list, so these three agree on names without further
// checks.
struct Column {
    int arc;
    // Written out as it stands, not passed through FixedDescriptor, so it has to be a valid
    // descriptor already.
    const char *name;
    // The full clause, with range or enumeration after a space. The type before that space must be
    // a single word, because the SEQUENCE keeps no more than that: "OCTET STRING" would come out
    // as "OCTET".
    const char *syntax;
    const char *description;
    const char *units;  // null: none
};

// Row order is output order in the SEQUENCE, the definitions and the group. The arcs come from the
// module's own constants, so a renumbering there carries over to the written module on rebuild.
const Column COLUMNS[] = {
    {STATUS_COL_INDEX, "zubxSubagentIndex", "Unsigned32 (1..4294967295)",
     "The entry's running number, given when the module takes the entry in; kept while the entry lives "
     "and not given again before snmpd reloads the module.",
     nullptr},
    {STATUS_COL_SUBMIB, "zubxSubagentSubMIB", "Integer32", "The subMIB the subagent registered.", nullptr},
    {STATUS_COL_PORT, "zubxSubagentPort", "Integer32", "The UDP port the subagent listens on.", nullptr},
    {STATUS_COL_NAME, "zubxSubagentName", "DisplayString", "The name in the subagent's REGISTER.", nullptr},
    {STATUS_COL_PID, "zubxSubagentPid", "Integer32", "The process id in the subagent's REGISTER.", nullptr},
    {STATUS_COL_UID, "zubxSubagentUid", "Unsigned32",
     "The user whose socket sent the REGISTER; 4294967295 when it is not known.", nullptr},
    {STATUS_COL_FEATURES, "zubxSubagentFeatures", "DisplayString",
     "The link extensions the entry takes, as words: batch(N), notify, status.", nullptr},
    {STATUS_COL_STATE, "zubxSubagentState", "INTEGER { serving(1), heldOff(2), waiting(3), gone(4) }",
     "serving: questions on its subMIB go to it. heldOff: it let a question go unanswered and is not asked "
     "for a while. waiting: another entry of its subMIB, a privileged or an older one, serves it. gone: its "
     "process no longer exists; the entry is removed at the next question to it.",
     nullptr},
    {STATUS_COL_AGE, "zubxSubagentAge", "TimeTicks", "The time since the entry's last REGISTER.", nullptr},
    {STATUS_COL_REQUESTS, "zubxSubagentRequests", "Counter64", "REQUEST datagrams sent that were waited on.",
     nullptr},
    {STATUS_COL_ANSWERS, "zubxSubagentAnswers", "Counter64", "RESPONSEs to them, empty ones included.", nullptr},
    {STATUS_COL_EMPTY, "zubxSubagentEmptyAnswers", "Counter32", "Empty RESPONSEs: no object there, or a refusal.",
     nullptr},
    {STATUS_COL_REFUSED_OID, "zubxSubagentRefusedOid", "Counter32",
     "Answers refused for the OID they name (not the OID asked, not after it, too long).", nullptr},
    {STATUS_COL_REFUSED_VALUE, "zubxSubagentRefusedValue", "Counter32",
     "Answers refused for their value (length or range the SNMP type does not take).", nullptr},
    {STATUS_COL_OUTSIDE, "zubxSubagentOutside", "Counter32",
     "Answers naming an OID outside the entry's subMIB, taken as its end.", nullptr},
    {STATUS_COL_TIMEOUTS, "zubxSubagentTimeouts", "Counter32", "REQUESTs that got no answer within the wait.",
     nullptr},
    {STATUS_COL_HOLDOFFS, "zubxSubagentHoldoffs", "Counter32", "Hold-offs started on the entry's port.", nullptr},
    {STATUS_COL_NOTIFY_SENT, "zubxSubagentNotifySent", "Counter32", "Notifications handed to snmpd.", nullptr},
    {STATUS_COL_NOTIFY_DROPPED, "zubxSubagentNotifyDropped", "Counter32",
     "Notifications dropped: malformed, foreign varbinds, or over the rate limit.", nullptr},
    {STATUS_COL_SETS_REFUSED, "zubxSubagentSetsRefused", "Counter32",
     "SET phases the subagent refused with an error status.", nullptr},
    {STATUS_COL_LAST_SET_STATUS, "zubxSubagentLastSetStatus", "Integer32",
     "The SNMP error status of the last of them; 0 before the first.", nullptr},
    {STATUS_COL_LATENCY_LAST, "zubxSubagentLatencyLast", "Gauge32",
     "The time the last answered exchange took.", "microseconds"},
    {STATUS_COL_LATENCY_MEDIAN, "zubxSubagentLatencyMedian", "Gauge32",
     "The median time of the last 256 answered exchanges.", "microseconds"},
    {STATUS_COL_LATENCY_MAX, "zubxSubagentLatencyMax", "Gauge32",
     "The longest time of the last 256 answered exchanges.", "microseconds"},
};
// Compares the number of rows with the last arc, so a column added on one side alone stops the
// build. It does not see a swapped or repeated arc; those are kept right by hand.
static_assert(sizeof COLUMNS / sizeof COLUMNS[0] == STATUS_COL_LAST, "a column for each of the module's");

// `text` as a quoted DESCRIPTION, wrapped at 72 columns.
std::string Description(const std::string &text, const std::string &indent) {
    // Nothing in the text is escaped, so it must not contain a double quote, which would end the
    // SMI string early.
    std::string out = indent + "\"";
    size_t column = out.size(), at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        // The first word on a line is placed whatever its length, so an overlong word runs past
        // the limit instead of looping or being split. With an indent of 8 the text starts at
        // column 9: after a 60-letter word the count is 69, a 2-letter word still fits (69 + 1 + 2
        // = 72), and a 3-letter one moves to the next line.
        if (column > indent.size() + 1 && column + 1 + word.size() > 72) {
            // The extra space stands under the opening quote, so continuation lines align with the
            // first letter of the text.
            out += "\n" + indent + " ";
            column = indent.size() + 1;
        } else if (column > indent.size() + 1) {
            out += " ";
            column++;
        }
        out += word;
        column += word.size();
        // Steps over the space; after the last word this lands past the end of the text, which
        // ends the loop.
        at = end + 1;
    }
    return out + "\"";
}

// Builds one OBJECT-TYPE with its clauses in the order SMIv2's grammar fixes. `extra` is whole
// lines, newline included, for what belongs between DESCRIPTION and the assignment, such as INDEX;
// `at` brings its own braces.
std::string Object(const std::string &name, const std::string &syntax, const char *units, const char *access,
                   const std::string &description, const std::string &extra, const std::string &at) {
    std::string text = "\n" + name + " OBJECT-TYPE\n";
    text += "    SYNTAX      " + syntax + "\n";
    if (units) text += std::string("    UNITS       \"") + units + "\"\n";
    text += std::string("    MAX-ACCESS  ") + access + "\n";
    text += "    STATUS      current\n";
    text += "    DESCRIPTION\n" + Description(description, "        ") + "\n";
    text += extra;
    text += "    ::= " + at + "\n";
    return text;
}

}  // namespace

// The names Claim returns are ignored, since the text below writes the literals. That holds only
// while the book is still free of them: a definition that claimed zubxStatus first would keep it,
// and the table would then repeat the name.
void ClaimStatusTableNames(NameBook *book) {
    for (const char *name : {"zubxStatus", "zubxSubagentTable", "zubxSubagentEntry", STATUS_TABLE_GROUP})
        book->Claim(name, std::string("the subagent table's ") + name);
    for (const Column &c : COLUMNS) book->Claim(c.name, std::string("the subagent table's ") + c.name);
}

// Writes the node, table, entry, SEQUENCE and columns from the top down. No IMPORTS are written
// here, so the enclosing module has to import the types and macros used, such as Counter64,
// TimeTicks and DisplayString.
std::string StatusTableDefinitions(const std::string &identity) {
    std::string text = "\nzubxStatus OBJECT IDENTIFIER ::= { " + identity + " " +
                       std::to_string(STATUS_TABLE_SUBMIB) + " }\n";
    text += Object("zubxSubagentTable", "SEQUENCE OF ZubxSubagentEntry", nullptr, "not-accessible",
                   "The subagents the module has taken in, one row per entry of its subagent table. Served by "
                   "the module itself, read-only; counters never go backwards while a row lives.",
                   "", "{ zubxStatus 1 }");
    text += Object("zubxSubagentEntry", "ZubxSubagentEntry", nullptr, "not-accessible", "One registered subagent.",
                   "    INDEX       { zubxSubagentIndex }\n", "{ zubxSubagentTable 1 }");
    text += "\nZubxSubagentEntry ::= SEQUENCE {\n";
    // Counted by index because the last member must go without a comma.
    for (size_t i = 0; i < sizeof COLUMNS / sizeof COLUMNS[0]; i++) {
        // "Unsigned32 (1..4294967295)" becomes "Unsigned32", and the state's "INTEGER {
        // serving(1), ... }" becomes "INTEGER"; the full clause follows in the column's own
        // definition.
        std::string syntax = COLUMNS[i].syntax;
        // A SEQUENCE names the type alone, without its range or values.
        if (syntax.find(' ') != std::string::npos) syntax = syntax.substr(0, syntax.find(' '));
        text += "    " + std::string(COLUMNS[i].name) + " " + syntax +
                (i + 1 < sizeof COLUMNS / sizeof COLUMNS[0] ? ",\n" : "\n");
    }
    text += "}\n";
    // The index is not-accessible, as SMIv2 wants for an auxiliary object: a manager reads its
    // value from the instance part of the other columns' OIDs.
    for (const Column &c : COLUMNS)
        text += Object(c.name, c.syntax, c.units, c.arc == STATUS_COL_INDEX ? "not-accessible" : "read-only",
                       c.description, "", "{ zubxSubagentEntry " + std::to_string(c.arc) + " }");
    return text;
}

std::string StatusTableGroup(const std::string &name, const std::string &groups, uint64_t arc) {
    std::string list;
    // The index is left out because an OBJECT-GROUP may not list a not-accessible object. This
    // test has to match the access chosen in StatusTableDefinitions.
    for (const Column &c : COLUMNS)
        if (c.arc != STATUS_COL_INDEX) list += std::string(list.empty() ? "" : ", ") + c.name;
    std::string text = "\n" + name + " OBJECT-GROUP\n    OBJECTS {\n";
    // One column a line keeps the list readable.
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(", ", at);
        // The + 1 keeps the comma with its item: for "zubxSubagentSubMIB, zubxSubagentPort" the
        // separator is found at 18, 19 characters are taken, and the next item starts at 20. The
        // last item has no separator and so gets no comma.
        std::string item = list.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        text += "        " + item + "\n";
        if (end == std::string::npos) break;
        at = end + 2;
    }
    text += "    }\n    STATUS      current\n";
    text += "    DESCRIPTION\n" + Description("The subagent table, served by the module itself.", "        ") + "\n";
    text += "    ::= { " + groups + " " + std::to_string(arc) + " }\n";
    return text;
}
