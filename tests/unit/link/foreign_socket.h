// Sockets for the owner tests: a sender address, and a UDP socket held by
// another user (a child process that takes uid and gid 65534 before it opens
// the socket). Opening one for another user needs root.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

inline sockaddr_in Loopback(uint16_t port, uint32_t address = INADDR_LOOPBACK) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

// A UDP socket bound to 127.0.0.1:`port` (0: any free one), with
// SO_REUSEADDR when `reuse` is set, owned by uid 65534 and held until the
// object goes. port() is 0 when it could not be made.
class ForeignSocket {
public:
    static constexpr uid_t UID = 65534;
    explicit ForeignSocket(uint16_t port = 0, bool reuse = false) {
        int ready[2], hold[2];
        if (pipe(ready) != 0) return;
        if (pipe(hold) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(hold[1]);
            uint16_t bound = 0;
            int fd = -1;
            if (setresgid(UID, UID, UID) == 0 && setresuid(UID, UID, UID) == 0)
                fd = socket(AF_INET, SOCK_DGRAM, 0);
            int on = 1;
            sockaddr_in sa = Loopback(port);
            socklen_t len = sizeof sa;
            if (fd >= 0 && (!reuse || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) &&
                bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
                getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
                bound = ntohs(sa.sin_port);
            if (write(ready[1], &bound, sizeof bound) != sizeof bound) _exit(1);
            char byte;
            while (read(hold[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        hold_ = hold[1];
        if (pid_ < 0 || read(ready[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
        close(ready[0]);
    }
    ~ForeignSocket() {
        if (hold_ >= 0) close(hold_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    ForeignSocket(const ForeignSocket &) = delete;
    ForeignSocket &operator=(const ForeignSocket &) = delete;
    uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    uint16_t port_ = 0;
};
