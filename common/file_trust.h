// Whether a file that root's programs read (definition and settings files)
// can have been written by anyone but root and the one user it is read for.
// Read this first: the test is the path's, not only the file's: whoever can
// write a directory above the file can put another file in its place, or a
// symlink to a file of root's that snmpd would then read and print.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

// Who may own and write the files besides root (uid 0, gid 0): the user
// the files are read for, and up to one more (zubx-lint, run by one user on
// behalf of snmpd's). A slot of (uid_t)-1 / (gid_t)-1 is unused.
struct FileTrust {
    uid_t uids[2];
    gid_t gids[2];
};

enum PathTrustResult : int {
    PATH_TRUSTED = 1,
    PATH_ABSENT = 0,    // a component does not exist or cannot be looked at: it would not open
    PATH_REFUSED = -1,  // `why` names the component and what is wrong with it
};

// Room for the reason, a path included.
constexpr size_t PATH_TRUST_WHY_SIZE = 4096 + 128;

// Walks `path` from the root, component by component, following symlinks
// (at most 40) as the open would. Every directory on the way must be owned
// by root or a trusted user and writable by no one else (a sticky directory
// excepted, see the source); every symlink must be owned by root or a
// trusted user; the file itself, when regular, must be owned by root or a
// trusted user and writable by no one else. What else the file is (a FIFO,
// a device) is for the opener to judge. On PATH_TRUSTED, `final` (when not
// null) holds the lstat of the file reached, so the opener can check that
// the file it opened is that one.
PathTrustResult JudgePathTrust(const char *path, const FileTrust &trust, char *why, size_t why_size,
                               struct stat *final);

// Root and the effective user and group of this process: the module's own
// view (snmpd's user, at the time of the call).
FileTrust EffectiveFileTrust();
