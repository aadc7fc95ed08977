// Writing the module text.
#include "tools/zubx-mib/mib_writer.h"

#include <map>
#include <set>

#include "tools/zubx-mib/status_table_mib.h"

namespace {

// Prints the finished tree as SMIv2 text, built from top to bottom in one string. WriteMib maps
// OIDs to names, so that an entry can refer to its parent, then writes the header, the subagent
// table, the entries and the conformance part. ClaimHeaderNames has to run on the same NameBook
// before the tree is built: the names derived here from the header and the subMIB numbers are
// printed as they are, so the tree's names must give way to them.
constexpr size_t TEXT_WIDTH = 72;

// `text` wrapped at spaces, each line after the first one further in (past
// the opening quote, when quoted).
std::string Wrapped(const std::string &text, const std::string &indent, bool quoted) {
    // Fills lines greedily up to TEXT_WIDTH, indent included. With an indent of 8 and a quote,
    // text starts after 9 characters; at 69 a two-letter word still fits (69 + 1 + 2 = 72), while
    // a three-letter one moves to the next line. The closing quote is not counted.
    std::string out = indent + (quoted ? "\"" : "");
    size_t column = out.size();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        size_t start = indent.size() + (quoted ? 1 : 0);
        // The first word of a line gets no width test, so a long path stays in one piece and may
        // stick out. Without that condition, such a word would leave an empty line before it.
        if (column > start && column + 1 + word.size() > TEXT_WIDTH) {
            out += "\n" + indent + (quoted ? " " : "");
            column = start;
        } else if (column > start) {
            // An empty word between two spaces still adds its space, so double spaces survive
            // inside a line.
            out += " ";
            column++;
        }
        out += word;
        column += word.size();
        at = end + 1;
    }
    return out + (quoted ? "\"" : "");
}

// A string of the module: it ends at the next double quote (RFC 2578 3.1.1
// has no escape), and stays in printable ASCII whatever a path holds.
std::string Quoted(const std::string &text, const std::string &indent) {
    // Cleaned before wrapping: a control character turns into '?' and cannot upset the layout, and
    // replacing one byte by one keeps the widths right.
    std::string plain;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        plain += c == '"' ? '\'' : (u < 0x20 || u > 0x7e) ? '?' : c;
    }
    return Wrapped(plain, indent, true);
}

// These five names are built in one place because ClaimHeaderNames claims them and WriteMib prints
// them, and the two must agree to the letter. For zubxMIB this one gives zubxMIBConformance.
std::string Conformance(const MibHeader &h) { return h.identity + "Conformance"; }
std::string Groups(const MibHeader &h) { return h.identity + "Groups"; }
std::string Compliances(const MibHeader &h) { return h.identity + "Compliances"; }
std::string Compliance(const MibHeader &h) { return h.identity + "Compliance"; }
std::string NotificationGroups(const MibHeader &h) { return h.identity + "NotificationGroups"; }

// Notifications of each subMIB, in OID order.
std::map<uint64_t, std::vector<const MibEntry *>> NotificationsBySubmib(const MibTree &tree) {
    // Holds pointers into the tree's entries, so the tree must outlive the map and stay unchanged
    // while it is used.
    std::map<uint64_t, std::vector<const MibEntry *>> groups;
    for (const MibEntry &e : tree.entries)
        if (e.notification) groups[e.oid[0]].push_back(&e);
    return groups;
}

// Objects of each subMIB, in OID order.
std::map<uint64_t, std::vector<const MibEntry *>> ObjectsBySubmib(const MibTree &tree) {
    std::map<uint64_t, std::vector<const MibEntry *>> groups;
    // A defined object that was written as a node has its object flag false and stays out, since
    // an OBJECT-GROUP may list nothing but OBJECT-TYPEs.
    for (const MibEntry &e : tree.entries)
        if (e.object) groups[e.oid[0]].push_back(&e);
    return groups;
}

uint64_t ConformanceArc(const MibTree &tree) {
    std::set<uint64_t> used;
    // Nodes and notifications count as well as objects. If 2147483647 is taken, the loop below
    // tries 2147483646, and so on down.
    for (const MibEntry &e : tree.entries) used.insert(e.oid[0]);
    uint64_t arc = CONFORMANCE_ARC;
    while (used.count(arc)) arc--;
    return arc;
}

