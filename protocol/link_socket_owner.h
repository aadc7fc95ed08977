// Which local UDP socket receives at an address and port, and who owns it:
// one exact lookup in the kernel's socket diagnostics (NETLINK_SOCK_DIAG),
// no dump. Read this first: a port's holder can change between two
// datagrams (a crashed peer's port is free for anyone), so both ends of the
// link name a peer by its socket (inode), not by its port; and the kernel
// answers for the caller's network namespace, the one both ends share.
// A port held by two sockets (SO_REUSEADDR on both) is not refused as such:
// the kernel delivers each datagram to one of them, the one this lookup
// names, so a check that follows it catches a second socket that receives
// (as another socket holding the port) and a second that does not receive
// gets nothing. Seeing that a port is shared would take a dump of the
// socket table at every check, which no flood may make either end do.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct LinkSocketOwner {
    uid_t uid;
    uint64_t inode;  // names one socket for as long as it is open
};

enum LinkOwnerResult : int {
    LINK_OWNER_FOUND = 1,        // one socket receives there; the owner is set
    LINK_OWNER_NONE = 0,         // no socket receives there
    LINK_OWNER_UNREADABLE = -2,  // the socket diagnostics could not answer
};

// The socket that receives what is sent from from_address:from_port to
// address:port (addresses in network order, ports in host order), as the
// kernel would deliver it arriving on the loopback device, where everything
// sent to a local address arrives: bound to that address or the wildcard,
// IPv4 or dual-stack IPv6, connected or not, bound to "lo" or to no device.
// A from_port of 0 stands for any sender. (Where /proc stands in, a port
// held by more than one socket is unreadable: /proc does not show which
// one the kernel would choose.)
// Costs one netlink request and answer; the netlink socket stays open for
// the next lookup (close-on-exec).
LinkOwnerResult LinkSocketOwnerOf(uint32_t address, uint16_t port, uint32_t from_address, uint16_t from_port,
                                  LinkSocketOwner *owner);

// Closes the kept netlink socket (unload; a later lookup opens it again).
void CloseLinkSocketOwnerLookup();
