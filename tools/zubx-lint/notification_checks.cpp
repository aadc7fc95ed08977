// zubx-lint's findings about notification declarations: the companion file
// of each definition file read, and notification files named on the command
// line, read and judged by zubx-mib's own rules (notification_decl.h) against
// the table the module would register. The module never reads these files,
// so every finding is about the MIB that zubx-mib would write.
#include "tools/zubx-lint/lint_checks.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <sys/stat.h>

#include <algorithm>

void Linter::CheckNotificationFiles(const std::vector<std::string> &named) {
    std::vector<std::string> paths = named;
    for (const std::string &definitions : definitionFiles_) {
        std::string companion = CompanionPath(definitions);
        struct stat st;
        if (lstat(companion.c_str(), &st) == 0 && std::find(paths.begin(), paths.end(), companion) == paths.end())
            paths.push_back(companion);
    }
    std::vector<DeclProblem> problems;
    for (const std::string &path : paths) {
        std::string trouble;
        NoteFile(path.c_str());
        if (!ReadNotificationFile(path, &notifications_, &problems, &trouble))
            Add(path.c_str(), 0, SEVERITY_ERROR, "cannot read the notification declarations: " + trouble);
    }
    if (notifications_.empty() && problems.empty()) return;
    std::vector<DeclObject> objects;
    for (size_t slot = 0; slot < table_.size(); slot++) {
        const struct variable7 &record = table_[slot];
        ArcOid oid(record.name, record.name + record.namelen);
        // A conf line has no name field; neither has a mibdef line's record
        // an empty one, since the field must be there.
        bool conf = nameFields_[slot].empty();
        objects.push_back({oid, nameFields_[slot], conf,
                           origins_[slot].path + ":" + std::to_string(origins_[slot].line)});
    }
    CheckNotifications(notifications_, objects, &problems);
    for (const DeclProblem &p : problems)
        Add(p.path.c_str(), p.line, p.error ? SEVERITY_ERROR : SEVERITY_WARNING, p.text);
}
