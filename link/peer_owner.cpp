// The owner of a datagram's sending socket, from the kernel's socket
// diagnostics or, failing those, from /proc/net/udp and udp6. Done once per
// REGISTER or DISCONNECT, never per request, so a whole dump is affordable.
#include "link/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Netlink dumps come in parts of at most 32 KiB; a part that does not fit
// the buffer is cut by the kernel, so the buffer takes the largest.
constexpr size_t NETLINK_BUFFER_SIZE = 32768;
// The kernel answers a dump at once; the bound only guards against a
// diagnostics layer that never does.
constexpr int NETLINK_WAIT_MS = 500;
// A /proc/net/udp6 line is about 170 characters.
constexpr int PROC_LINE_SIZE = 512;
constexpr const char PROC_UDP[] = "/proc/net/udp";
constexpr const char PROC_UDP6[] = "/proc/net/udp6";

// The sender looked for, and the owners of the sockets that could be it.
struct OwnerSearch {
    uint32_t address;  // network byte order
    uint16_t port;     // host byte order
    int found;
    int conflict;  // sockets of two users could have sent it
    uid_t uid;
};

void Consider(OwnerSearch *search, uid_t uid) {
    if (!search->found) {
        search->found = 1;
        search->uid = uid;
    } else if (search->uid != uid) {
        search->conflict = 1;
    }
}

// An IPv4 socket bound to the sender's address or to the wildcard address.
bool V4Covers(uint32_t local, uint32_t address) { return local == htonl(INADDR_ANY) || local == address; }

// An IPv6 socket that can send IPv4 from the sender's address: bound to ::
// (dual-stack unless IPV6_V6ONLY) or to the mapped ::ffff:a.b.c.d. `words`
// are the address's four 32-bit words as stored.
bool V6Covers(const uint32_t words[4], uint32_t address) {
    if (words[0] != 0 || words[1] != 0) return false;
    if (words[2] == 0 && words[3] == 0) return true;
    return words[2] == htonl(0xFFFF) && words[3] == address;
}

PeerOwnerResult Outcome(const OwnerSearch &search, uid_t *uid) {
    if (!search.found) return PEER_OWNER_NONE;
    if (search.conflict) return PEER_OWNER_SHARED;
    *uid = search.uid;
    return PEER_OWNER_FOUND;
}

bool StartSearch(const sockaddr_in *from, OwnerSearch *search) {
    memset(search, 0, sizeof *search);
    if (from == nullptr || from->sin_family != AF_INET) return false;
    search->address = from->sin_addr.s_addr;
    search->port = ntohs(from->sin_port);
    return true;
}

// --- socket diagnostics

// IPV6_V6ONLY of a dumped IPv6 socket; the kernel reports it for unconnected
// sockets. Without the attribute the socket is taken as dual-stack, which can
// only make a lookup more careful.
bool V6Only(nlmsghdr *header) {
    int length = static_cast<int>(header->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(inet_diag_msg)));
    auto *attr = reinterpret_cast<rtattr *>(static_cast<char *>(NLMSG_DATA(header)) +
                                            NLMSG_ALIGN(sizeof(inet_diag_msg)));
    for (; RTA_OK(attr, length); attr = RTA_NEXT(attr, length))
        if (attr->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attr) >= 1)
            return *static_cast<const uint8_t *>(RTA_DATA(attr)) != 0;
    return false;
}

// Dumps the UDP sockets of `family` and considers each that could be the
// sender. 1 when the dump ran to its end, -1 when it failed or was cut.
int ScanSockDiag(int fd, uint8_t family, uint32_t seq, OwnerSearch *search) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask;
    memset(&ask, 0, sizeof ask);
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.header.nlmsg_seq = seq;
    ask.request.sdiag_family = family;
    ask.request.sdiag_protocol = IPPROTO_UDP;
    ask.request.idiag_states = ~0u;  // unconnected UDP sockets count as CLOSE
    sockaddr_nl kernel;
    memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof ask))
        return -1;

    alignas(nlmsghdr) char buffer[NETLINK_BUFFER_SIZE];
    int records = 0;
    // Every part holds at least one record, so the parts are bounded too.
    for (int part = 0; part <= PEER_OWNER_SOCKETS_MAX; part++) {
        sockaddr_nl sender;
        iovec io{buffer, sizeof buffer};
        msghdr message;
        memset(&message, 0, sizeof message);
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        ssize_t n = recvmsg(fd, &message, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || (message.msg_flags & MSG_TRUNC) != 0) return -1;
        if (sender.nl_pid != 0) continue;  // only the kernel answers a dump

        int length = static_cast<int>(n);
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_seq != seq) continue;
            if (header->nlmsg_type == NLMSG_DONE) return 1;
            if (header->nlmsg_type == NLMSG_ERROR) return -1;
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return -1;
            if (++records > PEER_OWNER_SOCKETS_MAX) return -1;
            const auto *record = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
            if (ntohs(record->id.idiag_sport) != search->port) continue;
            bool covers = family == AF_INET
                              ? V4Covers(record->id.idiag_src[0], search->address)
                              : V6Covers(record->id.idiag_src, search->address) && !V6Only(header);
            if (covers) Consider(search, record->idiag_uid);
        }
    }
    return -1;
}

