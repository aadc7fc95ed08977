// zubx-lint: checks the definition files, or the settings file, exactly as
// the module reads them, with the module's own readers and settings library,
// and reports in the compiler's manner.
// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "protocol/link_message.h"
#include "tools/zubx-lint/file_problem.h"
#include "tools/zubx-lint/lint_checks.h"
#include "tools/zubx-lint/lint_options.h"
#include "tools/zubx-lint/settings_checks.h"

namespace {

// When --snmpd-user is absent this account is tried, and LintFileTrust accepts that it may not
// exist on the host.
constexpr char DEFAULT_SNMPD_USER[] = "Debian-snmp";
// The three statuses are spelled out in HELP as 0, 1 and 2, so a change here needs the same change
// there.
constexpr int EXIT_CLEAN = 0;
constexpr int EXIT_WARNINGS = 1;
constexpr int EXIT_ERRORS = 2;

const char HELP[] =
    "Usage: zubx-lint [--list] [--primary FILE] [--catalogue FILE]\n"
    "       zubx-lint [--list] [--format mibdef|conf] FILE...\n"
    "       zubx-lint --settings [FILE]\n"
    "       (each also with --snmpd-user USER)\n"
    "Checks the zubX definition files, or the settings file, as the module\n"
    "reads them at load.\n"
    "\n"
    "Without arguments the module's fixed file set is checked:\n"
    "  primary definition file  /opt/norvel/marrow/etc/zubobjects.mibdef,\n"
    "                           else /opt/orel/orel-snmp-agents/mibs/zubobjects.mibdef\n"
    "  catalogue file           /opt/norvel/zubobjects.conf,\n"
    "                           else /opt/orel/orel-snmp-agents/mibs/zubobjects.conf\n"
    "With --primary or --catalogue only the files given are used. FILE arguments\n"
    "are read in the order given, into one table, each in the format the\n"
    "catalogue walk would choose from its path: \".conf\" anywhere in it means\n"
    "the conf format, else \".mibdef\" the mibdef format.\n"
    "\n"
    "  --primary FILE        the primary definition file (mibdef format)\n"
    "  --catalogue FILE      a catalogue file (one definition file path per\n"
    "                        line) and the files it lists\n"
    "  --format mibdef|conf  read every FILE in this format, whatever its path\n"
    "  --list                print the table in registration order\n"
    "  --settings [FILE]     check a settings file instead: unknown keys, bad\n"
    "                        values; without FILE the one the module would read\n"
    "                        (ZUBCONF_FILE, else /etc/zubconf/zubconf.conf)\n"
    "  --snmpd-user USER     the user snmpd runs as after a reload (default\n"
    "                        Debian-snmp): a file that a user other than root,\n"
    "                        USER or the one running this check can have\n"
    "                        written (it, a directory above it, a symlink on the\n"
    "                        way) is refused, as the module refuses it\n"
    "  --version             the version\n"
    "  --help                this text\n"
    "An option's value may also be given as --option=VALUE; each option may be\n"
    "given once; \"--\" ends the options.\n"
    "\n"
    "The notifications file beside each definition file read (the last extension\n"
    "replaced by .notifications; a FILE ending in .notifications is one too) is\n"
    "checked as zubx-mib reads it: names, OIDs (SUBMIB.0.N) and OBJECTS.\n"
    "\n"
    "Diagnostics read FILE:LINE: warning|error: TEXT. A summary line gives the\n"
    "objects that would be registered per subMIB, or the settings the module\n"
    "would use. A missing file, a directory, or an empty definition file named\n"
    "on the command line is an error. Interface names and user names are\n"
    "looked up on this host. Exit status: 0 clean, 1 warnings only, 2 errors\n"
    "(also for a usage error).\n";

// Writes to standard error, while findings and summaries go to standard output. The return value
// lets main end with "return Usage(problem)", so a bad command line exits with 2.
int Usage(const std::string &problem) {
    fprintf(stderr, "zubx-lint: %s\nTry 'zubx-lint --help'.\n", problem.c_str());
    return EXIT_ERRORS;
}

// The readers log through snmp_log; the findings say it better.
// Root and snmpd's user (--snmpd-user, else Debian-snmp where it exists),
// as the module trusts them after a reload, and the user running the check,
// who is root as a rule.
bool LintFileTrust(const char *snmpdUser, FileTrust *trust, std::string *problem) {
    *trust = EffectiveFileTrust();
    // A name from the command line must exist, while the default name may be absent. The null test
    // on snmpdUser below keeps the two cases apart.
    const char *name = snmpdUser != nullptr ? snmpdUser : DEFAULT_SNMPD_USER;
    const passwd *user = getpwnam(name);
    if (user == nullptr) {
        // Without Debian-snmp on the host, the trust stays as EffectiveFileTrust filled it and the
        // run goes on.
        if (snmpdUser == nullptr) return true;
        *problem = "--snmpd-user: no user '" + Shown(name) + "' on this host";
        return false;
    }
    // Slot 1 is overwritten in both arrays, so the uid and gid there belong to the same account.
    // The numbers are copied out at once because getpwnam returns storage that a later lookup may
    // reuse.
    trust->uids[1] = user->pw_uid;
    trust->gids[1] = user->pw_gid;
    return true;
}

// Ignores the message it is handed and reports success, so a log line sent to this callback leaves
// no output.
int DropLogLine(int, int, void *, void *) { return SNMPERR_SUCCESS; }

// Net-SNMP sends log lines to standard error while no log handler is enabled. Enabling the
// callback log gives it one, and DropLogLine then swallows the lines. It has to run before the
// readers do, or their messages would mix with the findings.
void SilenceModuleLog() {
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, DropLogLine, nullptr);
    snmp_enable_calllog();
}

