// zubx-mib: writes one SMIv2 module that names the objects of the zubX
// definition files, read by the module's own readers and catalogue walk.
// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "tools/zubx-mib/definition_source.h"
#include "tools/zubx-mib/mib_options.h"
#include "tools/zubx-mib/mib_tree.h"
#include "tools/zubx-mib/mib_writer.h"
#include "tools/zubx-mib/notification_decl.h"

namespace {

// HELP promises these three values to callers, so a change here needs the same change there.
constexpr int EXIT_WRITTEN = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The fixed paths, the default module name and the default date are written out here as plain
// text. Nothing ties them to the values the code uses, so both must be changed together.
const char HELP[] =
    "Usage: zubx-mib [OPTION...] [--primary FILE] [--catalogue FILE]\n"
    "       zubx-mib [OPTION...] [--format mibdef|conf] FILE...\n"
    "Writes one SMIv2 module (default ZUBX-MIB) that names every object of the\n"
    "zubX definition files, read as the module reads them at load.\n"
    "\n"
    "Without FILE arguments the module's fixed file set is read:\n"
    "  primary definition file  /opt/norvel/marrow/etc/zubobjects.mibdef,\n"
    "                           else /opt/orel/orel-snmp-agents/mibs/zubobjects.mibdef\n"
    "  catalogue file           /opt/norvel/zubobjects.conf,\n"
    "                           else /opt/orel/orel-snmp-agents/mibs/zubobjects.conf\n"
    "With --primary or --catalogue only the files given are used. FILE arguments\n"
    "are read in the order given, each in the format the catalogue walk would\n"
    "choose from its path (\".conf\" anywhere in it, else \".mibdef\").\n"
    "\n"
    "  -o, --output FILE     write the module to FILE instead of standard output\n"
    "  --module NAME         the module's name (default ZUBX-MIB); its identity\n"
    "                        is named after it (zubxMIB)\n"
    "  --date DATE           LAST-UPDATED, YYYY-MM-DD or YYYYMMDDHHMMZ (default\n"
    "                        202612260000Z, fixed so the output is reproducible)\n"
    "  --primary FILE        the primary definition file (mibdef format)\n"
    "  --catalogue FILE      a catalogue file and the files it lists\n"
    "  --format mibdef|conf  read every FILE in this format, whatever its path\n"
    "  --version             the version\n"
    "  --help                this text\n"
    "An option's value may also be given as --option=VALUE; each option may be\n"
    "given once; \"--\" ends the options.\n"
    "\n"
    "Objects are named by the mibdef name field; conf-format objects get made-up\n"
    "names (zubx23x1 for 23.1). A name that SMI does not allow, or that another\n"
    "object took already (case ignored), is changed; each change, and each\n"
    "definition that cannot be written, is a warning FILE:LINE: warning: TEXT on\n"
    "standard error, followed by a summary line.\n"
    "\n"
    "Notifications: beside each definition file read, its notifications file (the\n"
    "last extension replaced by .notifications; a FILE ending in .notifications is\n"
    "one too) declares NAME OID OBJECTS [DESCRIPTION] a line, and each declaration\n"
    "becomes a NOTIFICATION-TYPE. The module never reads these files.\n"
    "\n"
    "Exit status: 0 written (warnings or not), 1 nothing written (a file that does\n"
    "not open, no definition file, the output cannot be written), 2 usage error.\n";

// Returns the exit status, so that main can report and leave in one statement; Fail below works
// the same way.
int Usage(const std::string &problem) {
    fprintf(stderr, "zubx-mib: %s\nTry 'zubx-mib --help'.\n", problem.c_str());
    return EXIT_USAGE;
}

int Fail(const std::string &problem) {
    fprintf(stderr, "zubx-mib: error: %s\n", problem.c_str());
    return EXIT_FAILED;
}

// The readers log through snmp_log; the warnings say it better.
int DropLogLine(int, int, void *, void *) { return SNMPERR_SUCCESS; }

// Turns on logging through callbacks and registers one that drops each message. It must run before
// the first definition file is read, or the readers' messages would mix with the warnings on
// standard error.
void SilenceModuleLog() {
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, DropLogLine, nullptr);
    snmp_enable_calllog();
}

// Tries a real open for reading, so a file that exists but may not be read counts as not opening.
// After a failure errno is still the one fopen set, and main prints it.
bool Opens(const char *path) {
    FILE *file = fopen(path, "r");
    if (!file) return false;
    fclose(file);
    return true;
}

