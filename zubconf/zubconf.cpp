// zubconf: settings from a plain text file of "key value" lines. The file is
// read afresh at every call, so a caller that caches decides how often it is
// consulted. An unusable value counts as none and is reported once per key.
#include "zubconf.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int LINE_SIZE = ZUBCONF_LINE_SIZE;  // longest line, line end and zero included
constexpr int REPORTED_KEYS_MAX = 16;         // keys remembered as already reported
constexpr int KEY_SIZE = 64;                  // longest remembered key, zero included

// Which keys have had their unusable value reported; process-wide, since the
// callers ask again and again (the module asks for every datagram while the
// address is not known) and one line on standard error is enough.
struct ReportedKeys {
    int count;
    char keys[REPORTED_KEYS_MAX][KEY_SIZE];
};
ReportedKeys g_reported;

const char *SettingsPath() {
    const char *path = getenv(ZUBCONF_PATH_ENV);
    return path != nullptr && path[0] != '\0' ? path : ZUBCONF_DEFAULT_PATH;
}

// "zubconf: FILE:LINE: KEY: "VALUE" REASON", the value left out when null.
void ReportOnce(const char *key, const char *path, int line, const char *value, const char *reason) {
    for (int i = 0; i < g_reported.count; i++)
        if (strcmp(g_reported.keys[i], key) == 0) return;
    if (g_reported.count < REPORTED_KEYS_MAX && strlen(key) < KEY_SIZE)
        strcpy(g_reported.keys[g_reported.count++], key);
    if (value != nullptr)
        fprintf(stderr, "zubconf: %s:%d: %s: \"%s\" %s\n", path, line, key, value, reason);
    else
        fprintf(stderr, "zubconf: %s:%d: %s: %s\n", path, line, key, reason);
}

constexpr const char BLANKS[] = " \t\r\n";

// The one line loop: every lookup and every observer reads the file
// through it, so they all see the same lines, keys and values.
int ReadLines(const char *path, zubconf_line_observer observer, void *context) {
    FILE *file = fopen(path, "re");
    if (file == nullptr) return 0;
    char line[LINE_SIZE];
    int number = 0;
    bool stop = false;
    while (!stop && fgets(line, sizeof line, file) != nullptr) {
        number++;
        bool whole = strchr(line, '\n') != nullptr || feof(file);
        if (!whole) {
            // Skip the rest of an overlong line; it is judged by its start.
            int c;
            while ((c = fgetc(file)) != EOF && c != '\n') {
            }
        }
        char *comment = strchr(line, '#');
        if (comment != nullptr) *comment = '\0';
        char *save = nullptr;
        const char *name = strtok_r(line, BLANKS, &save);
        // strtok_r left `save` just behind the key's terminating blank.
        char *rest = name != nullptr && save != nullptr ? save : line + strlen(line);
        rest += strspn(rest, BLANKS);
        size_t len = strlen(rest);
        while (len > 0 && strchr(BLANKS, rest[len - 1]) != nullptr) rest[--len] = '\0';
        stop = observer(context, number, name, rest, whole ? 1 : 0) != 0;
    }
    fclose(file);
    return 1;
}

// How FindValue takes the value of the line naming the key.
enum class ValueForm {
    WORD,  // exactly one word
    REST,  // the rest of the line, blanks at both ends taken off
};

// A lookup of one key: the first line naming it decides.
struct Search {
    const char *key;
    ValueForm form;
    char *value;  // LINE_SIZE bytes
    const char *path;
    int found;  // the deciding line, once its value is taken
};