// Appends each arc of the record to the enterprise prefix: arcs 3 and 7 add ".3.7". A record with
// namelen 0 yields the prefix alone.
std::string FullName(const struct variable7 &record) {
    std::string text = LINK_ENTERPRISE_TEXT;
    for (int k = 0; k < record.namelen; k++) text += "." + std::to_string(record.name[k]);
    return text;
}

// Tests by really opening the file for reading, so a file that exists but denies this user access
// counts as not opening.
bool Opens(const char *path) {
    FILE *file = fopen(path, "r");
    if (!file) return false;
    fclose(file);
    return true;
}

void Print(const Diagnostic &d) {
    const char *severity = d.severity == SEVERITY_ERROR ? "error" : "warning";
    if (d.line > 0)
        printf("%s:%d: %s: %s\n", Shown(d.path).c_str(), d.line, severity, Shown(d.text).c_str());
    else
        printf("%s: %s: %s\n", Shown(d.path).c_str(), severity, Shown(d.text).c_str());
}

// Only a count of exactly 1 takes the singular: 1 and 0 give "1 error, 0 warnings".
std::string Counts(int errors, int warnings) {
    return std::to_string(errors) + " error" + (errors == 1 ? "" : "s") + ", " + std::to_string(warnings) +
           " warning" + (warnings == 1 ? "" : "s");
}

// Errors outrank warnings: one error with three warnings gives 2, three warnings alone give 1.
int ExitStatus(int errors, int warnings) {
    if (errors) return EXIT_ERRORS;
    return warnings ? EXIT_WARNINGS : EXIT_CLEAN;
}

// A null path leaves the choice of file to CheckSettings. The summary is computed before the
// findings are printed, because the same call fills them, but it is printed last.
int RunSettings(const char *path, const FileTrust &trust) {
    std::vector<Diagnostic> findings;
    std::string summary = CheckSettings(path, trust, &findings);
    int errors = 0;
    for (const Diagnostic &d : findings) {
        Print(d);
        if (d.severity == SEVERITY_ERROR) errors++;
    }
    // Severity has just two values, so what is not an error is a warning: five findings with two
    // errors leave three.
    int warnings = static_cast<int>(findings.size()) - errors;
    printf("%s; %s\n", Shown(summary).c_str(), Counts(errors, warnings).c_str());
    return ExitStatus(errors, warnings);
}

}  // namespace

