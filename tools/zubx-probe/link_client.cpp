// The probe's link socket.
#include "tools/zubx-probe/link_client.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// Room for an oversized datagram, so that its real length can be reported.
constexpr size_t RECEIVE_BUFFER_SIZE = 2048;

// Reads errno, so it must be called right after the call that failed, before anything else can
// change it.
std::string SystemError(const char *what) {
    return std::string(what) + ": " + strerror(errno) + " (errno=" + std::to_string(errno) + ")";
}
}  // namespace

// Also closes the socket that Open leaves in fd_ when bind fails.
LinkClient::~LinkClient() {
    if (fd_ >= 0) close(fd_);
}

// Takes a numeric IPv4 address only; host names are not resolved. Must succeed before Send or
// Receive is used. With port 0 the system picks a free port.
bool LinkClient::Open(const std::string &address, uint16_t port, std::string *error) {
    in_addr parsed;
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        *error = "not an IPv4 address: " + address;
        return false;
    }
    // Already in network byte order, as inet_pton delivers it, so it goes into socket addresses
    // without htonl. Send uses it again as the destination.
    address_ = parsed.s_addr;
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) {
        *error = SystemError("socket");
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address_;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        *error = SystemError(("bind " + address + ":" + std::to_string(port)).c_str());
        return false;
    }
    return true;
}

// Sends to the address this socket is bound to, so the port alone picks the receiver. The struct
// goes out as it lies in memory, and both ends must agree on its layout and byte order.
bool LinkClient::Send(uint16_t port, const LinkMessage &msg, std::string *error) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address_;
    if (sendto(fd_, &msg, sizeof msg, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) !=
        static_cast<ssize_t>(sizeof msg)) {
        *error = SystemError("sendto");
        return false;
    }
    return true;
}

// Returns 1 for a datagram, 0 for none and -1 with error set. A datagram of any size counts, even
// an empty one, so the caller has to compare length with the size of a LinkMessage before relying
// on msg.
int LinkClient::Receive(int timeout_ms, LinkMessage *msg, size_t *length, std::string *error,
                        std::string *sender) {
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready == 0) return 0;
    if (ready < 0) {
        // A signal counts as no datagram, so 0 can come back before timeout_ms has passed.
        if (errno == EINTR) return 0;
        *error = SystemError("poll");
        return -1;
    }
    uint8_t bytes[RECEIVE_BUFFER_SIZE];
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    // MSG_TRUNC: the real length of an oversized datagram, for the report.
    ssize_t n = recvfrom(fd_, bytes, sizeof bytes, MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &from_len);
    if (n < 0) {
        *error = SystemError("recvfrom");
        return -1;
    }
    // Clears the fields that a short datagram does not reach, so nothing from an earlier message
    // shows through.
    memset(msg, 0, sizeof *msg);
    // With MSG_TRUNC n can be larger than the buffer: a datagram of 3000 bytes gives 3000 though
    // only 2048 were stored. The copy is therefore limited by the message size and never by n
    // alone.
    size_t kept = static_cast<size_t>(n) < sizeof *msg ? static_cast<size_t>(n) : sizeof *msg;
    memcpy(msg, bytes, kept);
    *length = static_cast<size_t>(n);
    // The sender is optional and may be null; the other pointers may not.
    if (sender) {
        char address[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        *sender = std::string(address) + ":" + std::to_string(ntohs(from.sin_port));
    }
    return 1;
}