// --- /proc/net/udp and udp6

bool ParseHexWord(const char *text, size_t length, uint32_t *word) {
    if (length == 0 || length > 8) return false;
    uint32_t value = 0;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else
            return false;
        value = value << 4 | digit;
    }
    *word = value;
    return true;
}

// One socket line: "sl: ADDR:PORT REMOTE st tx:rx tr:when retrnsmt uid ...".
// The kernel prints each 32-bit word of the address as stored, in hex, so
// the parsed words compare with the stored address as they are.
bool ConsiderProcLine(char *line, bool v6, OwnerSearch *search) {
    char *save = nullptr;
    char *fields[8];
    int count = 0;
    for (char *word = strtok_r(line, " \t\n", &save); word != nullptr && count < 8;
         word = strtok_r(nullptr, " \t\n", &save))
        fields[count++] = word;
    if (count < 8) return false;

    const char *local = fields[1];
    const char *colon = strchr(local, ':');
    size_t address_chars = v6 ? 32 : 8;
    if (colon == nullptr || static_cast<size_t>(colon - local) != address_chars) return false;
    uint32_t port = 0;
    if (!ParseHexWord(colon + 1, strlen(colon + 1), &port) || port > 0xFFFF) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long uid = strtoul(fields[7], &end, 10);
    if (errno != 0 || end == fields[7] || *end != '\0') return false;

    uint32_t words[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < address_chars / 8; i++)
        if (!ParseHexWord(local + 8 * i, 8, &words[i])) return false;
    if (port != search->port) return true;
    bool covers = v6 ? V6Covers(words, search->address) : V4Covers(words[0], search->address);
    if (covers) Consider(search, static_cast<uid_t>(uid));
    return true;
}

// 1 when the file was read to its end, 0 when it does not exist (no IPv6),
// -1 when it could not be read or a line made no sense.
int ScanProc(const char *path, bool v6, OwnerSearch *search) {
    FILE *file = fopen(path, "re");
    if (file == nullptr) return errno == ENOENT ? 0 : -1;
    char line[PROC_LINE_SIZE];
    int result = 1;
    // The first line names the columns.
    for (int number = 0; fgets(line, sizeof line, file) != nullptr; number++) {
        if (number > PEER_OWNER_SOCKETS_MAX || strchr(line, '\n') == nullptr) {
            result = -1;
            break;
        }
        if (number > 0 && !ConsiderProcLine(line, v6, search)) {
            result = -1;
            break;
        }
    }
    if (ferror(file)) result = -1;
    fclose(file);
    return result;
}

static uint32_t s_sockDiagSeq = 0;  // tells one dump's answers from a late earlier one's

}  // namespace

PeerOwnerResult PeerOwnerFromSockDiag(const sockaddr_in *from, uid_t *uid) {
    OwnerSearch search;
    if (!StartSearch(from, &search)) return PEER_OWNER_UNREADABLE;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return PEER_OWNER_UNREADABLE;
    timeval wait{NETLINK_WAIT_MS / 1000, (NETLINK_WAIT_MS % 1000) * 1000};
    PeerOwnerResult result = PEER_OWNER_UNREADABLE;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0 &&
        ScanSockDiag(fd, AF_INET, ++s_sockDiagSeq, &search) == 1 &&
        ScanSockDiag(fd, AF_INET6, ++s_sockDiagSeq, &search) == 1)
        result = Outcome(search, uid);
    close(fd);
    return result;
}

PeerOwnerResult PeerOwnerFromProc(const sockaddr_in *from, uid_t *uid) {
    OwnerSearch search;
    if (!StartSearch(from, &search)) return PEER_OWNER_UNREADABLE;
    if (ScanProc(PROC_UDP, false, &search) != 1) return PEER_OWNER_UNREADABLE;
    if (ScanProc(PROC_UDP6, true, &search) < 0) return PEER_OWNER_UNREADABLE;
    return Outcome(search, uid);
}

PeerOwnerResult PeerOwnerUid(const sockaddr_in *from, uid_t *uid) {
    PeerOwnerResult found = PeerOwnerFromSockDiag(from, uid);
    if (found == PEER_OWNER_UNREADABLE) found = PeerOwnerFromProc(from, uid);
    return found;
}