// A group's arc under the groups node is its subMIB; subMIB 0's, which SMI
// does not allow as a last sub-identifier, is the highest one free.
uint64_t GroupArc(uint64_t submib, const std::map<uint64_t, std::vector<const MibEntry *>> &groups) {
    if (submib != 0) return submib;
    // The search looks at the subMIBs that have an object group, since their numbers are the
    // sibling arcs under the groups node.
    uint64_t arc = CONFORMANCE_ARC;
    while (groups.count(arc)) arc--;
    return arc;
}

std::string Imports(const MibTree &tree) {
    // SNMPv2-SMI's names in a fixed order, so the output stays the same.
    const char *const SMI_TYPES[] = {"Integer32", "Unsigned32", "Counter32", "Counter64",
                                     "Gauge32",   "TimeTicks",  "IpAddress"};
    const char *const TC_TYPES[] = {"DisplayString", "TruthValue"};
    // The subagent table's types, whatever the definitions use.
    std::set<std::string> used = {"Integer32", "Unsigned32", "Counter32", "Counter64",
                                  "Gauge32",   "TimeTicks",  "DisplayString"};
    // True from the start: WriteMib prints the subagent table and the compliance statement even
    // for an empty tree, so these macros have to be imported.
    bool objects = true;
    bool notifications = false;
    for (const MibEntry &e : tree.entries) {
        if (e.object) {
            used.insert(e.syntax.syntax);
            objects = true;
        }
        notifications = notifications || e.notification;
    }
    std::string smi = "MODULE-IDENTITY";
    if (objects) smi += ", OBJECT-TYPE";
    if (notifications) smi += ", NOTIFICATION-TYPE";
    smi += ", enterprises";
    // Goes by the array and not by the set, to hold the order. A syntax found in neither array is
    // not imported, as fits ASN.1's own types such as OCTET STRING; a further SMI type would have
    // to be added to the array.
    for (const char *type : SMI_TYPES)
        if (used.count(type)) smi += std::string(", ") + type;
    std::string text = "IMPORTS\n    " + smi + "\n        FROM SNMPv2-SMI";
    std::string tc;
    for (const char *type : TC_TYPES)
        if (used.count(type)) tc += (tc.empty() ? "" : ", ") + std::string(type);
    if (!tc.empty()) text += "\n    " + tc + "\n        FROM SNMPv2-TC";
    if (objects)
        text += std::string("\n    MODULE-COMPLIANCE, OBJECT-GROUP") + (notifications ? ", NOTIFICATION-GROUP" : "") +
                "\n        FROM SNMPv2-CONF";
    return text + ";\n";
}

std::string ParentOf(const MibHeader &h, const ArcOid &oid, const std::map<ArcOid, std::string> &names) {
    // 22 hangs under the identity, 22.3 under the name of 22. The lookup below throws if the
    // parent has no entry, so the tree must hold the proper prefixes of its OIDs, which
    // BuildMibTree sees to.
    if (oid.size() == 1) return h.identity;
    return names.at(ArcOid(oid.begin(), oid.end() - 1));
}

}  // namespace

std::string IdentityName(const std::string &module) {
    std::string name;
    size_t at = 0;
    bool first = true;
    while (at <= module.size()) {
        // With no hyphen left, the piece runs to the end and the next start lies past the size,
        // which ends the loop. A-B-C gives aBC, and ZUBX alone gives zubx.
        size_t end = module.find('-', at);
        if (end == std::string::npos) end = module.size();
        std::string word = module.substr(at, end - at);
        if (first)
            for (char &c : word) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        name += word;
        first = false;
        at = end + 1;
    }
    return name;
}

std::string GroupName(uint64_t submib) {
    return std::string(MADE_UP_PREFIX) + std::to_string(submib) + "Group";
}

std::string NotificationGroupName(uint64_t submib) {
    return std::string(MADE_UP_PREFIX) + std::to_string(submib) + "NotificationGroup";
}

