// The name of the module's own handler in a registration's handler chain
// (relay/request_handler.h puts it there): the mark of a registration of ours.
#pragma once

constexpr const char RELAY_HANDLER_NAME[] = "zubX";
