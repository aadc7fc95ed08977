// Who may ask a subagent: REQUEST and COLD_START are taken only from the
// module's link socket, that is from the module's address and port, and
// only when the socket there is owned by one of the module's users (root
// and snmpd's user by default). Read this first: a port's holder can change
// between two datagrams (snmpd stopped, its port bound by anyone), so the
// owner is looked up for every datagram, one exact socket-diagnostics
// lookup, and never remembered.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/link_socket_owner.h"
#include "subagent/lib/zubsub_batch.h"

namespace zubsub {

// The users whose socket may be the module's by default: root, and the
// user Debian's snmpd runs as.
inline const std::vector<std::string> DEFAULT_MODULE_USERS = {"root", "Debian-snmp"};
constexpr int MODULE_USERS_MAX = 16;

struct ModuleUsers {
    uid_t uids[MODULE_USERS_MAX];
    int count = 0;
};

// Each name through getpwnam (a number names a uid as it is). A name that
// does not resolve is skipped with the line "module user NAME unknown;
// skipped"; names beyond MODULE_USERS_MAX with "module user NAME: at most 16
// users; skipped".
ModuleUsers ResolveModuleUsers(const std::vector<std::string> &names, const LogFn &log);

enum class SenderVerdict {
    MODULE,           // the module's socket, owned by a module user
    NOT_MODULE_PORT,  // another address or port than the module's
    WRONG_USER,       // the module's port, but a socket of another user
    NO_SOCKET,        // nothing holds the sender's port any more
    UNREADABLE,       // the socket diagnostics could not say
};

struct SenderRules {
    uint32_t module_address;  // network order; 0: the subagent is on the wildcard
    uint16_t module_port;
    uint32_t local_address;   // the subagent's own socket, network order
    uint16_t local_port;
    ModuleUsers users;
};

// Whether the datagram comes from the module's address and port, without a
// lookup: what the kernel already ensures for a socket connected there.
bool AtModulePort(const SenderRules &rules, const sockaddr_in &from);

// Judges the sender of one datagram; `owner` gets the socket's uid when it
// was found.
SenderVerdict CheckSender(const SenderRules &rules, const sockaddr_in &from, uid_t *owner);

// The refusal lines, at most one a second; the first line after a quiet
// spell says how many were left out before it.
struct RefusalLog {
    int64_t last_ms = -1;   // monotonic time of the last line
    unsigned left_out = 0;  // refusals since that line
};

// "refused: REQUEST from 127.0.0.1:40000, not the module's port 25375", or
// "... 127.0.0.1:25375: a socket of uid 65534, not a module user", or "...:
// no socket there any more" / "...: its owner cannot be read", with
// " (N more refused)" when lines were left out.
void LogRefusal(RefusalLog *state, const LogFn &log, const char *command, const sockaddr_in &from,
                SenderVerdict verdict, uid_t owner, uint16_t module_port);

}  // namespace zubsub
