// From definitions to named nodes and objects.
#include "tools/zubx-mib/mib_tree.h"

#include <algorithm>
#include <map>

#include "protocol/asn1_tags.h"
#include "protocol/link_message.h"

namespace {

// Turns parsed definitions and notification declarations into one list of entries, sorted by OID,
// that the writer can print in a single pass. Keep turns a definition into a Kept or drops it with
// a warning; BuildMibTree files the survivors by object OID, where the first definition read wins.
// Names are then claimed from the shared NameBook in a fixed order: objects in reading order, then
// notifications, then made-up nodes, so that the later claimant is the one renamed. Problems go to
// the tree's warnings and do not stop the build.
constexpr uint64_t SUBID_MAX = 0xFFFFFFFFu;  // RFC 2578 7.1.3: a sub-identifier is at most 2^32-1

// A definition kept for the tree.
struct Kept {
    // Points into the caller's vector and doubles as the definition's identity: BuildMibTree
    // compares this address to tell the kept definition from a later one of the same OID, so the
    // vector must not change meanwhile.
    const DefinedObject *from;
    ArcOid oid;     // the object's own OID
    bool instance;  // the definition named its instance (.0)
    SmiSyntax syntax;
    bool syntaxFromWord;
    // What the module will say, which can be less than from->writable: Keep clears it for a
    // Boolean, and Description notices by comparing the two.
    bool writable;
};

std::string Where(const DefinedObject &d) { return d.path + ":" + std::to_string(d.line); }

// Words of a file as warnings and descriptions show them: control
// characters and bytes beyond ASCII as '?'.
std::string Printable(const std::string &text) {
    std::string out;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        // A double quote becomes a single one because it would end the module's quoted string.
        // Work goes byte by byte, so a two-byte UTF-8 letter comes out as two question marks.
        out += c == '"' ? '\'' : (u < 0x20 || u > 0x7e) ? '?' : c;
    }
    return out;
}

std::string Description(const Kept &k) {
    const DefinedObject &d = *k.from;
    std::string text = "Defined in " + Printable(d.path) + ", line " + std::to_string(d.line) + " (" +
                       (d.format == FORMAT_CONF ? "conf" : "mibdef") + " format): type word " +
                       Printable(d.typeWord) + ", " + (d.writable ? "read-write" : "read-only") + ".";
    if (k.instance) text += " The definition names the instance " + ArcText(d.oid) + " of this object.";
    if (k.syntaxFromWord)
        text +=
            " The type word matches no row of the format's table: the module registers the object "
            "with type 255 and checks no type for it.";
    if (d.writable && !k.writable)
        text += " No SNMP type is a BOOLEAN, so the module refuses every SET of it (wrongType).";
    return text;
}

std::string NotificationText(const NotificationDecl &n) {
    std::string text = n.description.empty() ? "Sent by the subagent of subMIB " + std::to_string(n.oid[0]) + "."
                                             : Printable(n.description);
    return text + " Declared in " + Printable(n.path) + ", line " + std::to_string(n.line) + ".";
}

// Keeps a definition or says why it cannot be written.
bool Keep(const DefinedObject &d, Kept *k, std::vector<MibWarning> *warnings) {
    auto warn = [&](const std::string &text) { warnings->push_back({d.path, d.line, text}); };
    std::string full = std::string(LINK_ENTERPRISE_TEXT) + (d.oid.empty() ? "" : "." + ArcText(d.oid));
    // Tested first because the steps below read the last component, which an empty OID lacks.
    if (d.oid.empty()) {
        warn("the definition is the arc " + full + " itself, the module identity's node: left out");
        return false;
    }
    // A -1 widened to 64 bits is 18446744073709551615, far over the limit of 4294967295. One such
    // component drops the whole definition.
    for (uint64_t c : d.oid)
        if (c > SUBID_MAX) {
            warn(full + ": component " + std::to_string(c) +
                 " does not fit the 32 bits of an SMI sub-identifier (a negative number, widened): left out");
            return false;
        }
    k->from = &d;
    k->oid = d.oid;
    // 22.3.0 becomes the object 22.3 with the instance flag set. The size test leaves a lone 0
    // whole; that OID, and 22.0.0 once cut to 22.0, still end in 0 and are refused below.
    k->instance = d.oid.size() >= 2 && d.oid.back() == 0;
    if (k->instance) k->oid.pop_back();
    if (k->oid.back() == 0) {
        warn(full + ": SMI allows no object whose last sub-identifier is 0: left out");
        return false;
    }
    if (!SyntaxFor(d.type, d.typeWord, &k->syntax, &k->syntaxFromWord)) {
        warn("type word '" + Printable(d.typeWord) + "' names no SNMP type: " + full +
             " is left out (registered with type 255)");
        return false;
    }
    if (k->syntaxFromWord)
        warn("type word '" + Printable(d.typeWord) + "' matches no row of the " +
             (d.format == FORMAT_CONF ? "conf" : "mibdef") +
             " table (the module registers type 255): written as " + k->syntax.syntax);
    k->writable = d.writable;
    if (d.writable && d.type == TAG_BOOLEAN) {
        k->writable = false;
        warn(
            "a Boolean object is read-write in the definitions, but no SNMP type is a BOOLEAN and the module "
            "refuses every SET of it: written as read-only");
    }
    return true;
}

}  // namespace

