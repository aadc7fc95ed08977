// zubx-lint's run: the module's catalogue walk or readers with the hook
// set, the findings gathered and ordered, and the checks that need the whole
// table.
#include "tools/zubx-lint/lint_checks.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/zubx-lint/file_problem.h"

// The three vectors get their full size at once because the readers write through a raw pointer
// into table_ and the hooks find a slot by pointer difference. Growing them during a read would
// break both.
Linter::Linter() : table_(MAX_MIB_ITEMS), origins_(MAX_MIB_ITEMS), nameFields_(MAX_MIB_ITEMS) {
    // Filled by position, so the order here must follow the members of ReaderEvents. The object's
    // own address comes back to each hook as self.
    events_ = {this,          OnLineRead,     OnFewFields,   OnLongLine,  OnOidParsed,       OnUnknownType,
               OnAccessWord,  OnRecordStored, OnOidRepeated, OnFileEvent, OnCapacityReached, OnReadBound,
               OnFileRefused, OnStatusArc};
}

int Linter::Run(const DefinitionFileSet &files) {
    // The hook is global and holds a pointer to this object, so it is set just for the read and
    // cleared before the checks.
    g_readerEvents = &events_;
    int count = ReadCatalogue(files, table_.data(), REGISTER_CAPACITY_NOTICE);
    g_readerEvents = nullptr;
    // The checks below and SortedOrder go by the vectors' sizes, so the unused slots must be cut
    // off first, alike in all three.
    table_.resize(static_cast<size_t>(count));
    origins_.resize(static_cast<size_t>(count));
    nameFields_.resize(static_cast<size_t>(count));
    CheckDuplicates();
    CheckNotificationFiles({});
    return count;
}

int Linter::RunFiles(const std::vector<DefinitionFileArgument> &files) {
    int count = 0;
    std::vector<std::string> named;  // notification files
    g_readerEvents = &events_;
    for (const DefinitionFileArgument &file : files) {
        // Held back until the table is complete, because the declarations are judged against it. A
        // format given on the command line overrides the path, and the file is then read as
        // definitions.
        if (!file.formatGiven && IsNotificationPath(file.path)) {
            named.push_back(file.path);
            continue;
        }
        std::string problem = FileProblem(file.path, ROLE_DEFINITIONS);
        if (!problem.empty()) {
            Add(file.path, 0, SEVERITY_ERROR, problem);
            continue;
        }
        NoteFile(file.path);
        // The file already has its place in the output order, and the loop goes on so that a later
        // file that cannot be read is still reported.
        if (count >= MAX_MIB_ITEMS) continue;  // reported once, below
        if (!file.formatGiven) {
            // Each file continues where the last one stopped: after 10 records the next goes to
            // slot 10, with MAX_MIB_ITEMS - 10 slots left. The hook for file events sets format_
            // and definitionFiles_ on this path; with a given format the lines below do it.
            count += ReadListedFile(file.path, table_.data() + count, MAX_MIB_ITEMS - count, false, count);
            continue;
        }
        FILE *stream = OpenDefinitionFile(file.path);
        if (stream == nullptr) {
            Add(file.path, 0, SEVERITY_ERROR, Format("cannot open: %s", strerror(errno)));
            continue;
        }
        format_ = file.format;
        definitionFiles_.push_back(file.path);
        count += ReadDefinitionFile(stream, file.format, table_.data() + count, MAX_MIB_ITEMS - count, file.path,
                                    count);
        fclose(stream);
    }
    g_readerEvents = nullptr;
    if (count >= MAX_MIB_ITEMS) {
        const RecordOrigin &last = origins_[static_cast<size_t>(count - 1)];
        Add(last.path.c_str(), last.line, SEVERITY_ERROR,
            Format("the table is full with %d objects: no definition after this one is read", count));
    }
    table_.resize(static_cast<size_t>(count));
    origins_.resize(static_cast<size_t>(count));
    nameFields_.resize(static_cast<size_t>(count));
    CheckDuplicates();
    CheckNotificationFiles(named);
    return count;
}

void Linter::NoteFile(const char *path) {
    std::string name = path ? path : "(stream)";
    if (std::find(files_.begin(), files_.end(), name) == files_.end()) files_.push_back(name);
}

// Noting the path first ensures that every finding's file is in files_, where SortedDiagnostics
// looks up its rank.
void Linter::Add(const char *path, int line, Severity severity, const std::string &text) {
    NoteFile(path);
    diagnostics_.push_back({path ? path : "(stream)", line, severity, text});
}

std::vector<Diagnostic> Linter::SortedDiagnostics() const {
    std::vector<Diagnostic> sorted = diagnostics_;
    auto rank = [this](const Diagnostic &d) {
        return std::find(files_.begin(), files_.end(), d.path) - files_.begin();
    };
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Diagnostic &a, const Diagnostic &b) {
        return rank(a) != rank(b) ? rank(a) < rank(b) : a.line < b.line;
    });
    return sorted;
}

int Linter::errors() const {
    return static_cast<int>(std::count_if(diagnostics_.begin(), diagnostics_.end(),
                                          [](const Diagnostic &d) { return d.severity == SEVERITY_ERROR; }));
}

// Every finding that is not an error counts as a warning.
int Linter::warnings() const { return static_cast<int>(diagnostics_.size()) - errors(); }

// Sorts indices and leaves table_ as it is, so the slots still match origins_ and nameFields_.
std::vector<int> Linter::SortedOrder() const {
    std::vector<int> order(table_.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        return CompareVariables(&table_[static_cast<size_t>(a)], &table_[static_cast<size_t>(b)]) < 0;
    });
    return order;
}

void Linter::CheckDuplicates() {
    std::vector<int> order = SortedOrder();
    // The sort keeps reading order among equals: the first of a run was read
    // first, every later one is its duplicate.
    size_t run = 0;
    // If slots 4 and 7 compare equal and 9 differs, 7 is reported against 4, then the run starts
    // anew at 9. A table of none or one never enters the loop.
    for (size_t i = 1; i < order.size(); i++) {
        const struct variable7 &a = table_[static_cast<size_t>(order[run])];
        const struct variable7 &b = table_[static_cast<size_t>(order[i])];
        if (CompareVariables(&a, &b) != 0) {
            run = i;
            continue;
        }
        const RecordOrigin &where = origins_[static_cast<size_t>(order[run])];
        std::string text = Format("duplicate OID %s: already defined at %s:%d", NameText(&b).c_str(),
                                  where.path.c_str(), where.line);
        // Exact copies never get here: the readers skip them (OnOidRepeated).
        // These differ in trailing zeros; snmpd takes both, but the module's
        // sort puts them in no fixed order.
        text += Format(" as %s (trailing zeros compare equal); both are registered, in no fixed order",
                       NameText(&a).c_str());
        // The finding stands at the later definition and names the first one of the run in its
        // text.
        const RecordOrigin &here = origins_[static_cast<size_t>(order[i])];
        Add(here.path.c_str(), here.line, SEVERITY_ERROR, text);
    }
}