void ClaimHeaderNames(const MibHeader &h, const std::vector<DefinedObject> &objects, NameBook *book,
                      const std::vector<NotificationDecl> &notifications) {
    std::set<uint64_t> notifying;
    for (const NotificationDecl &n : notifications) notifying.insert(n.oid[0]);
    // Claimed only with notifications present, as WriteMib prints it only then. The name that
    // Claim returns is not used here, so nothing may have taken these names before.
    if (!notifying.empty()) book->Claim(NotificationGroups(h), "the module's own " + NotificationGroups(h));
    for (uint64_t submib : notifying)
        book->Claim(NotificationGroupName(submib), "the group " + NotificationGroupName(submib));
    for (const std::string &name : {h.identity, Conformance(h), Groups(h), Compliances(h), Compliance(h)})
        book->Claim(name, "the module's own " + name);
    ClaimStatusTableNames(book);
    // Worked out from the raw definitions because the tree does not exist yet. A subMIB whose
    // definitions are later left out costs an unused name; the reverse cannot happen, since Keep
    // leaves the first component as it is.
    std::set<uint64_t> submibs;
    for (const DefinedObject &d : objects)
        if (!d.oid.empty()) submibs.insert(d.oid[0]);
    for (uint64_t submib : submibs) book->Claim(GroupName(submib), "the group " + GroupName(submib));
}

