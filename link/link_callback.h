// The select-loop callback of the link socket: what arrives while no
// exchange waits in line (the answers of delegated exchanges among it).
#pragma once

#include "common/export.h"

// Datagrams the callback takes in per wake-up.
constexpr int LINK_CALLBACK_MAX = 64;

ZUBX_EXPORT void ReceiveUDPRequests(int fd, void *context);
