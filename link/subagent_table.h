// The table of registered subagents: which subagent serves which subMIB, on
// which port, registered by which user. subMIBs are not unique: of the
// entries of a subMIB, the oldest of root's or snmpd's own user serves,
// else the oldest.
#pragma once

#include "link/link_state.h"

#include <sys/types.h>

#include <cstdint>

#include "link/subagent_label.h"  // how log lines name an entry
#include "protocol/link_message.h"

// The owner of an entry that no sender's socket vouched for: added by the
// module's own callers, from a datagram whose sender is unknown, or while
// zubXPeerUsers is "any". (uid_t)-1 is no user's uid.
constexpr uid_t SUBAGENT_OWNER_UNKNOWN = static_cast<uid_t>(-1);

// Sets the table empty, releasing any entries left from an earlier load.
void EmptySubagentTable();
// Takes a REGISTER in: the entry of the same subMIB and port is updated in
// place (name, pid, owner), else a new entry is appended. A known owner
// that is not privileged holds at most SUBAGENT_USER_SHARE entries; a
// privileged owner that finds the table full takes the room of the newest
// entry of the unprivileged owner holding most (logged). Returns 1 when
// taken, 0 when the user's share or the table is full or no memory is left
// (each logged).
int AddSubagent(const LinkMessage *msg, uid_t owner = SUBAGENT_OWNER_UNKNOWN);
// 1 when `owner` is a known, unprivileged user holding its whole share.
int SubagentShareSpent(uid_t owner);
// Takes a DISCONNECT in: removes the serving entry of `disc_submib`. With a
// known `sender`, only when that entry's owner is the sender or unknown (an
// entry of unknown owner was added where no sender was checked, so it has no
// owner to protect); else the sender's own entry of the subMIB, when it has
// one. Returns 1 when taken (no entry to remove included), 0 when refused
// (logged).
int SubagentDisconnected(const LinkMessage *msg, uid_t sender = SUBAGENT_OWNER_UNKNOWN);
// Removes the entry FindSubagent(subMIB) returns, if any.
void RemoveSubagent(int32_t subMIB);
// Unlinks and releases `entry`, which must be in the table.
void RemoveSubagentEntry(SubagentEntry *entry);
// The entry that serves `subMIB`: the oldest one owned by root or snmpd's
// own user, else the oldest; none when the subMIB has no entry.
SubagentEntry *FindSubagent(int32_t subMIB);
// What a caller needs of a serving entry across a wait for an answer. A
// wait can dispatch a DISCONNECT, or the removal of a subagent found gone,
// that frees the entry: callers take this copy before the first wait and
// use only it afterwards.
struct SubagentRef {
    int32_t subMIB;
    int32_t port;
    int32_t pid;
    uint32_t batchMax;  // as SubagentEntry's
    uint32_t features;  // as SubagentEntry's
    char name[LINK_NAME_SIZE];  // zero-terminated
};
// Fills `ref` from the entry FindSubagent(subMIB) returns; false when the
// subMIB has none (`ref` untouched).
bool FindSubagentRef(int32_t subMIB, SubagentRef *ref);
// 1 for root and snmpd's effective uid at the time of the call (snmpd may
// drop privileges after the load); 0 for SUBAGENT_OWNER_UNKNOWN.
int SubagentOwnerPrivileged(uid_t owner);
// The oldest entry listening on `port` (its low 16 bits), or none.
SubagentEntry *FindSubagentOnPort(int port);
