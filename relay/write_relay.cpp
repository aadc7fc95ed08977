// Placeholder body: replaced by the owner of this file.
#include "relay/write_relay.h"
int RelayWrite(int, u_char *, u_char, size_t, u_char *, oid *, size_t) { return 2; }
