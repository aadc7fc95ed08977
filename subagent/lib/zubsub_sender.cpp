// The sender check of REQUEST and COLD_START, and its rate-limited lines.
#include "subagent/lib/zubsub_sender.h"

#include <arpa/inet.h>
#include <pwd.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace zubsub {

namespace {
constexpr int64_t REFUSAL_LINE_INTERVAL_MS = 1000;
constexpr size_t PASSWD_BUFFER_SIZE = 4096;

// Monotonic time, so setting the system clock neither stretches nor cuts short the interval
// between refusal lines.
int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool IsLoopback(uint32_t address) { return (ntohl(address) >> 24) == 127; }

bool ResolveUser(const std::string &name, uid_t *uid) {
    passwd entry, *found = nullptr;
    char buffer[PASSWD_BUFFER_SIZE];
    // getpwnam_r also returns 0 when no entry matches, leaving `found` null, so both are checked.
    // A failed lookup falls through to the numeric form; an all-digit user name that has an entry
    // wins over the uid of that number.
    if (getpwnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) == 0 && found) {
        *uid = found->pw_uid;
        return true;
    }
    // A uid without a passwd entry (a container's, say) is named by its number.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 10) return false;
    unsigned long n = strtoul(name.c_str(), nullptr, 10);
    // The highest uid_t value, (uid_t)-1, means "no uid" to system calls, so it and anything above
    // are refused before the cast could wrap them to some other uid. With a 32-bit uid_t,
    // 4294967294 is the last number taken.
    if (n >= static_cast<unsigned long>(static_cast<uid_t>(-1))) return false;
    *uid = static_cast<uid_t>(n);
    return true;
}
}  // namespace

ModuleUsers ResolveModuleUsers(const std::vector<std::string> &names, const LogFn &log) {
    ModuleUsers users;
    for (const std::string &name : names) {
        uid_t uid;
        if (!ResolveUser(name, &uid)) {
            log("module user " + name + " unknown; skipped");
            continue;
        }
        // Checked after the name resolves, so unknown names use up no place in the fixed array. A
        // repeated name does take a second one.
        if (users.count == MODULE_USERS_MAX) {
            log("module user " + name + ": at most " + std::to_string(MODULE_USERS_MAX) + " users; skipped");
            continue;
        }
        users.uids[users.count++] = uid;
    }
    return users;
}

bool AtModulePort(const SenderRules &rules, const sockaddr_in &from) {
    const uint32_t address = from.sin_addr.s_addr;
    // On the wildcard address the module's datagrams come from loopback.
    const bool module_address =
        rules.module_address != 0 ? address == rules.module_address : IsLoopback(address);
    return module_address && ntohs(from.sin_port) == rules.module_port;
}

// Writes `owner` only when the lookup found a socket, that is for MODULE and WRONG_USER; the
// caller sets a value beforehand for the other verdicts. An empty user list makes every found
// owner WRONG_USER.
SenderVerdict CheckSender(const SenderRules &rules, const sockaddr_in &from, uid_t *owner) {
    const uint32_t address = from.sin_addr.s_addr;
    if (!AtModulePort(rules, from)) return SenderVerdict::NOT_MODULE_PORT;
    LinkSocketOwner found;
    // The socket that would receive our answer: bound at the sender's port.
    const uint32_t local = rules.local_address != 0 ? rules.local_address : address;
    switch (LinkSocketOwnerOf(address, rules.module_port, local, rules.local_port, &found)) {
        case LINK_OWNER_NONE:
            return SenderVerdict::NO_SOCKET;
        case LINK_OWNER_UNREADABLE:
            return SenderVerdict::UNREADABLE;
        case LINK_OWNER_FOUND:
            break;
    }
    *owner = found.uid;
    for (int i = 0; i < rules.users.count; i++)
        if (rules.users.uids[i] == found.uid) return SenderVerdict::MODULE;
    return SenderVerdict::WRONG_USER;
}

void LogRefusal(RefusalLog *state, const LogFn &log, const char *command, const sockaddr_in &from,
                SenderVerdict verdict, uid_t owner, uint16_t module_port) {
    const int64_t now = NowMs();
    // A negative `last_ms` means no line yet, so the first refusal is logged. After a line at 5000
    // ms, refusals at 5200 and 5900 are only counted, and one at 6000 is logged with "(2 more
    // refused)".
    if (state->last_ms >= 0 && now - state->last_ms < REFUSAL_LINE_INTERVAL_MS) {
        state->left_out++;
        return;
    }
    char address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    std::string line = std::string("refused: ") + command + " from " + address + ":" +
                       std::to_string(ntohs(from.sin_port));
    switch (verdict) {
        case SenderVerdict::NOT_MODULE_PORT:
            line += ", not the module's port " + std::to_string(module_port);
            break;
        case SenderVerdict::WRONG_USER:
            line += ": a socket of uid " + std::to_string(owner) + ", not a module user";
            break;
        case SenderVerdict::NO_SOCKET:
            line += ": no socket there any more";
            break;
        case SenderVerdict::UNREADABLE:
            line += ": its owner cannot be read";
            break;
        // Not a refusal: returns before the count and the time change.
        case SenderVerdict::MODULE:
            return;
    }
    if (state->left_out) line += " (" + std::to_string(state->left_out) + " more refused)";
    state->left_out = 0;
    state->last_ms = now;
    log(line);
}

}  // namespace zubsub
