// Runs a built tool as a child process with its output captured; every wait
// is bounded and the child is ended by its pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ToolProcess {
public:
    // `directory`: the child's working directory (empty: this one).
    explicit ToolProcess(const std::vector<std::string> &argv, const std::string &directory = "");
    ~ToolProcess();
    ToolProcess(const ToolProcess &) = delete;
    ToolProcess &operator=(const ToolProcess &) = delete;

    // Collects output until the child exits or `timeout_ms` pass (then the
    // child is killed and false returned).
    bool Wait(int timeout_ms = 10000);
    // Collects output until stdout holds `text`, at most `timeout_ms`.
    bool WaitOutput(const std::string &text, int timeout_ms = 5000);

    int exit_status() const { return status_; }  // -1 until exited normally
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

private:
    void Collect(int timeout_ms);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int status_ = -1;
    std::string out_;
    std::string err_;
};

struct ToolResult {
    int status;
    std::string out;
    std::string err;
};

// Runs the tool to its end (bounded).
ToolResult RunTool(const std::vector<std::string> &argv, const std::string &directory = "",
                   int timeout_ms = 10000);
