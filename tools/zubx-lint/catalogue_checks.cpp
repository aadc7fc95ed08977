// zubx-lint's findings about the files of the catalogue walk as wholes: the
// files a catalogue lists, those named on the command line, and the bounds
// of a load.
#include "tools/zubx-lint/lint_checks.h"

// Net-SNMP needs its config header first.
// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
// clang-format on
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tools/zubx-lint/file_problem.h"

// Read without a finding otherwise: the module registers nothing from it.
void Linter::NoteEmptyListedFile(const char *path) {
    struct stat st;
    // A path that stat cannot reach, or that is no regular file, gives nothing here, since this
    // check is about size alone.
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        Add(catalogue_, catalogueLine_, SEVERITY_WARNING,
            Format("listed file %s is empty: it defines no object", Quoted(path).c_str()));
}

// Turns the walk's file events into findings and keeps the state the line hooks depend on: format_
// for the file about to be read, catalogue_ and catalogueLine_ for where a listed path stands.
// Whether catalogue_ is set decides if a finding is placed at a catalogue line or at the file
// itself.
void Linter::OnFileEvent(void *self, const char *path, ReaderFileEvent event) {
    auto *lint = static_cast<Linter *>(self);
    std::string text = path;
    auto ends_with = [&](const char *tail) {
        return text.size() >= strlen(tail) &&
               text.compare(text.size() - strlen(tail), strlen(tail), tail) == 0;
    };
    // A file refused for who can have written it is said once, there.
    if (event == FILE_LISTED_NOT_OPENED && !text.empty() && lint->refusedPath_ == text) return;
    const char *catalogue = lint->catalogue_;
    int line = lint->catalogueLine_;
    // catalogue_ stays null until a catalogue opens, so a listed-file event before that comes from
    // RunFiles or a walk without a catalogue. The two opening events are let through because they
    // set up the walk's own state.
    if (catalogue == nullptr && event != FILE_PRIMARY_OPENED && event != FILE_CATALOGUE_OPENED) {
        // A file named on the command line: the findings are about the file.
        switch (event) {
            case FILE_LISTED_NOT_OPENED:
                lint->Add(path, 0, SEVERITY_ERROR, Format("cannot open: %s", strerror(errno)));
                break;
            case FILE_LISTED_CONF:
                // Set before the file's lines arrive: OnUnknownType and OnAccessWord choose their
                // word lists by format_, and OnRecordStored keeps a name field for mibdef only.
                lint->format_ = FORMAT_CONF;
                lint->definitionFiles_.push_back(path);
                if (ends_with(".mibdef"))
                    lint->Add(path, 0, SEVERITY_WARNING,
                              "read in the conf format: its path contains \".conf\" although it ends in "
                              ".mibdef (--format chooses)");
                break;
            case FILE_LISTED_MIBDEF:
                lint->format_ = FORMAT_MIBDEF;
                lint->definitionFiles_.push_back(path);
                break;
            case FILE_LISTED_NO_FORMAT:
                lint->Add(path, 0, SEVERITY_ERROR,
                          "not read: its path contains neither \".conf\" nor \".mibdef\", so the format is "
                          "not known (--format chooses)");
                break;
            // The remaining events need a catalogue line to point at, so they give no finding
            // here.
            default:
                break;
        }
        return;
    }
    switch (event) {
        case FILE_PRIMARY_OPENED:
            lint->primaryOpened_ = true;
            lint->format_ = FORMAT_MIBDEF;
            // Noted even when nothing is wrong with it, so that the file takes its place in the
            // output order at the moment it is opened.
            lint->NoteFile(path);
            lint->definitionFiles_.push_back(path);
            break;
        case FILE_CATALOGUE_OPENED:
            // The pointer itself is kept, not a copy of the text, because IsCatalogue tells
            // catalogue lines from definition lines by comparing pointers. The string must stay
            // alive while the walk runs.
            lint->catalogue_ = path;
            lint->NoteFile(path);
            break;
        case FILE_LISTED_NOT_OPENED: {
            // Saved first: the stat and fopen calls below may overwrite errno before the message
            // is built.
            int error = errno;
            if (text.empty()) {
                lint->Add(catalogue, line, SEVERITY_ERROR, "empty line names no file");
                break;
            }
            // A directory or a FIFO opens but is refused as no regular file,
            // which leaves errno saying nothing ("Success").
            struct stat st;
            // When stat itself fails, the saved error tells the story further down.
            if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
                lint->Add(catalogue, line, SEVERITY_ERROR,
                          Format("listed file %s %s", Quoted(text).c_str(),
                                 FileProblem(path, ROLE_DEFINITIONS).c_str()));
                break;
            }
            std::string message =
                Format("listed file %s does not open: %s", Quoted(text).c_str(), strerror(error));
            // text is not empty here, as that case has left the switch already, so its first
            // character can be read.
            if (text[0] == '#') message += " (a number sign starts no comment here)";
            size_t kept = text.find_last_not_of(" \t\r");
            // For "a.conf " the last kept character is at 5 and the size is 7, so "a.conf" is
            // tried. A path of blanks only finds no kept character and gets no second try.
            if (kept != std::string::npos && kept + 1 < text.size()) {
                // Opened only to learn whether the trimmed path would work, then closed unread.
                // The finding stays an error either way, with the hint added to it.
                FILE *trimmed = fopen(text.substr(0, kept + 1).c_str(), "r");
                if (trimmed) {
                    fclose(trimmed);
                    message += " (without its trailing blanks it would)";
                }
            }
            lint->Add(catalogue, line, SEVERITY_ERROR, message);
            break;
        }
        case FILE_LISTED_LEGACY:
            lint->Add(catalogue, line, SEVERITY_WARNING,
                      Format("legacy file %s is not read: the primary definition file exists",
                             Quoted(text).c_str()));
            break;
        case FILE_LISTED_CONF:
            lint->format_ = FORMAT_CONF;
            lint->definitionFiles_.push_back(path);
            // An empty file still joins definitionFiles_ and only gains a warning, unlike in
            // RunFiles, where FileProblem makes it an error and the file is passed over.
            lint->NoteEmptyListedFile(path);
            if (ends_with(".mibdef"))
                lint->Add(
                    catalogue, line, SEVERITY_WARNING,
                    Format("%s is read in the conf format: its path contains \".conf\" although it ends in "
                           ".mibdef",
                           Quoted(text).c_str()));
            break;
        case FILE_LISTED_MIBDEF:
            lint->format_ = FORMAT_MIBDEF;
            lint->definitionFiles_.push_back(path);
            lint->NoteEmptyListedFile(path);
            break;
        case FILE_LISTED_NO_FORMAT:
            // A warning here but an error for a file named on the command line. The hint about
            // notifications is added only when the path has that form.
            lint->Add(catalogue, line, SEVERITY_WARNING,
                      Format("%s is not read: its path contains neither \".conf\" nor \".mibdef\"%s",
                             Quoted(text).c_str(),
                             IsNotificationPath(text)
                                 ? " (a notifications file is found beside its definition file, not listed)"
                                 : ""));
            break;
    }
}

