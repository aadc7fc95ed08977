// The relay layer's record and its reset.
#include "relay/relay_state.h"

#include <cstring>

RelayState g_relay;

void ResetRelayState() { memset(&g_relay, 0, sizeof g_relay); }
