// subMIB ownership: the zubXPeerUsers item syntax and the rules that decide
// whether an allowed user's REGISTER may take a subMIB.
#include "link/submib_owners.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/subagent_table.h"

namespace {

constexpr char ITEM_LIST_SEPARATOR = ':';
constexpr char RANGE_SEPARATOR = '-';
constexpr const char ANY_USER[] = "any";

// A subMIB number: decimal digits only, at most PEER_SUBMIB_MAX. Returns 1
// with `value` set; 0 with the reason in `why`.
int ParseSubMIB(const char *text, size_t len, int32_t *value, char *why, size_t why_size) {
    int64_t n = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] < '0' || text[i] > '9') return 0;  // said by the caller, with the whole range
        n = n * 10 + (text[i] - '0');
        if (n > PEER_SUBMIB_MAX) {
            snprintf(why, why_size, "subMIB %.*s is above %lld", static_cast<int>(len), text,
                     static_cast<long long>(PEER_SUBMIB_MAX));
            return 0;
        }
    }
    *value = static_cast<int32_t>(n);
    return 1;
}

// One range, `N` or `N-M`, of `len` characters at `text`.
int ParseRange(const char *text, size_t len, int32_t *low, int32_t *high, char *why, size_t why_size) {
    if (len == 0) {
        snprintf(why, why_size, "an empty subMIB range (':' at the end, or two in a row)");
        return 0;
    }
    const char *dash = static_cast<const char *>(memchr(text, RANGE_SEPARATOR, len));
    size_t lowLen = dash ? static_cast<size_t>(dash - text) : len;
    size_t highLen = dash ? len - lowLen - 1 : 0;
    why[0] = '\0';
    bool ok = lowLen > 0 && ParseSubMIB(text, lowLen, low, why, why_size);
    if (ok && dash) ok = highLen > 0 && ParseSubMIB(dash + 1, highLen, high, why, why_size);
    if (!ok) {
        if (why[0] == '\0')
            snprintf(why, why_size, "'%.*s' is not a subMIB N or a range N-M", static_cast<int>(len), text);
        return 0;
    }
    if (!dash) *high = *low;
    if (*low > *high) {
        snprintf(why, why_size, "range %.*s runs backwards", static_cast<int>(len), text);
        return 0;
    }
    return 1;
}

// 0 only when the process the entry names is known to be gone. No pid, or a
// pid that exists (perhaps reused), counts as live: a doubt keeps the holder.
int HolderLive(const SubagentEntry *entry) {
    if (entry->pid <= 0) return 1;
    return getsid(entry->pid) != -1 || errno != ESRCH;
}

}  // namespace

int ParsePeerUserItem(const char *item, PeerUserItem *out, char *why, size_t why_size) {
    memset(out, 0, sizeof *out);
    const char *colon = strchr(item, ITEM_LIST_SEPARATOR);
    size_t userLen = colon ? static_cast<size_t>(colon - item) : strlen(item);
    if (userLen == 0) {
        snprintf(why, why_size, "no user before the subMIB list");
        return 0;
    }
    if (userLen >= sizeof out->user) {
        snprintf(why, why_size, "the user is longer than %zu characters", sizeof out->user - 1);
        return 0;
    }
    memcpy(out->user, item, userLen);
    out->user[userLen] = '\0';
    if (!colon) return 1;
    // "any" admits every user for every subMIB: a list after it would read
    // as a limit that nothing enforces.
    if (strcmp(out->user, ANY_USER) == 0) {
        snprintf(why, why_size, "'any' takes no subMIB list");
        return 0;
    }
    const char *range = colon + 1;
    for (;;) {
        const char *end = strchr(range, ITEM_LIST_SEPARATOR);
        size_t len = end ? static_cast<size_t>(end - range) : strlen(range);
        if (out->submibs.count >= PEER_USER_RANGES_MAX) {
            snprintf(why, why_size, "more than %d subMIB ranges", PEER_USER_RANGES_MAX);
            return 0;
        }
        int i = out->submibs.count;
        if (!ParseRange(range, len, &out->submibs.low[i], &out->submibs.high[i], why, why_size)) return 0;
        out->submibs.count++;
        if (!end) return 1;
        range = end + 1;
    }
}

int SubMIBListed(const PeerSubMIBs *list, int32_t subMIB) {
    if (list->count == 0) return 1;
    for (int i = 0; i < list->count; i++)
        if (subMIB >= list->low[i] && subMIB <= list->high[i]) return 1;
    return 0;
}

RegisterOwnership DecideRegisterOwnership(uid_t uid, int32_t subMIB, const SubagentEntry *first,
                                          const SubagentEntry **holder) {
    // Root and snmpd's own user are bound by no list and by no holder: they
    // are the users the others must not displace.
    if (SubagentOwnerPrivileged(uid)) return OWNERSHIP_ACCEPTED;
    if (!g_link.peerUsers.any) {
        bool listed = false;
        for (int i = 0; i < g_link.peerUsers.count && !listed; i++)
            listed = g_link.peerUsers.uids[i] == uid && SubMIBListed(&g_link.peerUsers.submibs[i], subMIB);
        if (!listed) return OWNERSHIP_SUBMIB_NOT_LISTED;
    }
    // An entry whose process has gone holds nothing: the user's subagent may
    // wait behind it and serves once the dead one is removed.
    for (const SubagentEntry *entry = first; entry; entry = entry->next) {
        if (entry->subMIB == subMIB && SubagentOwnerPrivileged(entry->owner) && HolderLive(entry)) {
            if (holder) *holder = entry;
            return OWNERSHIP_HELD_BY_PRIVILEGED;
        }
    }
    return OWNERSHIP_ACCEPTED;
}
