// In-process driver for counting the instructions of one relayed GET: the
// real RelayFindVar, SendCommand and dispatch of the core library against a
// loopback peer that answers every REQUEST at once. The peer is this program
// again, exec'd, so under valgrind (which follows exec only when asked) it
// runs natively and only the module side is counted.
//
// usage: zubx-bench-relay-driver [CALLS]     (prints "calls=... ok=... median_us=...")
// Run natively, the median is one relayed GET's time without snmpd around it,
// to set beside the bare round trip.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "link/exchange.h"
#include "protocol/link_message.h"
#include "protocol/link_udp.h"
#include "link/peer_owner.h"
#include "link/subagent_socket.h"
#include "link/subagent_table.h"
#include "link/link_socket.h"
#include "link/settings.h"
#include "relay/read_relay.h"
#include "tests/support/link_seam.h"

namespace {

constexpr int OBJECTS = 4096;
constexpr int MAX_CALLS = 1000000;
constexpr int PEER_IDLE_S = 5;

// The answering subagent: the OID asked, INTEGER 5. Ends when idle.
int Peer(int fd) {
    timeval tv{PEER_IDLE_S, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (;;) {
        LinkMessage m{};
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (recvfrom(fd, &m, sizeof m, 0, reinterpret_cast<sockaddr *>(&from), &len) <= 0) return 0;
        if (m.command != REQUEST) continue;
        m.command = RESPONSE;
        m.value_type = VT_INTEGER;
        m.int_value = 5;
        sendto(fd, &m, sizeof m, 0, reinterpret_cast<sockaddr *>(&from), len);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && !std::strcmp(argv[1], "--peer-fd")) return Peer(std::atoi(argv[2]));
    int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (calls < 1 || calls > MAX_CALLS) {
        std::fprintf(stderr, "usage: %s [CALLS 1..%d]\n", argv[0], MAX_CALLS);
        return 2;
    }

    uint16_t link_port = 0, peer_port = 0;
    int link_fd = LinkUdpOpen(LinkLoopback(), 0, &link_port);
    // Not close-on-exec: the peer is this program again, exec'd with it.
    int peer_fd = LinkUdpOpen(LinkLoopback(), 0, &peer_port);
    if (peer_fd >= 0) fcntl(peer_fd, F_SETFD, 0);
    if (link_fd < 0 || peer_fd < 0) {
        std::perror("socket");
        return 1;
    }
    pid_t child = fork();
    if (child == 0) {
        close(link_fd);
        std::string fd_text = std::to_string(peer_fd);
        // argv[0], not /proc/self/exe, which under valgrind names valgrind.
        execl(argv[0], argv[0], "--peer-fd", fd_text.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(peer_fd);

    // The module's link state as a load leaves it, without snmpd around.
    g_linkMapping.settings.basePort = link_port;
    g_linkMapping.settings.ifAddress = htonl(INADDR_LOOPBACK);
    g_link.linkSocket.fd = link_fd;
    ResetLinkExchange();
    EmptySubagentTable();
    LinkMessage reg{};
    reg.command = REGISTER;
    std::strcpy(reg.reg_name, "driver-peer");
    reg.reg_port = peer_port;
    reg.reg_submib = 22;
    reg.reg_pid = child;
    AddSubagent(&reg);
    // As a REGISTER from the peer's socket leaves the entry: its socket
    // noted, so every GET pays the registered-socket checks.
    LinkSocketOwner owner{};
    NoteSubagentSocket(22, peer_port, PortSocketOwner(peer_port, &owner), &owner);

    variable vp{};
    vp.type = ASN_INTEGER;
    vp.acl = RONLY;
    for (int i = 0; i < LINK_ENTERPRISE_LEN; i++) vp.name[i] = LINK_ENTERPRISE[i];
    vp.name[7] = 22;
    vp.namelen = 9;

    int ok = 0;
    std::vector<double> micros;
    micros.reserve(calls);
    for (int k = 0; k < calls; k++) {
        timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        vp.name[8] = static_cast<oid>(k % OBJECTS + 1);
        oid name[MAX_OID_LEN];
        std::memcpy(name, vp.name, sizeof(oid) * 9);
        name[9] = 0;
        size_t length = 10, var_len = 0;
        WriteMethod *write_method = nullptr;
        if (RelayFindVar(&vp, name, &length, 1, &var_len, &write_method)) ok++;
        clock_gettime(CLOCK_MONOTONIC, &t1);
        micros.push_back((t1.tv_sec - t0.tv_sec) * 1e6 + (t1.tv_nsec - t0.tv_nsec) / 1e3);
    }
    std::sort(micros.begin(), micros.end());
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    std::printf("calls=%d ok=%d median_us=%.2f\n", calls, ok, micros[micros.size() / 2]);
    return ok == calls ? 0 : 1;
}
