// The physical limit of the link: one 404-byte UDP datagram to another
// process on loopback and one back, with blocking sendto and recvfrom, as the
// module and a subagent exchange them. Prints per-round-trip figures.
//
// usage: zubx-bench-roundtrip [ROUND_TRIPS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/link_message.h"
#include "protocol/link_udp.h"

namespace {

constexpr int DATAGRAM = LINK_MESSAGE_SIZE;
constexpr int WARM_UP = 1000;
constexpr int MAX_ROUND_TRIPS = 1000000;

double NowMicros() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// Every receive is bounded so neither side can hang when the other dies.
int BoundSocket(sockaddr_in *addr) {
    uint16_t port = 0;
    int fd = LinkUdpOpen(LinkLoopback(), 0, &port);
    if (fd < 0) return -1;
    *addr = sockaddr_in{};
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr->sin_port = htons(port);
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// The echoing peer: answers every datagram until a 1-byte stop datagram or a
// receive time-out.
void Echo(int fd) {
    unsigned char buf[DATAGRAM];
    for (;;) {
        sockaddr_in from;
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n <= 1) _exit(0);
        sendto(fd, buf, n, 0, reinterpret_cast<sockaddr *>(&from), len);
    }
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (rounds < 1 || rounds > MAX_ROUND_TRIPS) {
        std::fprintf(stderr, "usage: %s [ROUND_TRIPS 1..%d]\n", argv[0], MAX_ROUND_TRIPS);
        return 2;
    }
    sockaddr_in peer_addr, own_addr;
    int peer = BoundSocket(&peer_addr);
    int own = BoundSocket(&own_addr);
    if (peer < 0 || own < 0) {
        std::perror("socket");
        return 1;
    }
    pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        close(own);
        Echo(peer);
    }
    close(peer);

    unsigned char out[DATAGRAM] = {REQUEST}, in[DATAGRAM];
    std::vector<double> times;
    times.reserve(rounds);
    int failures = 0;
    for (int i = 0; i < WARM_UP + rounds; i++) {
        double t0 = NowMicros();
        ssize_t sent = sendto(own, out, sizeof out, 0, reinterpret_cast<sockaddr *>(&peer_addr),
                              sizeof peer_addr);
        ssize_t got = recv(own, in, sizeof in, 0);
        double t1 = NowMicros();
        if (sent != DATAGRAM || got != DATAGRAM) {
            failures++;
            if (failures > 10) break;
            continue;
        }
        if (i >= WARM_UP) times.push_back(t1 - t0);
    }
    sendto(own, out, 1, 0, reinterpret_cast<sockaddr *>(&peer_addr), sizeof peer_addr);
    int status = 0;
    waitpid(child, &status, 0);
    if (times.empty()) {
        std::fprintf(stderr, "no round trip completed\n");
        return 1;
    }
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times) sum += t;
    std::printf("roundtrip n=%zu median_us=%.2f mean_us=%.2f p90_us=%.2f failures=%d\n",
                times.size(), times[times.size() / 2], sum / times.size(),
                times[times.size() * 9 / 10], failures);
    return failures ? 1 : 0;
}
