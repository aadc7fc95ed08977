// Placeholder body: replaced by the owner of this file.
#include "link/exchange.h"
LinkMessage g_lastResponse;
int SendCommand(const LinkMessage *, int) { return 0; }
int DispatchDatagram(const uint8_t *, ssize_t, const sockaddr_in *) { return -1; }
void ResetLinkExchange() {}
void ReceiveUDPRequests(int, void *) {}
void BlindlySendColdStarts(void) {}
