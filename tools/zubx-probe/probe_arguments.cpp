// zubx-probe's port and OID words.
#include "tools/zubx-probe/probe_arguments.h"

#include <cerrno>
#include <cstdlib>

#include "protocol/link_oid.h"
#include "tools/zubx-probe/probe_options.h"

namespace probe {

namespace {

bool ParsePort(const std::string &text, uint16_t *port) {
    char *end = nullptr;
    errno = 0;
    long value = text.empty() ? 0 : strtol(text.c_str(), &end, 10);
    // The empty test comes first because `end` is still null then. "161x" stops at the x and is
    // refused; the range check precedes the cast, which would turn 65537 into 1.
    if (text.empty() || errno != 0 || *end != 0 || value < 1 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

// Writes `port` only on success and `status` only on refusal.
bool PortArgument(const std::string &text, uint16_t *port, int *status) {
    if (ParsePort(text, port)) return true;
    *status = ProbeUsage("not a UDP port: '" + text + "'");
    return false;
}

bool OidArgument(const std::string &text, uint32_t *oid, uint32_t *count, int *status) {
    // An empty text reads as a zero byte here, so it goes to the under-arc parser.
    bool ok = text[0] == '.' ? ParseLinkOid(text.c_str(), oid, count) != 0
                             : ParseLinkOidUnderArc(text.c_str(), oid, count) != 0;
    if (ok) return true;
    *status =
        ProbeUsage("not a numeric OID of 1 to 30 components of 32 bits (the arc included): '" + text + "'");
    return false;
}

}  // namespace probe
