// Loopback UDP for the programs around the module.
#include "protocol/link_udp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Opens, addresses, connects and drives IPv4 datagram sockets through plain descriptors, keeping
// no state between calls. Address arguments are in network order and port arguments in host order,
// swapped where a sockaddr_in is built or read back. A caller opens a descriptor, may connect it,
// then sends and receives on it; a descriptor returned by the open is the caller's to close.
int LinkUdpOpen(uint32_t address, uint16_t port, uint16_t *bound_port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = LinkUdpAddress(address, port);
    socklen_t len = sizeof a;
    // getsockname overwrites `a` with what the kernel really bound, so a request for port 0 yields
    // the port it chose.
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        // close may change errno, so the failed call's error is carried across it.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    if (bound_port) *bound_port = ntohs(a.sin_port);
    return fd;
}

sockaddr_in LinkUdpAddress(uint32_t address, uint16_t port) {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    return a;
}

uint32_t LinkLoopback() { return htonl(INADDR_LOOPBACK); }

int LinkParseAddress(const char *text, uint32_t *address) {
    in_addr a;
    if (inet_pton(AF_INET, text, &a) != 1) return 0;
    *address = a.s_addr;
    return 1;
}

int LinkUdpConnect(int fd, uint32_t address, uint16_t port) {
    sockaddr_in to = LinkUdpAddress(address, port);
    return connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
}

int LinkUdpSend(int fd, uint32_t address, uint16_t port, const void *bytes, size_t length) {
    sockaddr_in to = LinkUdpAddress(address, port);
    ssize_t n = sendto(fd, bytes, length, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    return n == static_cast<ssize_t>(length);
}

ssize_t LinkUdpReceive(int fd, void *buffer, size_t size, int timeout_ms, sockaddr_in *from,
                       size_t *sent_length) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    // A timeout is no error to poll and leaves errno unset; ETIMEDOUT lets the caller tell it from
    // a real failure.
    if (ready == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    sockaddr_in sender;
    socklen_t sender_len = sizeof sender;
    memset(&sender, 0, sizeof sender);
    // MSG_TRUNC: Linux returns the length as sent, even beyond `size`.
    ssize_t n = recvfrom(fd, buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr *>(&sender), &sender_len);
    if (n < 0) return -1;
    if (from) *from = sender;
    if (sent_length) *sent_length = static_cast<size_t>(n);
    // `n` can exceed `size`: a 300-byte datagram read into 256 bytes sets `*sent_length` to 300
    // and returns 256.
    return static_cast<size_t>(n) < size ? n : static_cast<ssize_t>(size);
}
