// zubx-probe's commands: get, getnext, walk, set (exchanges with a subagent
// over a connected socket), listen, register, disconnect and decode.
#pragma once

#include "tools/zubx-probe/probe_options.h"

// Runs options.words[0] with its arguments; returns the exit status.
int RunProbeCommand(const ProbeOptions &options);
