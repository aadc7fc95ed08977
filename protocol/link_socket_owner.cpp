// The exact socket lookup behind both ends' peer checks. The kernel answers
// an exact SOCK_DIAG_BY_FAMILY request inside the sendto that asks it, so
// the answer is read without waiting; /proc/net/udp and udp6 stand in where
// the diagnostics are missing (a kernel without udp_diag).
#include "protocol/link_socket_owner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One exact answer is one inet_diag_msg with a few attributes; a stale
// dump part (the availability probe) can be larger, and is read whole.
constexpr size_t NETLINK_ANSWER_SIZE = 32768;
// Records one availability probe or one /proc file may hold before the
// source counts as unreadable: a bound on what one lookup can cost.
constexpr int SOCKETS_MAX = 65536;
constexpr int PROC_LINE_SIZE = 512;

// The kept netlink socket and whether the kernel has udp_diag (checked once
// per socket: without it an exact request fails with ENOENT, the same error
// as "no such socket", so the two must be told apart beforehand).
int g_diagFd = -1;
int g_diagUsable = 0;  // 1 usable, -1 not, 0 not yet known
uint32_t g_diagSeq = 0;

ssize_t SendToKernel(int fd, const void *request, size_t size) {
    sockaddr_nl kernel;
    memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = sendto(fd, request, size, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

struct DiagRecord {
    uid_t uid;
    uint64_t inode;
};

// Reads what the kernel queued for `seq` without waiting: 1 with `record`
// for the record of an exact answer, 0 for the NLMSG_DONE of a dump (whose
// records are passed over), the negative errno of an NLMSG_ERROR, -EAGAIN
// when nothing (more) is queued.

int ReadAnswer(int fd, uint32_t seq, bool dump, DiagRecord *record) {
    alignas(nlmsghdr) static char buffer[NETLINK_ANSWER_SIZE];
    for (int part = 0; part <= SOCKETS_MAX; part++) {
        sockaddr_nl sender;
        iovec io{buffer, sizeof buffer};
        msghdr message;
        memset(&message, 0, sizeof message);
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        ssize_t n = recvmsg(fd, &message, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -EAGAIN : -EIO;
        if ((message.msg_flags & MSG_TRUNC) != 0) return -EIO;
        if (sender.nl_pid != 0) continue;  // only the kernel answers
        int length = static_cast<int>(n);
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_seq != seq) continue;  // a stale answer of an earlier lookup
            if (header->nlmsg_type == NLMSG_DONE) return 0;
            if (header->nlmsg_type == NLMSG_ERROR) {
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return -EIO;
                int error = static_cast<const nlmsgerr *>(NLMSG_DATA(header))->error;
                return error < 0 ? error : -EIO;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return -EIO;
            if (dump) continue;
            const auto *msg = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            record->uid = msg->idiag_uid;
            record->inode = msg->idiag_inode;
            return 1;
        }
    }
    return -EIO;
}

// One socket-diagnostics request for UDP over IPv4 (the UDP table holds
// dual-stack sockets too), every state, no cookie; `flags` beside
// NLM_F_REQUEST.
struct DiagAsk {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

void FillAsk(DiagAsk *ask, uint16_t flags) {
    memset(ask, 0, sizeof *ask);
    ask->header.nlmsg_len = sizeof *ask;
    ask->header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask->header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
    ask->header.nlmsg_seq = ++g_diagSeq;
    ask->request.sdiag_family = AF_INET;
    ask->request.sdiag_protocol = IPPROTO_UDP;
    ask->request.idiag_states = ~0u;
    ask->request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    ask->request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
}

// A dump that asks for no state lists nothing, yet ends in NLMSG_DONE only
// where the kernel has UDP diagnostics.
bool ProbeUsable(int fd) {
    DiagAsk ask;
    FillAsk(&ask, NLM_F_DUMP);
    ask.request.idiag_states = 0;
    if (SendToKernel(fd, &ask, sizeof ask) != static_cast<ssize_t>(sizeof ask)) return false;
    DiagRecord unused;
    return ReadAnswer(fd, ask.header.nlmsg_seq, true, &unused) == 0;
}

// The loopback device of the caller's network namespace; its index is 1 in
// every namespace, asked by name all the same (once per netlink socket).
unsigned g_loopbackIndex = 0;

uint32_t LoopbackIndex() {
    if (g_loopbackIndex == 0) {
        g_loopbackIndex = if_nametoindex("lo");
        if (g_loopbackIndex == 0) g_loopbackIndex = 1;
    }
    return g_loopbackIndex;
}

int DiagSocket() {
    if (g_diagFd >= 0) return g_diagFd;
    g_diagFd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (g_diagFd < 0) return -1;
    g_diagUsable = ProbeUsable(g_diagFd) ? 1 : -1;
    return g_diagFd;
}

LinkOwnerResult FromSockDiag(uint32_t address, uint16_t port, uint32_t from_address, uint16_t from_port,
                             LinkSocketOwner *owner) {
    int fd = DiagSocket();
    if (fd < 0 || g_diagUsable != 1) return LINK_OWNER_UNREADABLE;
    DiagAsk ask;
    FillAsk(&ask, 0);
    // An exact UDP request names the sender as its source and the receiving
    // socket as its destination (the kernel's order for this request).
    ask.request.id.idiag_src[0] = from_address;
    ask.request.id.idiag_sport = htons(from_port);
    ask.request.id.idiag_dst[0] = address;
    ask.request.id.idiag_dport = htons(port);
    // Scored as a datagram arriving on the loopback device, where the kernel
    // delivers everything sent to a local address: without an interface the
    // kernel passes over a socket bound to "lo" (SO_BINDTODEVICE, open to
    // any user) that every such datagram reaches, and names another.
    ask.request.id.idiag_if = LoopbackIndex();
    if (SendToKernel(fd, &ask, sizeof ask) != static_cast<ssize_t>(sizeof ask)) return LINK_OWNER_UNREADABLE;
    DiagRecord record;
    int got = ReadAnswer(fd, ask.header.nlmsg_seq, false, &record);
    if (got == -ENOENT) return LINK_OWNER_NONE;
    if (got != 1) return LINK_OWNER_UNREADABLE;
    owner->uid = record.uid;
    owner->inode = record.inode;
    return LINK_OWNER_FOUND;
}

// --- /proc/net/udp and udp6

bool ParseHex(const char *text, size_t length, uint32_t *word) {
    if (length == 0 || length > 8) return false;
    char digits[9];
    memcpy(digits, text, length);
    digits[length] = '\0';
    char *end = nullptr;
    unsigned long value = strtoul(digits, &end, 16);
    if (*end != '\0') return false;
    *word = static_cast<uint32_t>(value);
    return true;
}

// The candidates seen so far: one socket, or several (the kernel's choice
// among them is not read off /proc, so several count as unreadable).
struct ProcSearch {
    uint32_t address, from_address;
    uint16_t port, from_port;
    int found;
    LinkSocketOwner owner;
};

// "sl: LOCAL:PORT REMOTE:PORT st tx:rx tr:when retrnsmt uid timeout inode ..."
// Addresses are each 32-bit word as stored, in hex.
bool ConsiderProcLine(char *line, bool v6, ProcSearch *search) {
    char *save = nullptr;
    char *fields[10];
    int count = 0;
    for (char *word = strtok_r(line, " \t\n", &save); word != nullptr && count < 10;
         word = strtok_r(nullptr, " \t\n", &save))
        fields[count++] = word;
    if (count < 10) return false;
    size_t address_chars = v6 ? 32 : 8;
    uint32_t local[4] = {0, 0, 0, 0}, remote[4] = {0, 0, 0, 0}, local_port = 0, remote_port = 0;
    for (int side = 0; side < 2; side++) {
        const char *text = fields[1 + side];
        const char *colon = strchr(text, ':');
        if (colon == nullptr || static_cast<size_t>(colon - text) != address_chars) return false;
        uint32_t *words = side == 0 ? local : remote;
        for (size_t i = 0; i < address_chars / 8; i++)
            if (!ParseHex(text + 8 * i, 8, &words[i])) return false;
        if (!ParseHex(colon + 1, strlen(colon + 1), side == 0 ? &local_port : &remote_port)) return false;
    }
    char *end = nullptr;
    unsigned long long uid = strtoull(fields[7], &end, 10);
    if (*end != '\0') return false;
    unsigned long long inode = strtoull(fields[9], &end, 10);
    if (*end != '\0') return false;
    if (local_port != search->port) return true;
    // Bound to the address or the wildcard (v6: :: or the mapped address).
    uint32_t bound = local[0];
    if (v6) {
        if (local[0] != 0 || local[1] != 0) return true;
        if (local[2] == 0 && local[3] == 0)
            bound = 0;
        else if (local[2] == htonl(0xFFFF))
            bound = local[3];
        else
            return true;
    }
    if (bound != 0 && bound != search->address) return true;
    // A connected socket receives only from its peer.
    if (remote_port != 0) {
        uint32_t peer = v6 ? remote[3] : remote[0];
        if (remote_port != search->from_port || peer != search->from_address) return true;
    }
    if (search->found && search->owner.inode != inode) search->found = 2;
    if (!search->found) {
        search->found = 1;
        search->owner.uid = static_cast<uid_t>(uid);
        search->owner.inode = inode;
    }
    return true;
}

int ScanProc(const char *path, bool v6, ProcSearch *search) {
    FILE *file = fopen(path, "re");
    if (file == nullptr) return errno == ENOENT ? 0 : -1;
    char line[PROC_LINE_SIZE];
    int result = 1;
    for (int number = 0; fgets(line, sizeof line, file) != nullptr; number++) {
        if (number > SOCKETS_MAX || strchr(line, '\n') == nullptr ||
            (number > 0 && !ConsiderProcLine(line, v6, search))) {
            result = -1;
            break;
        }
    }
    if (ferror(file)) result = -1;
    fclose(file);
    return result;
}

LinkOwnerResult FromProc(uint32_t address, uint16_t port, uint32_t from_address, uint16_t from_port,
                         LinkSocketOwner *owner) {
    ProcSearch search;
    memset(&search, 0, sizeof search);
    search.address = address;
    search.port = port;
    search.from_address = from_address;
    search.from_port = from_port;
    if (ScanProc("/proc/net/udp", false, &search) != 1) return LINK_OWNER_UNREADABLE;
    if (ScanProc("/proc/net/udp6", true, &search) < 0) return LINK_OWNER_UNREADABLE;
    if (search.found == 0) return LINK_OWNER_NONE;
    if (search.found != 1) return LINK_OWNER_UNREADABLE;
    *owner = search.owner;
    return LINK_OWNER_FOUND;
}

}  // namespace

LinkOwnerResult LinkSocketOwnerOf(uint32_t address, uint16_t port, uint32_t from_address, uint16_t from_port,
                                  LinkSocketOwner *owner) {
    if (owner == nullptr) return LINK_OWNER_UNREADABLE;
    LinkOwnerResult result = FromSockDiag(address, port, from_address, from_port, owner);
    if (result == LINK_OWNER_UNREADABLE && g_diagUsable != 1) result = FromProc(address, port, from_address, from_port, owner);
    return result;
}

void CloseLinkSocketOwnerLookup() {
    if (g_diagFd >= 0) close(g_diagFd);
    g_diagFd = -1;
    g_diagUsable = 0;
    g_loopbackIndex = 0;
}