int OnSearchLine(void *context, int number, const char *name, const char *rest, int whole) {
    auto *search = static_cast<Search *>(context);
    if (name == nullptr || strcmp(name, search->key) != 0) return 0;
    if (whole == 0) {
        ReportOnce(search->key, search->path, number, nullptr, "line too long");
        return 1;
    }
    if (search->form == ValueForm::REST) {
        if (rest[0] == '\0') {
            ReportOnce(search->key, search->path, number, nullptr, "needs a value");
            return 1;
        }
        strcpy(search->value, rest);
        search->found = number;
        return 1;
    }
    // The value has no blank at either end: a blank inside means a second word.
    size_t len = strcspn(rest, BLANKS);
    if (len == 0 || rest[len] != '\0') {
        ReportOnce(search->key, search->path, number, nullptr, "needs exactly one value");
        return 1;
    }
    memcpy(search->value, rest, len + 1);
    search->found = number;
    return 1;
}

// Finds the first line naming `key` and copies its value (at most
// LINE_SIZE - 1 bytes) into `value`. Returns its line number, or 0 when the
// key is absent or the file does not open; a line that names the key but has
// no value of the form asked for is reported and gives 0 as well.
int FindValue(const char *key, ValueForm form, char *value, const char **path) {
    *path = SettingsPath();
    Search search = {key, form, value, *path, 0};
    ReadLines(*path, OnSearchLine, &search);
    return search.found;
}

// Decimal 1..65535, digits only.
bool ParsePort(const char *text, uint16_t *port) {
    if (text[0] == '\0' || strlen(text) > 5) return false;
    unsigned long n = 0;
    for (const char *c = text; *c != '\0'; c++) {
        if (*c < '0' || *c > '9') return false;
        n = n * 10 + static_cast<unsigned long>(*c - '0');
    }
    if (n < 1 || n > 65535) return false;
    *port = static_cast<uint16_t>(n);
    return true;
}

// The first IPv4 address of the interface called `name`.
bool InterfaceAddress(const char *name, uint32_t *address) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs *entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (strcmp(entry->ifa_name, name) != 0) continue;
        *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr;
        found = true;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

int zubconf_get_ushort(const char *key, uint16_t *where) {
    if (key == nullptr || where == nullptr) return 0;
    char value[LINE_SIZE];
    const char *path = nullptr;
    int line = FindValue(key, ValueForm::WORD, value, &path);
    if (line == 0) return 0;
    uint16_t port = 0;
    if (!ParsePort(value, &port)) {
        ReportOnce(key, path, line, value, "is not a port number from 1 to 65535");
        return 0;
    }
    *where = port;
    return 1;
}

// The work record is the caller's; nothing here needs it, so it is left alone.
int zubconf_get_netif(const char *key, struct zubconf_netif *, uint32_t *where) {
    if (key == nullptr || where == nullptr) return 0;
    char value[LINE_SIZE];
    const char *path = nullptr;
    int line = FindValue(key, ValueForm::WORD, value, &path);
    if (line == 0) return 0;
    in_addr address;
    if (inet_pton(AF_INET, value, &address) == 1) {
        *where = address.s_addr;
        return 1;
    }
    uint32_t found = 0;
    if (!InterfaceAddress(value, &found)) {
        ReportOnce(key, path, line, value, "is neither an IPv4 address nor an interface with one");
        return 0;
    }
    *where = found;
    return 1;
}

int zubconf_get_string(const char *key, char *buf, size_t size) {
    if (key == nullptr || buf == nullptr || size == 0) return 0;
    char value[LINE_SIZE];
    const char *path = nullptr;
    int line = FindValue(key, ValueForm::REST, value, &path);
    if (line == 0) return 0;
    size_t len = strlen(value);
    if (len >= size) {
        char reason[64];
        snprintf(reason, sizeof reason, "is longer than %zu characters", size - 1);
        ReportOnce(key, path, line, value, reason);
        return 0;
    }
    memcpy(buf, value, len + 1);
    return 1;
}

int zubconf_read_lines(const char *path, zubconf_line_observer observer, void *context) {
    if (observer == nullptr) return 0;
    return ReadLines(path != nullptr ? path : SettingsPath(), observer, context);
}
