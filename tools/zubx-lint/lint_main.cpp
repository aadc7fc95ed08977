// zubx-lint: checks the definition files exactly as the module reads them,
// with the module's own readers, and reports in the compiler's manner.
// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "link/protocol/asn1_tags.h"
#include "tools/zubx-lint/lint_checks.h"

namespace {

constexpr int EXIT_CLEAN = 0;
constexpr int EXIT_WARNINGS = 1;
constexpr int EXIT_ERRORS = 2;

const char HELP[] =
    "Usage: zubx-lint [--primary FILE] [--catalogue FILE] [--list]\n"
    "Checks the zubX definition files as the module reads them at load.\n"
    "\n"
    "Without options the module's fixed file set is checked:\n"
    "  primary definition file  /opt/norvel/marrow/etc/zubobjects.mibdef,\n"
    "                           else /opt/orel/orel-snmp-agents/mibs/zubobjects.mibdef\n"
    "  catalogue file           /opt/norvel/zubobjects.conf,\n"
    "                           else /opt/orel/orel-snmp-agents/mibs/zubobjects.conf\n"
    "With --primary or --catalogue only the files given are used.\n"
    "\n"
    "  --primary FILE    the primary definition file (mibdef format)\n"
    "  --catalogue FILE  the catalogue file (one definition file path per line)\n"
    "  --list            print the table in registration order\n"
    "  --help            this text\n"
    "\n"
    "Diagnostics read FILE:LINE: warning|error: TEXT. A summary line gives the\n"
    "objects that would be registered per subMIB. Exit status: 0 clean,\n"
    "1 warnings only, 2 errors.\n";

int Usage(const std::string &problem) {
    fprintf(stderr, "zubx-lint: %s\nTry 'zubx-lint --help'.\n", problem.c_str());
    return EXIT_ERRORS;
}

// The readers log through snmp_log; the findings say it better.
int DropLogLine(int, int, void *, void *) { return SNMPERR_SUCCESS; }

void SilenceModuleLog() {
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, DropLogLine, nullptr);
    snmp_enable_calllog();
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

std::string FullName(const struct variable7 &record) {
    std::string text = "1.3.6.1.4.1.749";
    for (int k = 0; k < record.namelen; k++) text += "." + std::to_string(record.name[k]);
    return text;
}

bool Opens(const char *path) {
    FILE *file = fopen(path, "r");
    if (!file) return false;
    fclose(file);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const char *primary = nullptr;
    const char *catalogue = nullptr;
    bool list = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            fputs(HELP, stdout);
            return EXIT_CLEAN;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--primary" || arg == "--catalogue") {
            if (i + 1 == argc) return Usage(arg + " needs a FILE");
            (arg == "--primary" ? primary : catalogue) = argv[++i];
        } else {
            return Usage("unknown argument '" + arg + "'");
        }
    }
    SilenceModuleLog();

    DefinitionFileSet files = FixedDefinitionFiles;
    bool given = primary || catalogue;
    if (given) files = {{primary, nullptr}, {catalogue, nullptr}};
    int missing = 0;
    for (const char *path : {primary, catalogue}) {
        if (path && !Opens(path)) {
            printf("%s: error: cannot open: %s\n", path, strerror(errno));
            missing++;
        }
    }
    if (!given && !Opens(files.primary[0]) && !Opens(files.primary[1]) && !Opens(files.catalogue[0]) &&
        !Opens(files.catalogue[1])) {
        printf("zubx-lint: error: no definition file opens (%s, %s, %s, %s): nothing would be registered\n",
               files.primary[0], files.primary[1], files.catalogue[0], files.catalogue[1]);
        return EXIT_ERRORS;
    }

    Linter lint;
    int count = lint.Run(files);
    for (const Diagnostic &d : lint.SortedDiagnostics()) {
        const char *severity = d.severity == SEVERITY_ERROR ? "error" : "warning";
        if (d.line > 0)
            printf("%s:%d: %s: %s\n", d.path.c_str(), d.line, severity, d.text.c_str());
        else
            printf("%s: %s: %s\n", d.path.c_str(), severity, d.text.c_str());
    }

    std::map<HostOid, int> per_submib;
    int at_arc = 0;
    std::vector<int> order = lint.SortedOrder();
    for (int index : order) {
        const struct variable7 &record = lint.table()[index];
        if (record.namelen == 0)
            at_arc++;
        else
            per_submib[record.name[0]]++;
        if (list)
            printf("%-40s %-17s %-10s %s:%d\n", FullName(record).c_str(), TypeName(record.type),
                   record.acl == RWRITE ? "read-write" : "read-only", lint.origin(index).path.c_str(),
                   lint.origin(index).line);
    }
    std::string summary =
        "zubx-lint: " + std::to_string(count) + " object" + (count == 1 ? "" : "s") + " would be registered";
    const char *separator = " (";
    for (const auto &[submib, n] : per_submib) {
        summary += separator + std::string("subMIB ") + std::to_string(submib) + ": " + std::to_string(n);
        separator = ", ";
    }
    if (at_arc) summary += separator + std::string("on the arc itself: ") + std::to_string(at_arc);
    if (count) summary += ")";
    int errors = lint.errors() + missing;
    printf("%s; %d error%s, %d warning%s\n", summary.c_str(), errors, errors == 1 ? "" : "s", lint.warnings(),
           lint.warnings() == 1 ? "" : "s");
    if (errors) return EXIT_ERRORS;
    return lint.warnings() ? EXIT_WARNINGS : EXIT_CLEAN;
}
