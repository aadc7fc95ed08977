// subMIB ownership: which subMIBs a user listed in zubXPeerUsers may
// register (an item `USER[:N[-M]]...`), and whether a REGISTER may join a
// subMIB that root or snmpd's own user already serves.
// Read this first: after every reload the table starts empty and the first
// REGISTER of a subMIB would become its oldest, serving entry; an entry of
// root or of snmpd's user now serves first whatever its age (FindSubagent),
// and while a live one is in the table no other user may register its subMIB.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "link/link_state.h"

// Highest subMIB a range may name: subMIBs are compared as signed 32-bit
// numbers, so ranges stay within 0 to this; a subMIB whose component is
// larger (negative as 32 bits) only an item without a list gives.
constexpr int64_t PEER_SUBMIB_MAX = 2147483647;
// Room for the reason a malformed item is refused.
constexpr size_t PEER_ITEM_WHY_SIZE = 160;
// Longest item: the whole setting value.
constexpr size_t PEER_ITEM_TEXT_SIZE = 256;

// One zubXPeerUsers item, split: the user (name or uid, not yet looked up)
// and the subMIB ranges after it (none: any subMIB).
struct PeerUserItem {
    char user[PEER_ITEM_TEXT_SIZE];
    PeerSubMIBs submibs;
};

// Splits `item` (`USER`, or `USER:N[-M]:...`). Returns 1 with `out` filled,
// or 0 with the reason in `why` (for example "range 40-30 runs backwards").
// The module and zubx-lint both judge items with it.
int ParsePeerUserItem(const char *item, PeerUserItem *out, char *why, size_t why_size);

// 1 when `subMIB` lies in one of `list`'s ranges, or `list` has none.
int SubMIBListed(const PeerSubMIBs *list, int32_t subMIB);

// What the ownership rules make of a REGISTER from a socket of `uid`, an
// allowed user, for `subMIB`, with the table starting at `first`.
enum RegisterOwnership : int {
    OWNERSHIP_ACCEPTED = 1,
    OWNERSHIP_SUBMIB_NOT_LISTED = 0,    // the user's items do not give this subMIB
    OWNERSHIP_HELD_BY_PRIVILEGED = -1,  // a live entry of root or snmpd's user serves it
};
// An entry holds its subMIB while its process exists (getsid of its pid, as
// the read relay's liveness test); an entry without a pid always holds.
// `holder`, when not null, is set to the privileged entry that holds the
// subMIB (OWNERSHIP_HELD_BY_PRIVILEGED only).
RegisterOwnership DecideRegisterOwnership(uid_t uid, int32_t subMIB, const SubagentEntry *first,
                                          const SubagentEntry **holder);