MibTree BuildMibTree(const std::vector<DefinedObject> &objects, NameBook *taken,
                     const std::vector<NotificationDecl> &notifications) {
    MibTree tree;
    std::map<ArcOid, Kept> kept;  // by the object's OID: children follow their parent
    for (const DefinedObject &d : objects) {
        Kept k;
        if (!Keep(d, &k, &tree.warnings)) continue;
        // The key has lost its instance, so 22.3 and 22.3.0 collide here and the second one read
        // is left out.
        auto first = kept.find(k.oid);
        if (first != kept.end()) {
            tree.warnings.push_back({d.path, d.line,
                                     std::string(LINK_ENTERPRISE_TEXT) + "." + ArcText(k.oid) +
                                         " is already defined at " + Where(*first->second.from) +
                                         ": left out (snmpd refuses the second registration)"});
            continue;
        }
        kept.emplace(k.oid, k);
    }

    // Names, in reading order: the definitions' own first, then made-up ones.
    std::map<ArcOid, std::string> names;
    // Walks the definitions rather than the map: the map is in OID order, and a contested name
    // goes to the first definition read.
    for (const DefinedObject &d : objects) {
        ArcOid oid = d.oid;
        if (oid.size() >= 2 && oid.back() == 0) oid.pop_back();
        auto k = kept.find(oid);
        // Skips what Keep refused and later duplicates. A duplicate does find an entry under its
        // OID, but that entry points at another definition.
        if (k == kept.end() || k->second.from != &d) continue;
        std::string wanted = d.format == FORMAT_MIBDEF ? d.nameField : MadeUpName(oid);
        std::string problem = DescriptorProblem(wanted);
        if (!problem.empty()) {
            std::string fixed = FixedDescriptor(wanted);
            if (fixed.empty()) fixed = MadeUpName(oid);
            tree.warnings.push_back({d.path, d.line,
                                     "name '" + Printable(wanted) + "' is no SMI descriptor (" + problem +
                                         "): written as '" + fixed + "'"});
            wanted = fixed;
        }
        // Asked before Claim, which writes to the same book, so that the warning names the earlier
        // holder.
        std::string holder = taken->Holder(wanted);
        std::string name = taken->Claim(wanted, Where(d));
        if (name != wanted) {
            std::string like = holder == "SMI" ? "an SMI name" : "the name of " + holder;
            tree.warnings.push_back(
                {d.path, d.line,
                 "duplicate name '" + wanted + "' (" + like + ", case ignored): written as '" + name + "'"});
        }
        names[oid] = name;
    }

    // Declared names come before made-up ones: a notification is named by
    // its declaration, and an object it carries by the name written above.
    std::vector<DeclObject> declObjects;
    // One element per definition, left-out ones included, in the order of the definitions: the
    // index from FindDeclObject is used on both vectors below.
    for (const DefinedObject &d : objects)
        declObjects.push_back({d.oid, d.nameField, d.format == FORMAT_CONF, Where(d)});
    std::vector<MibEntry> declared;
    for (const NotificationDecl &n : notifications) {
        std::string where = n.path + ":" + std::to_string(n.line);
        std::string holder = taken->Holder(n.name);
        MibEntry entry{n.oid, false, taken->Claim(n.name, where), {}, false, NotificationText(n), true, {}};
        if (entry.name != n.name) {
            std::string like = holder == "SMI" ? "an SMI name" : "the name of " + holder;
            tree.warnings.push_back({n.path, n.line,
                                     "duplicate name '" + n.name + "' (" + like + ", case ignored): written as '" +
                                         entry.name + "'"});
        }
        for (const std::string &carried : n.objects) {
            int k = FindDeclObject(carried, declObjects);
            ArcOid oid = k < 0 ? ArcOid() : ObjectOid(objects[static_cast<size_t>(k)].oid);
            auto found = kept.find(oid);
            // Left out, or written as a node since others lie below it.
            bool written = k >= 0 && found != kept.end() && found->second.from == &objects[static_cast<size_t>(k)] &&
                           !std::any_of(kept.begin(), kept.end(), [&](const auto &other) {
                               // Longer and starting with the same components means below it. With
                               // 22.3 and 22.3.1 both kept, 22.3 is written as a node, so a
                               // notification cannot carry it.
                               return other.first.size() > oid.size() &&
                                      std::equal(oid.begin(), oid.end(), other.first.begin());
                           });
            if (!written) {
                tree.warnings.push_back({n.path, n.line,
                                         "OBJECTS entry '" + Printable(carried) +
                                             "' is not written as an OBJECT-TYPE (see its definition's warning): "
                                             "left out of the OBJECTS of '" + entry.name + "'"});
                continue;
            }
            entry.carried.push_back(names[oid]);
        }
        declared.push_back(entry);
    }

    // Every proper prefix of an object or a notification is a node; an
    // object with others below it is one as well.
    std::map<ArcOid, bool> nodes;  // OID -> is a defined object
    // Prefix lengths run from 1 to size - 1: 22.3.1 enters 22 and 22.3, not itself. They start as
    // false, and a later loop marks those that are defined objects.
    for (const auto &[oid, k] : kept)
        for (size_t n = 1; n < oid.size(); n++) nodes[ArcOid(oid.begin(), oid.begin() + n)] = false;
    // A notification 22.0.1 needs 22 and 22.0 in the same way, or the writer would find no parent
    // name for it.
    for (const MibEntry &e : declared)
        for (size_t n = 1; n < e.oid.size(); n++) nodes[ArcOid(e.oid.begin(), e.oid.begin() + n)] = false;
    for (auto &[oid, isObject] : nodes) {
        auto k = kept.find(oid);
        if (k == kept.end()) continue;
        isObject = true;
        // Descendants sort directly after their ancestor, so the next key is the first object
        // below. This counts on notifications having passed CheckNotifications, which refuses one
        // under an object: a kept OID that is also a prefix then has a deeper object behind it,
        // and the iterator is not the end.
        auto below = kept.upper_bound(oid);
        const DefinedObject &d = *k->second.from;
        tree.warnings.push_back({d.path, d.line,
                                 std::string(LINK_ENTERPRISE_TEXT) + "." + ArcText(oid) +
                                     " has definitions below it (the first at " + Where(*below->second.from) +
                                     "), and an SMI object has none: written as a node, without SYNTAX"});
    }
    for (const auto &[oid, isObject] : nodes) {
        MibEntry entry{oid, false, "", {}, false, "", false, {}};
        if (isObject) {
            entry.name = names[oid];
        } else {
            // Claimed last, so a clash renames the made-up node and not an object or a
            // notification.
            std::string wanted = MadeUpName(oid);
            std::string holder = taken->Holder(wanted);
            entry.name = taken->Claim(wanted, "the node " + ArcText(oid));
            if (entry.name != wanted)
                tree.warnings.push_back({"", 0,
                                         "the node " + std::string(LINK_ENTERPRISE_TEXT) + "." +
                                             ArcText(oid) + " would be '" + wanted + "', the name of " +
                                             holder + ": written as '" + entry.name + "'"});
        }
        tree.entries.push_back(entry);
    }
    for (const auto &[oid, k] : kept) {
        if (nodes.count(oid)) continue;
        tree.entries.push_back({oid, true, names[oid], k.syntax, k.writable, Description(k), false, {}});
    }
    tree.entries.insert(tree.entries.end(), declared.begin(), declared.end());
    // Merges the three batches into one order. A prefix compares less than its extensions, so 22
    // comes before 22.3, and 22.3 before 22.3.1.
    std::sort(tree.entries.begin(), tree.entries.end(),
              [](const MibEntry &a, const MibEntry &b) { return a.oid < b.oid; });
    return tree;
}