// In the order the files were read, then by line; warnings of no line last.
void PrintWarnings(std::vector<MibWarning> warnings, const std::vector<std::string> &files) {
    // The sort key is the file's position in `files`. With two files they rank 0 and 1, a path not
    // in the list ranks 2, and an empty path ranks 3 and so comes last.
    auto rank = [&](const MibWarning &w) {
        if (w.path.empty()) return files.size() + 1;
        return static_cast<size_t>(std::find(files.begin(), files.end(), w.path) - files.begin());
    };
    std::stable_sort(warnings.begin(), warnings.end(), [&](const MibWarning &a, const MibWarning &b) {
        return rank(a) != rank(b) ? rank(a) < rank(b) : a.line < b.line;
    });
    for (const MibWarning &w : warnings) {
        if (w.path.empty())
            fprintf(stderr, "zubx-mib: warning: %s\n", w.text.c_str());
        else if (w.line > 0)
            fprintf(stderr, "%s:%d: warning: %s\n", w.path.c_str(), w.line, w.text.c_str());
        else
            fprintf(stderr, "%s: warning: %s\n", w.path.c_str(), w.text.c_str());
    }
}

// Builds a line such as "zubx-mib: ZUBX-MIB: 3 objects (subMIB 22: 2, subMIB 23: 1) of 4
// definitions; 1 warning". The first number counts the tree entries that carry an object, the "of"
// number the definitions read, so the difference is what did not reach the module.
std::string Summary(const MibHeader &header, const MibTree &tree, size_t definitions, size_t warnings) {
    std::map<uint64_t, int> per_submib;
    size_t objects = 0;
    for (const MibEntry &e : tree.entries)
        if (e.object) {
            // Grouped by the first OID component, so an entry with an object must not have an
            // empty OID. The map keeps the groups in numeric order.
            per_submib[e.oid[0]]++;
            objects++;
        }
    std::string text =
        "zubx-mib: " + header.module + ": " + std::to_string(objects) + " object" + (objects == 1 ? "" : "s");
    // Opens the bracket before the first group and becomes a comma after it. With no objects there
    // is no group, so the closing bracket is left out too.
    const char *separator = " (";
    for (const auto &[submib, n] : per_submib) {
        text += separator + std::string("subMIB ") + std::to_string(submib) + ": " + std::to_string(n);
        separator = ", ";
    }
    if (objects) text += ")";
    text += " of " + std::to_string(definitions) + " definition" + (definitions == 1 ? "" : "s");
    size_t notifications = std::count_if(tree.entries.begin(), tree.entries.end(),
                                         [](const MibEntry &e) { return e.notification; });
    if (notifications)
        text += ", " + std::to_string(notifications) + " notification" + (notifications == 1 ? "" : "s");
    text += "; " + std::to_string(warnings) + " warning" + (warnings == 1 ? "" : "s");
    return text;
}

// The declarations of the notification files named on the command line and
// of the companions of the definition files read (those that exist), each
// file once; those the checks refuse are left out with a warning. Returns
// false when a file named on the command line cannot be read.
bool ReadNotifications(DefinitionSource &source, const std::vector<std::string> &named,
                       std::vector<NotificationDecl> *kept, std::vector<MibWarning> *warnings,
                       std::string *problem) {
    // The named files go first, so a companion that was also named is found in the list and not
    // read twice. Paths are compared as they are spelled.
    std::vector<std::string> paths = named;
    // This loop walks the source's own file list, which NoteFile can extend. That is why the files
    // are only collected here and noted in the next loop.
    for (const std::string &definitions : source.files()) {
        std::string companion = CompanionPath(definitions);
        struct stat st;
        // Most definition files need no companion, so one that does not exist is passed over
        // without a warning.
        if (stat(companion.c_str(), &st) == 0 && std::find(paths.begin(), paths.end(), companion) == paths.end())
            paths.push_back(companion);
    }
    std::vector<NotificationDecl> decls;
    std::vector<DeclProblem> problems;
    for (const std::string &path : paths) {
        std::string trouble;
        if (!ReadNotificationFile(path, &decls, &problems, &trouble)) {
            // A file the user asked for must be readable, or the run fails. A companion was only
            // looked for, so its failure becomes a warning and the other files are still read.
            bool given = std::find(named.begin(), named.end(), path) != named.end();
            if (given) {
                *problem = path + ": " + trouble;
                return false;
            }
            warnings->push_back({path, 0, "not read: " + trouble + "; its notifications are left out"});
        }
        // Also reached for a companion that could not be read, so that its warning has a place in
        // the printed order.
        source.NoteFile(path.c_str());
    }
    // What the checks need of each definition: its OID, its name field, whether it came from the
    // conf format, where the name field is empty, and its place as "path:line".
    std::vector<DeclObject> objects;
    for (const DefinedObject &d : source.objects())
        objects.push_back({d.oid, d.nameField, d.format == FORMAT_CONF, d.path + ":" + std::to_string(d.line)});
    // usable[k] answers for decls[k], so decls must not be reordered or shortened before the loop
    // below. The checks add to the problems already found while reading, and both kinds are turned
    // into warnings together.
    std::vector<bool> usable = CheckNotifications(decls, objects, &problems);
    // Only a problem marked as an error says that the notification is left out; the others are
    // passed on as they are.
    for (const DeclProblem &p : problems)
        warnings->push_back({p.path, p.line, p.error ? p.text + ": the notification is left out" : p.text});
    for (size_t k = 0; k < decls.size(); k++)
        if (usable[k]) kept->push_back(decls[k]);
    return true;
}

