// A subagent that costs as little as a subagent can: N INTEGER objects
// 1.3.6.1.4.1.749.<subMIB>.<i>.0 computed, not stored, and no log line per
// request. Measured beside the reference subagent, it tells the module's and
// snmpd's share of a relayed request from the reference subagent's own.
// With --count-file it counts the REQUEST datagrams it receives in a shared
// 8-byte file (native byte order), which the benchmark reads at any time:
// one memory increment per REQUEST instead of a log line.
//
// usage: zubx-bench-echo-subagent --port P --objects N [--submib 22] [--module-port 25375]
//                                 [--count-file PATH]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/link_codec.h"
#include "protocol/link_message.h"
#include "protocol/link_oid.h"

namespace {

constexpr int MAX_OBJECTS = 4096;
constexpr int OBJECT_LEN = 10;  // 1.3.6.1.4.1.749.<subMIB>.<i>.0
constexpr int VALUE = 5;
volatile sig_atomic_t g_running = 1;
uint32_t g_submib = 22;
uint32_t g_objects;

void Stop(int) { g_running = 0; }

// The REQUEST counter, mapped from the count file; a private one without it.
uint64_t g_private_count;
volatile uint64_t *g_request_count = &g_private_count;

bool MapCountFile(const char *path) {
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, sizeof(uint64_t)) != 0) {
        std::perror(path);
        if (fd >= 0) close(fd);
        return false;
    }
    void *map = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        std::perror("mmap");
        return false;
    }
    g_request_count = static_cast<volatile uint64_t *>(map);
    return true;
}

void Object(uint32_t i, uint32_t *oid) {
    std::memcpy(oid, LINK_ENTERPRISE, sizeof LINK_ENTERPRISE);
    oid[LINK_SUBMIB_INDEX] = g_submib;
    oid[8] = i;
    oid[9] = 0;
}

// The object answering a request: the OID itself for GET, the first object
// after it for GETNEXT; 0 when there is none.
uint32_t Answer(const LinkMessage &q) {
    uint32_t len = q.oid_len > LINK_OID_MAX ? LINK_OID_MAX : q.oid_len;
    uint32_t obj[OBJECT_LEN];
    if (q.operation == OP_GET) {
        if (len != OBJECT_LEN || q.oid[8] < 1 || q.oid[8] > g_objects) return 0;
        Object(q.oid[8], obj);
        return CompareLinkOid(obj, OBJECT_LEN, q.oid, static_cast<int32_t>(len)) == 0 ? q.oid[8] : 0;
    }
    uint32_t lo = 1, hi = g_objects + 1;  // first i whose object sorts after the request
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        Object(mid, obj);
        if (CompareLinkOid(obj, OBJECT_LEN, q.oid, static_cast<int32_t>(len)) > 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo <= g_objects ? lo : 0;
}

void SendRegister(int fd, const sockaddr_in &module, int port) {
    LinkMessage m = MakeRegister("bench-echo", port, static_cast<int32_t>(g_submib), getpid());
    sendto(fd, &m, sizeof m, 0, reinterpret_cast<const sockaddr *>(&module), sizeof module);
}

}  // namespace

int main(int argc, char **argv) {
    int port = 0, module_port = LINK_DEFAULT_BASE_PORT;
    long objects = 0;
    const char *count_file = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--count-file")) count_file = argv[i + 1];
        if (!std::strcmp(argv[i], "--port")) port = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--objects")) objects = std::atol(argv[i + 1]);
        if (!std::strcmp(argv[i], "--submib")) g_submib = static_cast<uint32_t>(std::atol(argv[i + 1]));
        if (!std::strcmp(argv[i], "--module-port")) module_port = std::atoi(argv[i + 1]);
    }
    if (port < 1 || port > 65535 || objects < 1 || objects > MAX_OBJECTS) {
        std::fprintf(
            stderr,
            "usage: %s --port P --objects N (1..%d) [--submib S] [--module-port M] [--count-file F]\n",
            argv[0], MAX_OBJECTS);
        return 2;
    }
    g_objects = static_cast<uint32_t>(objects);
    if (count_file && !MapCountFile(count_file)) return 1;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in own{}, module{};
    own.sin_family = module.sin_family = AF_INET;
    own.sin_addr.s_addr = module.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    own.sin_port = htons(static_cast<uint16_t>(port));
    module.sin_port = htons(static_cast<uint16_t>(module_port));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0) {
        std::perror("bind");
        return 1;
    }
    timeval tv{1, 0};  // wakes up now and then to see a stop request
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    signal(SIGTERM, Stop);
    signal(SIGINT, Stop);
    SendRegister(fd, module, port);
    std::printf("echo subagent: subMIB %u, %u objects, port %d\n", g_submib, g_objects, port);
    std::fflush(stdout);

    while (g_running) {
        LinkMessage q{};
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (recvfrom(fd, &q, sizeof q, 0, reinterpret_cast<sockaddr *>(&from), &len) <= 0) continue;
        if (q.command == COLD_START) {
            SendRegister(fd, module, port);
            continue;
        }
        if (q.command != REQUEST) continue;
        // Counted before the answer goes out: once the module has its answer, the count includes it.
        *g_request_count = *g_request_count + 1;
        LinkMessage a{};
        a.command = RESPONSE;
        uint32_t i = q.operation == OP_GET || q.operation == OP_GETNEXT ? Answer(q) : 0;
        if (i) {
            Object(i, a.oid);
            a.oid_len = OBJECT_LEN;
            a.value_type = VT_INTEGER;
            a.int_value = VALUE;
        }
        sendto(fd, &a, sizeof a, 0, reinterpret_cast<sockaddr *>(&from), len);
    }
    LinkMessage d = MakeDisconnect(static_cast<int32_t>(g_submib));
    sendto(fd, &d, sizeof d, 0, reinterpret_cast<sockaddr *>(&module), sizeof module);
    return 0;
}