int main(int argc, char **argv) {
    LintOptions options;
    std::string problem;
    // Help, version and usage errors return from inside the switch, before any file is looked at.
    // Only COMMAND_RUN reaches the code below.
    switch (ParseLintOptions(argc, argv, &options, &problem)) {
        case COMMAND_HELP:
            fputs(HELP, stdout);
            return EXIT_CLEAN;
        case COMMAND_VERSION:
            printf("zubx-lint %s\n", ZUBX_VERSION);
            return EXIT_CLEAN;
        case COMMAND_USAGE_ERROR:
            return Usage(problem);
        case COMMAND_RUN:
            break;
    }
    SilenceModuleLog();
    // Declared in main so that it outlives the readers, which get its address through
    // SetDefinitionTrust.
    FileTrust trust;
    // An unknown --snmpd-user is found only here, after parsing, yet it ends like any other usage
    // error with status 2.
    if (!LintFileTrust(options.snmpdUser, &trust, &problem)) return Usage(problem);
    // The settings check takes the trust as an argument and reads no definition files, so it
    // leaves before SetDefinitionTrust.
    if (options.settings) return RunSettings(options.settingsFile, trust);
    // The module's readers judge the files for snmpd's user, not this one.
    SetDefinitionTrust(&trust);

    Linter lint;
    int count = 0;
    int missing = 0;
    if (!options.files.empty()) {
        std::vector<DefinitionFileArgument> files;
        // The flag travels with the format because options.format holds FORMAT_MIBDEF even when
        // --format was not given. Without the flag that default would look like a choice.
        for (const char *path : options.files) files.push_back({path, options.formatGiven, options.format});
        count = lint.RunFiles(files);
    } else {
        const char *primary = options.primary;
        const char *catalogue = options.catalogue;
        DefinitionFileSet files = FixedDefinitionFiles;
        bool given = primary || catalogue;
        // Naming either file replaces the whole fixed set. With only --catalogue the primary pair
        // is two nulls, and the second slot of each pair is null because a named file has no
        // fallback.
        if (given) files = {{primary, nullptr}, {catalogue, nullptr}};
        // Both pointers are null when the fixed set is used, so the loop then finds no trouble.
        // Comparing path with primary tells which option it came from, and so which role it is
        // judged by.
        for (const char *path : {primary, catalogue}) {
            std::string trouble =
                path ? FileProblem(path, path == primary ? ROLE_DEFINITIONS : ROLE_CATALOGUE) : "";
            if (!trouble.empty()) {
                printf("%s: error: %s\n", Shown(path).c_str(), Shown(trouble).c_str());
                // These errors are printed here and are not among the linter's diagnostics, so
                // they are counted apart and added to its errors at the end. The run continues, so
                // the other file is still checked.
                missing++;
            }
        }
        // In the fixed set one missing file is no error, as each has an alternative. Only when
        // none of the four opens is there nothing to check, and the run stops without a summary.
        if (!given && !Opens(files.primary[0]) && !Opens(files.primary[1]) && !Opens(files.catalogue[0]) &&
            !Opens(files.catalogue[1])) {
            printf(
                "zubx-lint: error: no definition file opens (%s, %s, %s, %s): nothing would be registered\n",
                files.primary[0], files.primary[1], files.catalogue[0], files.catalogue[1]);
            return EXIT_ERRORS;
        }
        count = lint.Run(files);
    }
    // Both ways of running fill the same linter, so from here on the source of the files no longer
    // matters. Findings come first, then the optional list, then the summary.
    for (const Diagnostic &d : lint.SortedDiagnostics()) Print(d);

    std::map<HostOid, int> per_submib;
    int at_arc = 0;
    // The values are indices into lint.table(), and the same index finds the record's origin. Use
    // the index, not the position in this vector, for both.
    std::vector<int> order = lint.SortedOrder();
    for (int index : order) {
        const struct variable7 &record = lint.table()[index];
        // Such a record has no first arc, so name[0] must not be read as its subMIB. It is counted
        // separately.
        if (record.namelen == 0)
            at_arc++;
        else
            per_submib[record.name[0]]++;
        if (options.list)
            printf("%-40s %-17s %-10s %s:%d\n", FullName(record).c_str(), TypeName(record.type),
                   record.acl == RWRITE ? "read-write" : "read-only", Shown(lint.origin(index).path).c_str(),
                   lint.origin(index).line);
    }
    // Declared notifications follow the objects in the list. They are not part of count, and the
    // summary mentions them separately.
    if (options.list)
        for (const NotificationDecl &n : lint.notifications())
            printf("%-40s %-17s %-10s %s:%d\n", (std::string(LINK_ENTERPRISE_TEXT) + "." + ArcText(n.oid)).c_str(),
                   "notification", Shown(n.name).c_str(), Shown(n.path).c_str(), n.line);
    std::string summary =
        "zubx-lint: " + std::to_string(count) + " object" + (count == 1 ? "" : "s") + " would be registered";
    // Opens the bracket before the first group and turns into a comma after it. Two objects in
    // subMIB 3 and four in subMIB 5 read "6 objects would be registered (subMIB 3: 2, subMIB 5:
    // 4)".
    const char *separator = " (";
    for (const auto &[submib, n] : per_submib) {
        summary += separator + std::string("subMIB ") + std::to_string(submib) + ": " + std::to_string(n);
        separator = ", ";
    }
    // If no subMIB was counted, the separator is still " (", so this group opens the bracket
    // itself.
    if (at_arc) summary += separator + std::string("on the arc itself: ") + std::to_string(at_arc);
    if (count) summary += ")";
    size_t declared = lint.notifications().size();
    if (declared) summary += ", " + std::to_string(declared) + " notification" + (declared == 1 ? "" : "s") + " declared";
    // Adding the files reported above makes the printed count and the exit status agree: a missing
    // --primary alone gives at least one error and status 2.
    int errors = lint.errors() + missing;
    printf("%s; %s\n", summary.c_str(), Counts(errors, lint.warnings()).c_str());
    return ExitStatus(errors, lint.warnings());
}