// A null path means standard output, which is flushed but not closed.
bool WriteOutput(const char *path, const std::string &text, std::string *problem) {
    FILE *out = path ? fopen(path, "w") : stdout;
    if (out == nullptr) {
        *problem = std::string(path) + ": " + strerror(errno);
        return false;
    }
    bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
    // The close or flush comes first in the condition, so it happens even after a short write.
    // Buffered data may reach the disk only then, so a full disk can show up here although fwrite
    // reported success.
    ok = (path ? fclose(out) == 0 : fflush(out) == 0) && ok;
    if (!ok) *problem = std::string(path ? path : "standard output") + ": " + strerror(errno);
    return ok;
}

}  // namespace

// Reads everything, builds the whole module text in memory and opens the output only at the end. A
// failure while reading therefore leaves an existing output file as it was.
int main(int argc, char **argv) {
    MibOptions options;
    std::string problem;
    // Each result but MIB_RUN returns from inside the switch, so the code after it can rely on
    // parsed options.
    switch (ParseMibOptions(argc, argv, &options, &problem)) {
        case MIB_HELP:
            fputs(HELP, stdout);
            return EXIT_WRITTEN;
        case MIB_VERSION:
            printf("zubx-mib %s\n", ZUBX_VERSION);
            return EXIT_WRITTEN;
        case MIB_USAGE_ERROR:
            return Usage(problem);
        case MIB_RUN:
            break;
    }
    SilenceModuleLog();

    DefinitionSource source;
    std::vector<std::string> notificationFiles;  // named on the command line
    if (!options.files.empty()) {
        std::vector<DefinitionFileArgument> files;
        for (const char *path : options.files) {
            // With --format each FILE is a definition file whatever its path, so a name ending in
            // .notifications is set apart only without that option.
            if (!options.formatGiven && IsNotificationPath(path))
                notificationFiles.push_back(path);
            else
                files.push_back({path, options.formatGiven, options.format});
        }
        if (!source.ReadFiles(files, &problem)) return Fail(problem);
    } else {
        DefinitionFileSet files = FixedDefinitionFiles;
        if (options.primary || options.catalogue) {
            // Giving one of the two options replaces the whole fixed set. With --primary alone the
            // catalogue paths are both null, and the fixed catalogue is not used in its place.
            files = {{options.primary, nullptr}, {options.catalogue, nullptr}};
            // ReadSet returns no result, so a given file that does not open has to be caught
            // before it is called.
            for (const char *path : {options.primary, options.catalogue})
                if (path && !Opens(path)) return Fail(std::string(path) + ": " + strerror(errno));
        } else if (!Opens(files.primary[0]) && !Opens(files.primary[1]) && !Opens(files.catalogue[0]) &&
                   !Opens(files.catalogue[1])) {
            // Reached only when none of the four fixed paths opens; a single one that does is
            // enough to go on.
            return Fail(std::string("no definition file opens (") + files.primary[0] + ", " +
                        files.primary[1] + ", " + files.catalogue[0] + ", " + files.catalogue[1] + ")");
        }
        source.ReadSet(files);
    }

    // Copied before ReadNotifications adds the notifications files to the source's list, so the
    // header names the definition files alone.
    std::vector<std::string> definitionFiles = source.files();
    std::vector<MibWarning> warnings = source.warnings();
    std::vector<NotificationDecl> notifications;
    if (!ReadNotifications(source, notificationFiles, &notifications, &warnings, &problem)) return Fail(problem);

    MibHeader header{options.module, IdentityName(options.module), options.date, ZUBX_VERSION, definitionFiles};
    NameBook names;
    // The same name book goes through both calls, the header first. The names it claims are thus
    // already taken when BuildMibTree names the objects, and an object that clashes is the one to
    // change.
    ClaimHeaderNames(header, source.objects(), &names, notifications);
    MibTree tree = BuildMibTree(source.objects(), &names, notifications);
    std::string text = WriteMib(header, tree);

    warnings.insert(warnings.end(), tree.warnings.begin(), tree.warnings.end());
    // Uses the source's list as it is now, not the copy made for the header, so that warnings
    // about notifications files are ranked too. They are printed before the output is written and
    // so appear even if that fails.
    PrintWarnings(warnings, source.files());
    if (!WriteOutput(options.output, text, &problem)) return Fail(problem);
    // Goes to standard error because the module itself may be on standard output. It is printed
    // only once the module has been written.
    fprintf(stderr, "%s\n", Summary(header, tree, source.objects().size(), warnings.size()).c_str());
    return EXIT_WRITTEN;
}
