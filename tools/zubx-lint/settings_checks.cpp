// zubx-lint --settings. The lines come from the settings library's own line
// loop through its observer (zubconf_read_lines), so they are split into
// keys and values exactly as the lookups split them; the first line naming a
// key decides, and whether its value is usable is asked of the library's own
// lookups, run on the same file.
#include "tools/zubx-lint/settings_checks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/cold_start.h"
#include "link/settings.h"
#include "link/submib_owners.h"
#include "link/wait_setting.h"
#include "tools/zubx-lint/file_problem.h"
#include "zubconf/zubconf.h"

namespace {

// The library's line buffer: a longer line is judged by its start alone and
// gives its key no value.
constexpr int SETTINGS_LINE_MAX = ZUBCONF_LINE_SIZE - 2;  // characters before the newline
// An unknown key this close to a known one (edits, case ignored) is taken
// for a misspelling of it.
constexpr size_t NEAR_KEY_DISTANCE = 3;
constexpr unsigned long long UID_MAX_VALID = 4294967294ULL;  // (uid_t)-1 names no user
constexpr int HIGHEST_PORT = 65535;

// The first line that names a key; line 0 when none does.
struct KeyLine {
    int line = 0;
    bool whole = true;               // it fitted the library's line buffer
    std::vector<std::string> words;  // after the key, up to a "#"
    std::string value;               // the same, as the library hands it over
};

struct KnownKey {
    const char *name;
    std::string fallback;  // what the module is left with when the key gives no value
};

struct SettingsFile {
    std::string path;
    KeyLine base;
    KeyLine netif;
    KeyLine peers;
    KeyLine wait;
    std::vector<std::pair<int, std::string>> unknown;  // line, key
    std::vector<Diagnostic> *out;