// The path is remembered so that a FILE_LISTED_NOT_OPENED event for the same path adds no second
// finding. Only the last refused path is kept, so that event has to come before another refusal.
void Linter::OnFileRefused(void *self, const char *path, const char *why) {
    auto *lint = static_cast<Linter *>(self);
    lint->refusedPath_ = path;
    lint->Add(path, 0, SEVERITY_ERROR, std::string("not read: ") + why + "; the module refuses it likewise");
}

// Both limits are reported at the place where reading stopped. wholeLoad chooses between the sum
// over the definition files and the size of one file.
void Linter::OnReadBound(void *self, const ReaderPlace *place, bool wholeLoad) {
    auto *lint = static_cast<Linter *>(self);
    lint->Add(place->path, place->line, SEVERITY_ERROR,
              wholeLoad
                  ? Format("the definition files pass %ld bytes in all, the limit of one load: snmpd reads "
                           "nothing from here on",
                           DEFINITION_LOAD_MAX_BYTES)
                  : Format("the file passes %ld bytes, the limit for one definition file: snmpd reads "
                           "nothing from here on",
                           DEFINITION_FILE_MAX_BYTES));
}

void Linter::OnCapacityReached(void *self, int count, bool noticeLogged) {
    auto *lint = static_cast<Linter *>(self);
    // Slots are filled from 0, so with count records the last one is in slot count - 1. Its origin
    // was written by OnRecordStored, which is why the finding can name the line after which
    // nothing is read. count must be at least 1.
    const RecordOrigin &last = lint->origins_[static_cast<size_t>(count - 1)];
    lint->Add(last.path.c_str(), last.line, SEVERITY_ERROR,
              Format("the table is full with %d objects: no definition after this one is read%s", count,
                     noticeLogged ? " (snmpd logs the capacity notice)"
                                  : " (without a catalogue file snmpd logs nothing)"));
}
