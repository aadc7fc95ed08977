// UDP endpoint of a subagent.
#include "subagent/lib/zubsub_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "protocol/link_udp.h"

namespace zubsub {

namespace {
// Module-wide because a signal handler gets no context. Atomic, since
// RequestStop may come from another thread than the loop's; lock-free, so a
// signal handler may write it.
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may write the stop flag");
constexpr int POLL_SLICE_MS = 100;  // how late a stop raised outside poll is seen

// Reads errno, so call it straight after the failing call, before anything else can overwrite it.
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
    uint32_t parsed = 0;
    int ok = LinkParseAddress(address.c_str(), &parsed);
    *out = LinkUdpAddress(parsed, port);
    return ok == 1;
}

bool ConnectSocket(int fd, const sockaddr_in &to, std::string *why) {
    if (LinkUdpConnect(fd, to.sin_addr.s_addr, ntohs(to.sin_port))) return true;
    *why = SystemError("connect");
    return false;
}

int OpenSubagentSocket(const std::string &address, uint16_t port, std::string *why) {
    uint32_t parsed = 0;
    if (!LinkParseAddress(address.c_str(), &parsed)) {
        *why = "not an IPv4 address: " + address;
        return -1;
    }
    // The descriptor is not kept here; closing it is up to the caller.
    int fd = LinkUdpOpen(parsed, port, nullptr);
    if (fd < 0) *why = SystemError("bind") + " on " + address + ":" + std::to_string(port);
    return fd;
}

// After opening with port 0 this is how the port picked by the kernel becomes known.
uint16_t BoundPort(int fd) {
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

bool SendMessage(int fd, const sockaddr_in &to, const LinkMessage &msg, std::string *why) {
    // The struct goes out as its raw memory, so the layout of LinkMessage is the wire format.
    return SendDatagram(fd, to, &msg, sizeof msg, why);
}

bool SendDatagram(int fd, const sockaddr_in &to, const void *bytes, size_t length, std::string *why) {
    if (LinkUdpSend(fd, to.sin_addr.s_addr, ntohs(to.sin_port), bytes, length)) return true;
    // The error belonged to an earlier datagram, and reading it cleared it.
    if (errno == ECONNREFUSED && LinkUdpSend(fd, to.sin_addr.s_addr, ntohs(to.sin_port), bytes, length))
        return true;
    *why = SystemError("sendto");
    return false;
}

Received ReceiveDatagram(int fd, int timeout_ms, uint8_t *buffer, size_t size, size_t *length, sockaddr_in *from,
                         std::string *why) {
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
    // The length as sent, so that a datagram too long is told apart from
    // one that fits.
    if (LinkUdpReceive(fd, buffer, size, 0, from, length) < 0) {
        if (errno == ETIMEDOUT) return Received::TIMEOUT;  // taken by someone else meanwhile
        if (errno == ECONNREFUSED) {
            *why = SystemError("recvfrom");
            return Received::REFUSED;
        }
        *why = SystemError("recvfrom");
        return Received::FAILED;
    }
    return Received::MESSAGE;
}

Received ReceiveMessage(int fd, int timeout_ms, LinkMessage *out, sockaddr_in *from, std::string *why) {
    // Holds one slot only. For a longer datagram sent exceeds the buffer size, and DecodeMessage
    // gets that true length to judge by.
    uint8_t buffer[LINK_MESSAGE_SIZE];
    size_t sent = 0;
    Received got = ReceiveDatagram(fd, timeout_ms, buffer, sizeof buffer, &sent, from, why);
    if (got != Received::MESSAGE) return got;
    // DecodeMessage reads no more than the buffer holds.
    return DecodeMessage(buffer, sent, out, why) ? Received::MESSAGE : Received::IGNORED;
}

}  // namespace zubsub
