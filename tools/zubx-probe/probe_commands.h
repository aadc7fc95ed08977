// zubx-probe's commands, a family to a file, each over one socket of its
// own: probe_reads.cpp get, getnext and walk; probe_set.cpp set;
// probe_listen.cpp listen and decode; probe_register.cpp register,
// disconnect and notify. Each returns the exit status.
#pragma once

#include <cstdint>

#include "tools/zubx-probe/probe_options.h"

namespace probe {

// get (OP_GET) and getnext (OP_GETNEXT, with --run OP_GETNEXT_RUN).
int Read(const ProbeOptions &o, int32_t operation);
int Walk(const ProbeOptions &o);
int Set(const ProbeOptions &o);
int Listen(const ProbeOptions &o);
int Decode(const ProbeOptions &o);
int Register(const ProbeOptions &o);
int Disconnect(const ProbeOptions &o);
int Notify(const ProbeOptions &o);

}  // namespace probe
