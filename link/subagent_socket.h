// Only the socket that registered a subagent is asked and answers. At
// REGISTER the socket that receives on the entry's port is noted (by inode);
// before a REQUEST goes out, and when an answer comes from the asked port,
// one exact lookup compares the socket there with the noted one; a port
// found closed ("connection refused" from the link socket's error queue) is
// looked at the same way. An entry whose socket is gone is removed at once,
// with the warning "zubX: subagent S (subMIB N, port P, pid D) is gone; ...".
// Read this first: a subagent that dies without DISCONNECT frees its port
// for anyone; without these checks whoever binds it next gets the subMIB's
// REQUESTs, SET values included, and its answers are served.
// Why every REQUEST and every answer pays a lookup of its own (about 4 µs,
// one netlink request answered inside its sendto): a close() frees the port
// at once, and another socket can hold it in the next microsecond. Nothing
// cheaper sees that in time. The kernel's announcement of a destroyed UDP
// socket (the sock_diag destroy groups) is queued when its last reference
// goes, after the port is free (a held reference delays it further), sent
// from a work queue, and not sent at all when its allocation fails: a port
// closed and bound again at once
// was taken before the announcement could be read in every try here. A
// lookup reused from an earlier exchange, of the same PDU or not, trusts the
// port over exactly that time. So the only window left is the one no check
// can close, between the lookup and the sendto that follows it; an answer's
// lookup comes after its receipt, so a socket found there held the port
// when the answer was sent (the noted socket never holds it again once
// closed).
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "protocol/link_message.h"
#include "protocol/link_socket_owner.h"

// Notes on the entries of `subMIB` at `port` the socket a REGISTER's lookup
// found there: FOUND notes its inode, NONE notes that nothing receives there
// (so any later holder is another socket), UNREADABLE notes nothing (such an
// entry is not checked).
void NoteSubagentSocket(int32_t subMIB, int32_t port, LinkOwnerResult found, const LinkSocketOwner *owner);

// Notes the registering socket on the entry a REGISTER from `from` made:
// the sender's own socket (`senderFound`, `sender`, as its admission looked
// it up) when it sent from the port it names, where REQUESTs will go; else
// the socket that receives on that port now.
void NoteRegisteringSocket(const LinkMessage *msg, const sockaddr_in *from, LinkOwnerResult senderFound,
                           const LinkSocketOwner *sender);

// 1 when a REQUEST may go to `port`: every entry there whose socket was
// noted is still held by that socket (or the lookup cannot answer, which
// checks nothing). 0 when the entries there were removed as gone: nothing
// may be sent.
int SubagentSocketHeld(int32_t port);

// 1 when a RESPONSE from `from`, the address and port an exchange waits on,
// came from the socket noted for the entries there (or none is noted, or the
// lookup cannot answer). 0 when it did not: the entries are removed as gone
// and the answer must not be taken.
int SubagentAnswerSocketHeld(const sockaddr_in *from);

// A datagram to `port` came back refused. Looks the port up and removes the
// entries on it whose socket is gone (all of them when nothing receives
// there now). Returns the number removed.
int SubagentPortRefused(int32_t port);

// Counts the entries removed as gone, so a wait can tell that its port's
// entries went that way (a DISCONNECT meanwhile leaves a late answer usable).
uint32_t GoneSubagentRemovals();

// The rule behind the three above, for tests: removes the entries on `port`
// that the socket found there (`found`, `owner`) does not hold, and with
// `unnotedToo`, when nothing receives there, those never noted as well.
// Logs each removal. Returns the number removed.
int RemoveGoneSubagents(int32_t port, LinkOwnerResult found, const LinkSocketOwner *owner, int unnotedToo);