    void Add(int line, Severity severity, const std::string &text) {
        out->push_back({path, line, severity, text});
    }
};

std::string DefaultBase() { return std::to_string(LINK_DEFAULT_BASE_PORT); }

std::string DefaultInterface() {
    return Format("%d.%d.%d.%d", DEFAULT_SOCKET_IF[0], DEFAULT_SOCKET_IF[1], DEFAULT_SOCKET_IF[2],
                  DEFAULT_SOCKET_IF[3]);
}

const KnownKey KNOWN_KEYS[] = {
    {SETTING_SOCKET_BASE, "keeps its default " + DefaultBase()},
    {SETTING_SOCKET_IF, "keeps its default " + DefaultInterface()},
    {SETTING_PEER_USERS, "stays not set"},
    {SETTING_WAIT_MS, "keeps its default " + std::to_string(LINK_WAIT_MS)},
};

KeyLine *LineOf(SettingsFile *file, const std::string &key) {
    if (key == SETTING_SOCKET_BASE) return &file->base;
    if (key == SETTING_SOCKET_IF) return &file->netif;
    if (key == SETTING_PEER_USERS) return &file->peers;
    if (key == SETTING_WAIT_MS) return &file->wait;
    return nullptr;
}

// One line as the library reads it, kept when it names a key.
int OnSettingsLine(void *context, int number, const char *name, const char *value, int whole) {
    auto *file = static_cast<SettingsFile *>(context);
    if (name == nullptr) return 0;
    KeyLine *known = LineOf(file, name);
    if (known == nullptr) {
        file->unknown.push_back({number, name});
        return 0;
    }
    if (known->line != 0) {
        file->Add(number, SEVERITY_WARNING,
                  Format("%s is set again: line %d decides, this line is not read", name, known->line));
        return 0;
    }
    known->line = number;
    known->whole = whole != 0;
    known->value = value;
    std::string words = value;
    char *save = nullptr;
    for (char *word = strtok_r(words.data(), " \t\r\n", &save); word != nullptr;
         word = strtok_r(nullptr, " \t\r\n", &save))
        known->words.push_back(word);
    return 0;
}

void ReadSettingsLines(SettingsFile *file) { zubconf_read_lines(file->path.c_str(), OnSettingsLine, file); }

// The library's lookups, pointed at the file; its own report of an unusable
// value goes to standard error, which is silenced meanwhile, as the findings
// say it with the consequence.
class LibraryOnFile {
public:
    explicit LibraryOnFile(const std::string &path) {
        const char *before = getenv(ZUBCONF_PATH_ENV);
        hadBefore_ = before != nullptr;
        if (hadBefore_) before_ = before;
        setenv(ZUBCONF_PATH_ENV, path.c_str(), 1);
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    ~LibraryOnFile() {
        fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
        if (hadBefore_)
            setenv(ZUBCONF_PATH_ENV, before_.c_str(), 1);
        else
            unsetenv(ZUBCONF_PATH_ENV);
    }
    LibraryOnFile(const LibraryOnFile &) = delete;
    LibraryOnFile &operator=(const LibraryOnFile &) = delete;

private:
    bool hadBefore_ = false;
    std::string before_;
    int saved_ = -1;
};

// A deciding line the library takes no value from: too long, or (for a key
// of one value) not exactly one word. Says so and returns false.
bool LineGivesValue(SettingsFile *file, const KeyLine &key, const char *name, const std::string &fallback,
                    bool oneWord) {
    if (!key.whole) {
        file->Add(
            key.line, SEVERITY_ERROR,
            Format("line longer than %d characters: the settings library takes no value from it, so %s %s",
                   SETTINGS_LINE_MAX, name, fallback.c_str()));
        return false;
    }
    if (oneWord && key.words.size() != 1) {
        file->Add(key.line, SEVERITY_ERROR,
                  Format("%s needs exactly one value: it %s", name, fallback.c_str()));
        return false;
    }
    return true;
}

std::string CheckBase(SettingsFile *file) {
    const char *name = SETTING_SOCKET_BASE;
    std::string unused = std::string(name) + " " + DefaultBase() + " (default)";
    std::string fallback = "keeps its default " + DefaultBase();
    const KeyLine &key = file->base;
    if (key.line == 0 || !LineGivesValue(file, key, name, fallback, true)) return unused;
    uint16_t port = 0;
    int found;
    {
        LibraryOnFile library(file->path);
        found = zubconf_get_ushort(name, &port);
    }
    const char *value = key.words[0].c_str();
    if (found == 0) {
        file->Add(key.line, SEVERITY_ERROR,
                  Format("%s: '%s' is not a port number from 1 to %d: the default %s is used", name, value,
                         HIGHEST_PORT, DefaultBase().c_str()));
        return unused;
    }
    // The subagents listen on base+1 to base+18: all must be ports.
    if (port + LINK_SUBAGENT_PORTS > HIGHEST_PORT) {
        file->Add(key.line, SEVERITY_ERROR,
                  Format("%s: %u leaves no room for the subagent ports: base+%d is %u, above %d; the module "
                         "refuses it and uses the default %s",
                         name, port, LINK_SUBAGENT_PORTS, port + LINK_SUBAGENT_PORTS, HIGHEST_PORT,
                         DefaultBase().c_str()));
        return unused;
    }
    return std::string(name) + " " + std::to_string(port);
}

std::string AddressText(uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN];
    in_addr address{networkOrder};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string CheckInterface(SettingsFile *file) {
    const char *name = SETTING_SOCKET_IF;
    std::string unused = std::string(name) + " " + DefaultInterface() + " (default)";
    std::string fallback = "keeps its default " + DefaultInterface();
    const KeyLine &key = file->netif;
    if (key.line == 0 || !LineGivesValue(file, key, name, fallback, true)) return unused;
    zubconf_netif work;
    memset(work.reserved, 0, sizeof work.reserved);
    memcpy(work.address, DEFAULT_SOCKET_IF, sizeof work.address);
    uint32_t address = 0;
    int found;
    {
        LibraryOnFile library(file->path);
        found = zubconf_get_netif(name, &work, &address);
    }
    const std::string &value = key.words[0];
    if (found == 0) {
        // An interface name is looked up among this host's interfaces now.
        file->Add(key.line, SEVERITY_ERROR,
                  Format("%s: '%s' is neither an IPv4 address nor an interface with one on this host: the "
                         "default %s is used",
                         name, value.c_str(), DefaultInterface().c_str()));
        return unused;
    }
    std::string text = AddressText(address);
    uint32_t host = ntohl(address);
    const char *kind = host == INADDR_BROADCAST ? "the broadcast address"
                       : IN_MULTICAST(host)     ? "a multicast address"
                                                : nullptr;
    if (kind != nullptr) {
        std::string what = text == value ? text : Format("'%s' gives %s, which", value.c_str(), text.c_str());
        file->Add(key.line, SEVERITY_ERROR,
                  Format("%s: %s is %s: the module refuses it and uses the default %s", name, what.c_str(),
                         kind, DefaultInterface().c_str()));
        return unused;
    }
    return std::string(name) + " " + (text == value ? text : value + " (" + text + ")");
}

// The module's own scan of the value, each item with its verdict.
struct PeerItemSeen {
    std::string text;
    PeerItemVerdict verdict;
    std::string why;
    std::string user;
};

void NotePeerItem(void *context, const PeerItemResult *item) {
    auto *items = static_cast<std::vector<PeerItemSeen> *>(context);
    PeerUserItem parsed;
    char why[PEER_ITEM_WHY_SIZE];
    std::string user = ParsePeerUserItem(item->text, &parsed, why, sizeof why) ? parsed.user : item->text;
    items->push_back({item->text, item->verdict, item->why, user});
}

std::string CheckPeerUsers(SettingsFile *file) {
    const char *name = SETTING_PEER_USERS;
    const KeyLine &key = file->peers;
    std::string unused = std::string(name) + " not set";
    if (key.line == 0 || !LineGivesValue(file, key, name, "stays not set", false)) return unused;
    // Judged by the module's own scan, so the lint and the module cannot
    // disagree about an item.
    std::vector<PeerItemSeen> items;
    ScanPeerUsers(key.value.c_str(), NotePeerItem, &items);
    if (items.empty()) {
        file->Add(key.line, SEVERITY_ERROR,
                  Format("%s has no value: give user names or uids, each with an optional subMIB list "
                         "(USER:N-M:N), separated by commas or blanks, or 'any'",
                         name));
        return unused;
    }
    bool any = false;
    for (const PeerItemSeen &item : items) {
        switch (item.verdict) {
        case PEER_ITEM_ANY:
            any = true;
            break;
        case PEER_ITEM_MALFORMED:
            file->Add(key.line, SEVERITY_ERROR,
                      Format("%s: '%s' is malformed: %s; the module ignores this item", name, item.text.c_str(),
                             item.why.c_str()));
            break;
        case PEER_ITEM_NO_UID:
            file->Add(key.line, SEVERITY_ERROR,
                      Format("%s: uid %s is beyond the highest uid %llu", name, item.user.c_str(), UID_MAX_VALID));
            break;
        case PEER_ITEM_NO_USER:
            // The user database of this host, which may not be snmpd's.
            file->Add(key.line, SEVERITY_WARNING,
                      Format("%s: user '%s' is not known on this host", name, item.user.c_str()));
            break;
        case PEER_ITEM_USER:
            break;
        }
    }
    if (any && items.size() > 1)
        file->Add(key.line, SEVERITY_WARNING,
                  Format("%s: 'any' admits every user, so the other entries add nothing", name));
    std::string list;
    for (const PeerItemSeen &item : items) list += (list.empty() ? "" : ",") + item.text;
    return std::string(name) + " " + list;
}

// Judged by the module's own parser of the value.
std::string CheckWait(SettingsFile *file) {
    const char *name = SETTING_WAIT_MS;
    const std::string byDefault = std::to_string(LINK_WAIT_MS);
    std::string unused = std::string(name) + " " + byDefault + " (default)";
    std::string fallback = "keeps its default " + byDefault;
    const KeyLine &key = file->wait;
    if (key.line == 0 || !LineGivesValue(file, key, name, fallback, true)) return unused;
    int ms = 0;
    if (!ParseWaitMs(key.words[0].c_str(), &ms)) {
        file->Add(key.line, SEVERITY_ERROR,
                  Format("%s: '%s' is not a number of milliseconds from %d to %d: the default %s is used", name,
                         key.words[0].c_str(), LINK_WAIT_MS_MIN, LINK_WAIT_MS_MAX, byDefault.c_str()));
        return unused;
    }
    return std::string(name) + " " + std::to_string(ms);
}

void CheckUnknownKeys(SettingsFile *file) {
    for (const auto &[line, key] : file->unknown) {
        const KnownKey *nearest = nullptr;
        size_t best = NEAR_KEY_DISTANCE + 1;
        for (const KnownKey &known : KNOWN_KEYS) {
            size_t distance = EditDistanceIgnoringCase(key, known.name);
            if (distance < best) {
                best = distance;
                nearest = &known;
            }
        }
        if (nearest == nullptr) {
            file->Add(line, SEVERITY_WARNING,
                      Format("unknown key '%s': the module reads only %s, %s, %s and %s", key.c_str(),
                             SETTING_SOCKET_BASE, SETTING_SOCKET_IF, SETTING_PEER_USERS, SETTING_WAIT_MS));
            continue;
        }
        std::string text = Format("unknown key '%s': did you mean '%s'?", key.c_str(), nearest->name);
        if (best == 0) text += " (keys are case-sensitive)";
        // Misspelt and not set elsewhere: the setting meant here is lost.
        bool lost = LineOf(file, nearest->name)->line == 0;
        if (lost) text += Format("; %s %s", nearest->name, nearest->fallback.c_str());
        file->Add(line, lost ? SEVERITY_ERROR : SEVERITY_WARNING, text);
    }
}

}  // namespace

std::string CheckSettings(const char *given, const FileTrust &trust, std::vector<Diagnostic> *out) {
    const char *environment = getenv(ZUBCONF_PATH_ENV);
    // As the library decides: an empty ZUBCONF_FILE counts as none.
    bool fromEnvironment = given == nullptr && environment != nullptr && environment[0] != '\0';
    SettingsFile file;
    file.path = given != nullptr ? given : fromEnvironment ? environment : ZUBCONF_DEFAULT_PATH;
    file.out = out;
    size_t first = out->size();

    std::string head = "zubx-lint: settings " + file.path + ": ";
    std::string problem = FileProblem(file.path.c_str(), ROLE_SETTINGS);
    if (!problem.empty()) {
        if (given == nullptr && !fromEnvironment && access(file.path.c_str(), F_OK) != 0) {
            // No settings file where the library looks: every default holds.
            head = "zubx-lint: no settings file " + file.path + ": ";
        } else {
            if (fromEnvironment)
                problem += "; " ZUBCONF_PATH_ENV " names it, so every setting is its default";
            file.Add(0, SEVERITY_ERROR, problem);
        }
        return head + CheckBase(&file) + ", " + CheckInterface(&file) + ", " + CheckPeerUsers(&file) + ", " +
               CheckWait(&file);
    }
    char why[PATH_TRUST_WHY_SIZE];
    if (JudgePathTrust(file.path.c_str(), trust, why, sizeof why, nullptr) == PATH_REFUSED) {
        file.Add(0, SEVERITY_ERROR,
                 std::string("not read: ") + why + "; the module refuses it likewise, so every setting is its "
                                                   "default");
        return head + CheckBase(&file) + ", " + CheckInterface(&file) + ", " + CheckPeerUsers(&file);
    }
    ReadSettingsLines(&file);
    std::string summary =
        head + CheckBase(&file) + ", " + CheckInterface(&file) + ", " + CheckPeerUsers(&file) + ", " + CheckWait(&file);
    CheckUnknownKeys(&file);
    std::stable_sort(out->begin() + static_cast<std::ptrdiff_t>(first), out->end(),
                     [](const Diagnostic &a, const Diagnostic &b) { return a.line < b.line; });
    return summary;
}
