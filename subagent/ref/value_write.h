// The reference subagent's write decoding: the value a write from the
// module brings, read by the type of the object it is for, into the same
// form the value text gives.
#pragma once

#include <cstdint>
#include <string>

#include "subagent/lib/zubsub_handler.h"

namespace refagent {

// A write from the module, read by the type of the object it is for.
// Refuses a value whose encoding does not fit that type or its size.
bool ValueFromWrite(uint32_t value_type, const zubsub::WriteValue &write, zubsub::Value *out,
                    std::string *why);

}  // namespace refagent
