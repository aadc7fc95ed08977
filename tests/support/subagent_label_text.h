// The form in which the module's log lines name a subagent, written out
// here rather than taken from the module, so that expectations change only
// when the form does.
#pragma once

#include <string>

inline std::string LabelText(const std::string &name, int subMIB, int port, int pid) {
    return "subagent " + name + " (subMIB " + std::to_string(subMIB) + ", port " + std::to_string(port) +
           ", pid " + std::to_string(pid) + ")";
}
