// Child processes for the tool tests.
#include "tests/unit/tools/tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {
// Monotonic milliseconds, so a wall-clock change cannot move a deadline: 2 s and 345678901 ns give
// 2345.
long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}
}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string> &argv, const std::string &directory) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    std::vector<char *> args;
    for (const auto &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    // If the fork fails, pid_ stays -1 and `Wait` returns false at once.
    pid_ = fork();
    if (pid_ == 0) {
        // The copies on 1 and 2 lose close-on-exec; the original pipe ends close at `execv`.
        dup2(out[1], 1);
        dup2(err[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        // `execv` does no PATH search, and a relative program path resolves after the `chdir`.
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent held these write ends, its reads would never see end of file.
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
}

ToolProcess::~ToolProcess() {
    // A status other than -1 means `Wait` has already reaped the child, so its pid may belong to
    // another process.
    if (pid_ > 0 && status_ == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

void ToolProcess::Collect(int timeout_ms) {
    // `poll` skips negative descriptors, so a stream that has ended needs no special case.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0) return;
    char buffer[4096];
    for (int i = 0; i < 2; i++) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
        if (n == 0) {
            close(fds[i].fd);
            (i == 0 ? out_fd_ : err_fd_) = -1;
        }
    }
}

bool ToolProcess::Wait(int timeout_ms) {
    if (pid_ <= 0) return false;
    long deadline = NowMs() + timeout_ms;
    while ((out_fd_ >= 0 || err_fd_ >= 0) && NowMs() < deadline)
        Collect(static_cast<int>(deadline - NowMs()));
    // Both streams can close before the child exits, so its end is polled for separately, every 10
    // ms.
    int raw = 0;
    while (waitpid(pid_, &raw, WNOHANG) == 0) {
        if (NowMs() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            status_ = -2;
            return false;
        }
        poll(nullptr, 0, 10);
    }
    // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}

bool ToolProcess::WaitOutput(const std::string &text, int timeout_ms) {
    long deadline = NowMs() + timeout_ms;
    // Searches everything collected so far, so text split across reads is still found.
    while (out_.find(text) == std::string::npos) {
        if (out_fd_ < 0 || NowMs() >= deadline) return false;
        Collect(static_cast<int>(deadline - NowMs()));
    }
    return true;
}

ToolResult RunTool(const std::vector<std::string> &argv, const std::string &directory, int timeout_ms) {
    ToolProcess child(argv, directory);
    // The result can be dropped because the status tells it: -2 after a timeout, -1 if no child
    // started.
    child.Wait(timeout_ms);
    return {child.exit_status(), child.out(), child.err()};
}