std::string WriteMib(const MibHeader &h, const MibTree &tree) {
    // Taken from the entries, after renaming, so that a child refers to its parent by the name the
    // parent is written under.
    std::map<ArcOid, std::string> names;
    for (const MibEntry &e : tree.entries) names[e.oid] = e.name;

    std::string files;
    for (const std::string &f : h.files) files += (files.empty() ? "" : ", ") + f;
    std::string text = h.module + " DEFINITIONS ::= BEGIN\n\n" + Imports(tree) + "\n";
    // SMIv2 wants the MODULE-IDENTITY right after the imports, so it has to stay ahead of the
    // table and the tree.
    text += h.identity + " MODULE-IDENTITY\n";
    text += "    LAST-UPDATED \"" + h.date + "\"\n";
    text += "    ORGANIZATION \"zubX\"\n";
    text += "    CONTACT-INFO \"The administrator of this agent.\"\n";
    text += "    DESCRIPTION\n" +
            Quoted(
                "The objects that the zubX module of snmpd relays to its subagents, as its definition "
                "files name them (" +
                    (files.empty() ? std::string("none") : files) + "). Generated by zubx-mib " + h.version +
                    "; generate it again when the definitions change, rather than edit it.",
                "        ") +
            "\n";
    // The same date as LAST-UPDATED, so that the latest update has its revision entry.
    text += "    REVISION \"" + h.date + "\"\n";
    text += "    DESCRIPTION\n" + Quoted("Generated from the definition files.", "        ") + "\n";
    text += "    ::= { enterprises 749 }\n";
    text += StatusTableDefinitions(h.identity);

    for (const MibEntry &e : tree.entries) {
        std::string at = "{ " + ParentOf(h, e.oid, names) + " " + std::to_string(e.oid.back()) + " }";
        text += "\n";
        // Comes before the test of the object flag, which is false for notifications too: the
        // other way round they would be printed as plain nodes.
        if (e.notification) {
            text += e.name + " NOTIFICATION-TYPE\n";
            // The clause is left out when nothing is carried, as SMI knows no empty OBJECTS list.
            if (!e.carried.empty()) {
                std::string list;
                for (const std::string &name : e.carried) list += (list.empty() ? "" : ", ") + name;
                text += "    OBJECTS {\n" + Wrapped(list, "        ", false) + "\n    }\n";
            }
            text += "    STATUS      current\n";
            text += "    DESCRIPTION\n" + Quoted(e.description, "        ") + "\n";
            text += "    ::= " + at + "\n";
            continue;
        }
        if (!e.object) {
            text += e.name + " OBJECT IDENTIFIER ::= " + at + "\n";
            continue;
        }
        text += e.name + " OBJECT-TYPE\n";
        text += "    SYNTAX      " + std::string(e.syntax.syntax) + "\n";
        text += "    MAX-ACCESS  " + std::string(e.writable ? "read-write" : "read-only") + "\n";
        text += "    STATUS      current\n";
        text += "    DESCRIPTION\n" + Quoted(e.description, "        ") + "\n";
        text += "    ::= " + at + "\n";
    }

    auto groups = ObjectsBySubmib(tree);
    {
        text += "\n" + Conformance(h) + " OBJECT IDENTIFIER ::= { " + h.identity + " " +
                std::to_string(ConformanceArc(tree)) + " }\n";
        text += Groups(h) + " OBJECT IDENTIFIER ::= { " + Conformance(h) + " 1 }\n";
        text += Compliances(h) + " OBJECT IDENTIFIER ::= { " + Conformance(h) + " 2 }\n";
        text += StatusTableGroup(STATUS_TABLE_GROUP, Groups(h), GroupArc(0, groups));
        for (const auto &[submib, members] : groups) {
            std::string list;
            for (const MibEntry *e : members) list += (list.empty() ? "" : ", ") + e->name;
            text += "\n" + GroupName(submib) + " OBJECT-GROUP\n";
            text += "    OBJECTS {\n" + Wrapped(list, "        ", false) + "\n    }\n";
            text += "    STATUS      current\n";
            text += "    DESCRIPTION\n" +
                    Quoted("The objects of subMIB " + std::to_string(submib) +
                               ", served by the subagent that registers it.",
                           "        ") +
                    "\n";
            text += "    ::= { " + Groups(h) + " " + std::to_string(GroupArc(submib, groups)) + " }\n";
        }
        auto notifying = NotificationsBySubmib(tree);
        if (!notifying.empty())
            text += NotificationGroups(h) + " OBJECT IDENTIFIER ::= { " + Conformance(h) + " 3 }\n";
        // Notification groups sit under a node of their own, so subMIB 22 can be arc 22 here and
        // under the object groups as well.
        for (const auto &[submib, members] : notifying) {
            std::string list;
            for (const MibEntry *e : members) list += (list.empty() ? "" : ", ") + e->name;
            text += "\n" + NotificationGroupName(submib) + " NOTIFICATION-GROUP\n";
            text += "    NOTIFICATIONS {\n" + Wrapped(list, "        ", false) + "\n    }\n";
            text += "    STATUS      current\n";
            text += "    DESCRIPTION\n" +
                    Quoted("The notifications of subMIB " + std::to_string(submib) +
                               ", sent by the subagent that registers it.",
                           "        ") +
                    "\n";
            text += "    ::= { " + NotificationGroups(h) + " " + std::to_string(submib) + " }\n";
        }
        text += "\n" + Compliance(h) + " MODULE-COMPLIANCE\n";
        text += "    STATUS      current\n";
        text += "    DESCRIPTION\n" +
                Quoted(
                    "An agent with the zubX module serves the objects of a subMIB while its subagent is "
                    "registered.",
                    "        ") +
                "\n";
        // MODULE without a name means the enclosing module; the words after the dashes are a
        // comment in the output.
        text += "    MODULE -- this module\n";
        // The subagent table's group alone is mandatory. The others follow as GROUP clauses, which
        // make them conditional, because an agent serves them only while their subagent is
        // registered.
        text += std::string("        MANDATORY-GROUPS { ") + STATUS_TABLE_GROUP + " }\n";
        for (const auto &[submib, members] : groups) {
            text += "        GROUP " + GroupName(submib) + "\n";
            text +=
                "        DESCRIPTION\n" +
                Quoted("Served while the subagent of subMIB " + std::to_string(submib) + " is registered.",
                       "            ") +
                "\n";
        }
        for (const auto &[submib, members] : notifying) {
            text += "        GROUP " + NotificationGroupName(submib) + "\n";
            text += "        DESCRIPTION\n" +
                    Quoted("Sent while the subagent of subMIB " + std::to_string(submib) + " is registered.",
                           "            ") +
                    "\n";
        }
        text += "    ::= { " + Compliances(h) + " 1 }\n";
    }
    return text + "\nEND\n";
}
