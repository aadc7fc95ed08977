// Reading and judging notification declarations.
#include "tools/zubx-mib/notification_decl.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "protocol/link_message.h"
#include "tools/zubx-mib/smi_names.h"

namespace {

// Reads notification declarations, one per line, and judges them against the object definitions
// before the tree is built. ReadNotificationFile splits the lines and parses the OIDs, so a
// declaration it hands on has a non-empty OID; CheckNotifications then tests name, place and
// carried objects, and answers with one flag per declaration. FindDeclObject resolves an OBJECTS
// entry here and in BuildMibTree, so both settle on the same object. A bad line or declaration is
// reported and does not stop the others.
constexpr uint64_t SUBID_MAX = 0xFFFFFFFFu;  // the link carries 32-bit components
// The module drops a notification whose OID has more than 29 components
// (oid_len 1 to 29), the arc's seven included.
constexpr size_t NOTIFY_BELOW_ARC_MAX = LINK_ANSWER_OID_MAX - LINK_ENTERPRISE_LEN;
// Holds the place of the third field: without it, the first word of a description would be read as
// the object list.
constexpr char NO_OBJECTS[] = "-";

std::string Folded(const std::string &name) {
    std::string folded = name;
    for (char &c : folded) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return folded;
}

// Words of a file as messages show them.
std::string Shown(const std::string &text) {
    std::string out;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        // Double quotes stay as they are, unlike in the tree's Printable: this text goes into
        // messages, not into a quoted string of the module.
        out += (u < 0x20 || u > 0x7e) ? '?' : c;
    }
    return out;
}

std::string Full(const ArcOid &oid) { return std::string(LINK_ENTERPRISE_TEXT) + "." + ArcText(oid); }

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// "22.0.1", "1.3.6.1.4.1.749.22.0.1" or ".1.3.6.1.4.1.749.22.0.1" below the
// arc; false with `why` for anything else, an OID in full outside the arc
// included.
bool ParseDeclOid(const std::string &text, ArcOid *oid, std::string *why) {
    std::string rest = text;
    // Ends in a dot so that an OID under 7490 is not taken for one under 749.
    const std::string arc = std::string(LINK_ENTERPRISE_TEXT) + ".";
    // A leading dot commits the text to being an OID in full: .1.3.6.1.4.1.749.22.0.1 loses its
    // dot and then the arc, which leaves 22.0.1, while .22.0.1 is refused as outside the arc.
    bool full = !rest.empty() && rest[0] == '.';
    if (full) rest.erase(0, 1);
    // No subMIB 1 holds a node 3.6.1: such a text is meant in full.
    full = full || rest.compare(0, 8, "1.3.6.1.") == 0;
    if (rest.compare(0, arc.size(), arc) == 0) {
        rest.erase(0, arc.size());
    } else if (rest == LINK_ENTERPRISE_TEXT) {
        *why = "is the enterprise arc itself: a notification lies under a subMIB";
        return false;
    } else if (full) {
        *why = "lies outside the enterprise arc " + std::string(LINK_ENTERPRISE_TEXT);
        return false;
    }
    oid->clear();
    size_t at = 0;
    while (at <= rest.size()) {
        size_t end = rest.find('.', at);
        if (end == std::string::npos) end = rest.size();
        std::string piece = rest.substr(at, end - at);
        // Ten digits are enough for 4294967295 and too few to overflow stoull, so the length and
        // digit tests have to come before the conversion. An empty piece, from 22..1 or a dot at
        // the end, is refused as well.
        if (piece.empty() || piece.size() > 10 || piece.find_first_not_of("0123456789") != std::string::npos ||
            std::stoull(piece) > SUBID_MAX) {
            *why = "is no dotted OID of numbers of at most 32 bits";
            return false;
        }
        oid->push_back(std::stoull(piece));
        at = end + 1;
    }
    return true;
}

bool IsPrefix(const ArcOid &prefix, const ArcOid &oid) {
    // Equal OIDs count as a prefix, which is why CheckNotifications tests for equality first. The
    // size test keeps std::equal from reading past the end of a shorter OID.
    return prefix.size() <= oid.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

}  // namespace

std::string CompanionPath(const std::string &definitionPath) {
    size_t slash = definitionPath.rfind('/');
    size_t name = slash == std::string::npos ? 0 : slash + 1;
    // The dot counts only after the first character of the file name. In conf.d/objects it belongs
    // to the directory and in .objects it starts the name, so both get the suffix appended;
    // objects.conf has its .conf replaced.
    size_t dot = definitionPath.rfind('.');
    if (dot == std::string::npos || dot <= name) return definitionPath + NOTIFICATION_SUFFIX;
    return definitionPath.substr(0, dot) + NOTIFICATION_SUFFIX;
}

bool IsNotificationPath(const std::string &path) {
    size_t n = strlen(NOTIFICATION_SUFFIX);
    return path.size() > n && path.compare(path.size() - n, n, NOTIFICATION_SUFFIX) == 0;
}

