// The path walk that judges who can have written a file: its directories,
// its symlinks and the file itself, as OpenSSH's StrictModes judges a key.
#include "common/file_trust.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// As the kernel's own bound on symlinks followed in one lookup.
constexpr int SYMLINKS_MAX = 40;
// A walk's working buffers: a symlink's target joins what is left of the path.
constexpr size_t WALK_PATH_SIZE = 2 * PATH_MAX + 2;

bool TrustedUid(const FileTrust &trust, uid_t uid) {
    return uid == 0 || uid == trust.uids[0] || uid == trust.uids[1];
}

bool TrustedGid(const FileTrust &trust, gid_t gid) {
    return gid == 0 || gid == trust.gids[0] || gid == trust.gids[1];
}

// Why `st` (a `kind` at `path`) could have been written by another user, or
// false. A directory that others may write to passes when it is sticky:
// there no one but an entry's owner, the directory's owner and root can
// remove or rename the entry, and every entry on the way is itself held to
// these rules, so a name another user created there is that user's and is
// refused in turn. So /tmp, or a tmpfs mounted with mode 1777, may lie above
// the files; /opt made writable by every user without the sticky bit may not.
bool WrittenByOthers(const struct stat &st, const FileTrust &trust, const char *kind, const char *path,
                     char *why, size_t why_size) {
    if (!TrustedUid(trust, st.st_uid)) {
        snprintf(why, why_size, "%s%s is owned by uid %u", kind, path, static_cast<unsigned>(st.st_uid));
        return true;
    }
    if (S_ISLNK(st.st_mode)) return false;  // a symlink's own mode means nothing
    bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & S_IWOTH) != 0 && !sticky) {
        snprintf(why, why_size, "%s%s is writable by every user", kind, path);
        return true;
    }
    if ((st.st_mode & S_IWGRP) != 0 && !TrustedGid(trust, st.st_gid) && !sticky) {
        snprintf(why, why_size, "%s%s is writable by group %u", kind, path, static_cast<unsigned>(st.st_gid));
        return true;
    }
    return false;
}

// Others may write to this directory (so it passed only by its sticky bit).
bool OpenToOthers(const struct stat &st, const FileTrust &trust) {
    return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !TrustedGid(trust, st.st_gid));
}

// Cuts the last component off `dir` ("" is the root).
void DropLastComponent(char *dir) {
    char *slash = strrchr(dir, '/');
    if (slash != nullptr) *slash = '\0';
}

}  // namespace

PathTrustResult JudgePathTrust(const char *path, const FileTrust &trust, char *why, size_t why_size,
                               struct stat *final) {
    why[0] = '\0';
    // `pending` holds what is still to walk, `done` the directory reached
    // ("" for the root), both without a trailing slash.
    char pending[WALK_PATH_SIZE];
    char done[PATH_MAX] = "";
    if (path[0] == '/') {
        if (snprintf(pending, sizeof pending, "%s", path) >= static_cast<int>(sizeof pending)) return PATH_ABSENT;
    } else {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) return PATH_ABSENT;
        if (snprintf(pending, sizeof pending, "%s/%s", cwd, path) >= static_cast<int>(sizeof pending))
            return PATH_ABSENT;
    }
    struct stat st;
    if (lstat("/", &st) != 0) return PATH_ABSENT;
    if (WrittenByOthers(st, trust, "the directory ", "/", why, why_size)) return PATH_REFUSED;
    bool parentOpen = OpenToOthers(st, trust);
    int symlinks = 0;
    char *cursor = pending;
    for (;;) {
        while (*cursor == '/') cursor++;
        if (*cursor == '\0') {
            // The path ends at a directory: the opener refuses it.
            if (final != nullptr && lstat(done[0] != '\0' ? done : "/", final) != 0) return PATH_ABSENT;
            return PATH_TRUSTED;
        }
        char *end = strchr(cursor, '/');
        size_t length = end != nullptr ? static_cast<size_t>(end - cursor) : strlen(cursor);
        char *rest = cursor + length;
        bool last = strspn(rest, "/") == strlen(rest);
        if (length == 1 && cursor[0] == '.') {
            cursor = rest;
            continue;
        }
        if (length == 2 && cursor[0] == '.' && cursor[1] == '.') {
            // Back to a directory already judged on the way down.
            DropLastComponent(done);
            cursor = rest;
            if (lstat(done[0] != '\0' ? done : "/", &st) != 0) return PATH_ABSENT;
            parentOpen = OpenToOthers(st, trust);
            continue;
        }
        char candidate[PATH_MAX];
        if (snprintf(candidate, sizeof candidate, "%s/%.*s", done, static_cast<int>(length), cursor) >=
            static_cast<int>(sizeof candidate))
            return PATH_ABSENT;
        if (lstat(candidate, &st) != 0) return PATH_ABSENT;
        if (S_ISLNK(st.st_mode)) {
            if (WrittenByOthers(st, trust, "the symlink ", candidate, why, why_size)) return PATH_REFUSED;
            if (++symlinks > SYMLINKS_MAX) {
                snprintf(why, why_size, "more than %d symlinks on the way to %s", SYMLINKS_MAX, candidate);
                return PATH_REFUSED;
            }
            char target[PATH_MAX];
            ssize_t n = readlink(candidate, target, sizeof target - 1);
            if (n <= 0) return PATH_ABSENT;
            target[n] = '\0';
            // The target takes the link's place; an absolute one starts
            // again from the root, which was judged at the start.
            char joined[WALK_PATH_SIZE];
            if (snprintf(joined, sizeof joined, "%s%s", target, rest) >= static_cast<int>(sizeof joined))
                return PATH_ABSENT;
            memcpy(pending, joined, strlen(joined) + 1);
            cursor = pending;
            if (target[0] == '/') {
                done[0] = '\0';
                if (lstat("/", &st) != 0) return PATH_ABSENT;
                parentOpen = OpenToOthers(st, trust);
            }
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (WrittenByOthers(st, trust, "the directory ", candidate, why, why_size)) return PATH_REFUSED;
            memcpy(done, candidate, strlen(candidate) + 1);
            parentOpen = OpenToOthers(st, trust);
            cursor = rest;
            continue;
        }
        if (!last) return PATH_ABSENT;  // not a directory: the open fails
        if (S_ISREG(st.st_mode)) {
            if (WrittenByOthers(st, trust, "", candidate, why, why_size)) return PATH_REFUSED;
            // The sticky bit does not stop another user from making a hard
            // link to a file of root's under a name of its choosing.
            if (parentOpen && st.st_nlink > 1) {
                snprintf(why, why_size, "%s has %lu links, in a directory other users can write to", candidate,
                         static_cast<unsigned long>(st.st_nlink));
                return PATH_REFUSED;
            }
        }
        if (final != nullptr) *final = st;
        return PATH_TRUSTED;
    }
}

FileTrust EffectiveFileTrust() {
    FileTrust trust;
    trust.uids[0] = geteuid();
    trust.uids[1] = static_cast<uid_t>(-1);
    trust.gids[0] = getegid();
    trust.gids[1] = static_cast<gid_t>(-1);
    return trust;
}
