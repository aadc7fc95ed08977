// UDP endpoint of a subagent.
#include "subagent/lib/zubsub_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zubsub {

namespace {
// Module-wide because a signal handler gets no context; sig_atomic_t is the
// only type it may write.
volatile sig_atomic_t g_stop = 0;
constexpr int POLL_SLICE_MS = 100;  // how late a stop raised outside poll is seen

std::string SystemError(const char *call) {
    return std::string(call) + ": " + strerror(errno) + " (errno=" + std::to_string(errno) + ")";
}

extern "C" void OnStopSignal(int) { g_stop = 1; }
}  // namespace

void RequestStop() { g_stop = 1; }
bool StopRequested() { return g_stop != 0; }
void ClearStop() { g_stop = 0; }

bool InstallStopSignals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    return sigaction(SIGTERM, &sa, nullptr) == 0 && sigaction(SIGINT, &sa, nullptr) == 0;
}

bool MakeAddress(const std::string &address, uint16_t port, sockaddr_in *out) {
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    return inet_pton(AF_INET, address.c_str(), &out->sin_addr) == 1;
}

int OpenLinkSocket(const std::string &address, uint16_t port, std::string *why) {
    sockaddr_in sa;
    if (!MakeAddress(address, port, &sa)) {
        *why = "not an IPv4 address: " + address;
        return -1;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = SystemError("socket");
        return -1;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        *why = SystemError("bind") + " on " + address + ":" + std::to_string(port);
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t BoundPort(int fd) {
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

bool SendMessage(int fd, const sockaddr_in &to, const LinkMessage &msg, std::string *why) {
    ssize_t n = sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (n == static_cast<ssize_t>(sizeof msg)) return true;
    *why = n < 0 ? SystemError("sendto") : "sendto: short send of " + std::to_string(n) + " bytes";
    return false;
}

Received ReceiveMessage(int fd, int timeout_ms, LinkMessage *out, sockaddr_in *from, std::string *why) {
    int left = timeout_ms < 0 ? 0 : timeout_ms;
    while (true) {
        if (StopRequested()) return Received::STOPPED;
        int slice = left < POLL_SLICE_MS ? left : POLL_SLICE_MS;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, slice);
        if (ready < 0 && errno != EINTR) {
            *why = SystemError("poll");
            return Received::FAILED;
        }
        if (ready > 0) break;
        left -= slice;
        if (left <= 0) return StopRequested() ? Received::STOPPED : Received::TIMEOUT;
    }
    uint8_t buffer[LINK_MESSAGE_SIZE];
    socklen_t from_len = sizeof *from;
    // MSG_TRUNC makes Linux report the datagram's real length, so one that is
    // too long is told apart from one that fits.
    ssize_t n = recvfrom(fd, buffer, sizeof buffer, MSG_TRUNC, reinterpret_cast<sockaddr *>(from), &from_len);
    if (n < 0) {
        *why = SystemError("recvfrom");
        return Received::FAILED;
    }
    // DecodeMessage refuses any length but 404 before it reads a byte.
    return DecodeMessage(buffer, static_cast<size_t>(n), out, why) ? Received::MESSAGE : Received::IGNORED;
}

}  // namespace zubsub