bool ReadNotificationFile(const std::string &path, std::vector<NotificationDecl> *decls,
                          std::vector<DeclProblem> *problems, std::string *problem) {
    struct stat st;
    // Regular files only: a FIFO would block the tool.
    if (stat(path.c_str(), &st) != 0) {
        *problem = strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *problem = "not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    // The stream may fail without setting errno, and the text for 0 would read like success, so
    // EACCES stands in.
    if (!in) {
        *problem = strerror(errno ? errno : EACCES);
        return false;
    }
    std::string text;
    // Blank and comment lines are counted too, so that messages give the line an editor shows.
    for (int line = 1; std::getline(in, text); line++) {
        std::vector<std::string> fields;
        // Where each field begins in the raw line: the description is cut from there to the end
        // and so keeps its inner spacing.
        std::vector<size_t> starts;
        for (size_t at = 0; at < text.size();) {
            if (Blank(text[at])) {
                at++;
                continue;
            }
            size_t end = at;
            while (end < text.size() && !Blank(text[end])) end++;
            fields.push_back(text.substr(at, end - at));
            starts.push_back(at);
            at = end;
        }
        if (fields.empty() || fields[0][0] == '#') continue;
        auto refuse = [&](const std::string &why) { problems->push_back({path, line, true, why}); };
        // A refused line is reported and skipped, and the function still returns true; false means
        // that the file itself could not be opened.
        if (fields.size() < 3) {
            refuse("notification declaration of " + std::to_string(fields.size()) + " field" +
                   (fields.size() == 1 ? "" : "s") +
                   ": it needs a name, an OID and its objects ('-' for none), then a description if you like");
            continue;
        }
        NotificationDecl d;
        d.name = fields[0];
        d.oidText = fields[1];
        d.path = path;
        d.line = line;
        std::string why;
        if (!ParseDeclOid(d.oidText, &d.oid, &why)) {
            refuse("notification OID '" + Shown(d.oidText) + "' " + why);
            continue;
        }
        if (fields[2] != NO_OBJECTS) {
            size_t at = 0;
            while (at <= fields[2].size()) {
                size_t end = fields[2].find(',', at);
                if (end == std::string::npos) end = fields[2].size();
                // Empty pieces are skipped, so a,,b gives a and b. The list may hold no blanks: in
                // "a, b" the b already starts the description.
                if (end > at) d.objects.push_back(fields[2].substr(at, end - at));
                at = end + 1;
            }
        }
        if (fields.size() > 3) {
            d.description = text.substr(starts[3]);
            while (!d.description.empty() && Blank(d.description.back())) d.description.pop_back();
        }
        decls->push_back(d);
    }
    return true;
}

ArcOid ObjectOid(const ArcOid &defined) {
    ArcOid oid = defined;
    // Has to cut the instance just as Keep does, since BuildMibTree looks the result up among the
    // kept OIDs: 22.3.0 gives 22.3, and a lone 0 stays.
    if (oid.size() >= 2 && oid.back() == 0) oid.pop_back();
    return oid;
}

std::string WantedObjectName(const DeclObject &object) {
    // Takes the same steps as the naming in BuildMibTree up to the claim, so the two must be
    // changed together. An object renamed over a clash is still found by the name it asked for,
    // not by its new one.
    ArcOid oid = ObjectOid(object.oid);
    if (object.conf) return MadeUpName(oid);
    if (DescriptorProblem(object.field).empty()) return object.field;
    std::string fixed = FixedDescriptor(object.field);
    return fixed.empty() ? MadeUpName(oid) : fixed;
}

int FindDeclObject(const std::string &entry, const std::vector<DeclObject> &objects) {
    // Names are tried over the whole list first, and the first match wins. A mibdef definition
    // answers to its own word, even one that is no descriptor, and to the name made from it; case
    // matters here.
    for (size_t k = 0; k < objects.size(); k++)
        if ((!objects[k].conf && objects[k].field == entry) || WantedObjectName(objects[k]) == entry)
            return static_cast<int>(k);
    // No name matched, so the entry is tried as an OID. Both sides lose their instance: 22.3 and
    // 22.3.0 mean the same object.
    ArcOid oid;
    std::string why;
    if (!ParseDeclOid(entry, &oid, &why) || oid.empty()) return -1;
    for (size_t k = 0; k < objects.size(); k++)
        if (!objects[k].oid.empty() && ObjectOid(objects[k].oid) == ObjectOid(oid)) return static_cast<int>(k);
    return -1;
}

std::vector<bool> CheckNotifications(const std::vector<NotificationDecl> &decls,
                                     const std::vector<DeclObject> &objects, std::vector<DeclProblem> *problems) {
    // Runs parallel to the declarations. A refusal clears the flag but the checks go on, so one
    // declaration can draw several problems in a run; a warning leaves the flag set.
    std::vector<bool> usable(decls.size(), true);
    std::map<std::string, const NotificationDecl *> names;  // folded, as SMI compares descriptors
    std::map<ArcOid, const NotificationDecl *> oids;
    for (size_t i = 0; i < decls.size(); i++) {
        const NotificationDecl &d = decls[i];
        auto refuse = [&](const std::string &why) {
            problems->push_back({d.path, d.line, true, why});
            usable[i] = false;
        };
        auto warn = [&](const std::string &why) { problems->push_back({d.path, d.line, false, why}); };

        std::string problem = DescriptorProblem(d.name);
        if (!problem.empty()) refuse("notification name '" + Shown(d.name) + "' is no SMI descriptor (" + problem + ")");
        for (const DeclObject &o : objects)
            if (!o.oid.empty() && Folded(WantedObjectName(o)) == Folded(d.name)) {
                refuse("notification name '" + Shown(d.name) + "' is the name of the object " + Full(o.oid) +
                       " defined at " + o.where + " (SMI compares names ignoring case)");
                break;
            }
        // A name enters the map even when its declaration was refused for another reason, so a
        // second use of it is reported in the same run. The OIDs further down are handled alike.
        auto named = names.find(Folded(d.name));
        if (named != names.end())
            refuse("notification name '" + Shown(d.name) + "' is declared already at " + named->second->path + ":" +
                   std::to_string(named->second->line) + " (SMI compares names ignoring case)");
        else
            names[Folded(d.name)] = &d;

        // Where the notification may lie: under one subMIB, not the
        // module's own status arc, in the SMIv2 form SUBMIB[...].0.N, which
        // an SNMPv1 trap maps back to (RFC 3584 2.1.2).
        std::string full = Full(d.oid);
        if (d.oid[0] == static_cast<uint64_t>(LINK_STATUS_SUBMIB)) {
            refuse(full + " lies under the subagent table at " + LINK_STATUS_ARC_TEXT +
                   ", which the module serves itself: no subagent may send it");
        } else if (d.oid.size() < 3 || d.oid[d.oid.size() - 2] != 0 || d.oid.back() == 0) {
            refuse(full + " is not of the form " + LINK_ENTERPRISE_TEXT + "." + std::to_string(d.oid[0]) +
                   ".0.N (N from 1): a notification sits under the 0 node of its subMIB, or of a node below it, "
                   "so that it maps to an SNMPv1 trap and back (RFC 3584 2.1.2)");
        } else if (d.oid.size() > NOTIFY_BELOW_ARC_MAX) {
            // With 29 components in all and seven for the arc, 22 may follow it; a 23rd leads
            // here.
            refuse(full + " has " + std::to_string(d.oid.size() + LINK_ENTERPRISE_LEN) +
                   " components: the module drops a notification OID of more than " +
                   std::to_string(LINK_ANSWER_OID_MAX));
        }
        for (const DeclObject &o : objects) {
            if (o.oid.empty()) continue;
            // A definition 22.0 stands for the object 22, so a notification 22.0.1 lies under it
            // and is refused. BuildMibTree depends on this when it looks for the first object
            // below a node. The first object in the way ends the search.
            ArcOid object = ObjectOid(o.oid);
            if (o.oid == d.oid || object == d.oid)
                refuse(full + " is the OID of the object defined at " + o.where);
            else if (IsPrefix(object, d.oid) || IsPrefix(o.oid, d.oid))
                refuse(full + " lies under the object " + Full(o.oid) + " defined at " + o.where +
                       ": an SMI object has nothing below it but its instance");
            else if (IsPrefix(d.oid, o.oid))
                refuse("the object " + Full(o.oid) + " defined at " + o.where + " lies under the notification " + full);
            else
                continue;
            break;
        }
        auto same = oids.find(d.oid);
        if (same != oids.end())
            refuse(full + " is declared already at " + same->second->path + ":" + std::to_string(same->second->line));
        else
            oids[d.oid] = &d;

        // Keyed by the object's index, not by the entry's text, so that an object given once by
        // name and once by OID is noticed.
        std::map<int, std::string> carried;
        for (const std::string &entry : d.objects) {
            int k = FindDeclObject(entry, objects);
            if (k < 0) {
                refuse("OBJECTS entry '" + Shown(entry) + "' names no object of the definitions");
                continue;
            }
            const DeclObject &o = objects[static_cast<size_t>(k)];
            auto twice = carried.find(k);
            if (twice != carried.end()) {
                refuse("OBJECTS entry '" + Shown(entry) + "' names " + Full(o.oid) + " again (as '" +
                       Shown(twice->second) + "')");
                continue;
            }
            carried[k] = entry;
            // Draws a warning and no refusal, because a subagent that registered both subMIBs can
            // still send it.
            if (!d.oid.empty() && o.oid[0] != d.oid[0])
                warn("OBJECTS entry '" + Shown(entry) + "' is of subMIB " + std::to_string(o.oid[0]) +
                     ": the module passes it on only from a subagent whose port registered subMIB " +
                     std::to_string(o.oid[0]) + " as well as " + std::to_string(d.oid[0]));
        }
    }
    return usable;
}
