// Placeholder body: replaced by the owner of this file.
#include "module/link_socket.h"
LinkSocketState g_linkSocket = {-1};
