// Visibility control: the module is built with hidden visibility; only the
// entry points the host agent and the subagent tooling rely on are exported.
#pragma once

#define ZUBX_EXPORT extern "C" __attribute__((visibility("default")))
