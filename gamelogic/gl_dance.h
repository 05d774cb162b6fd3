// The dance routine's compiled body for the module's key lookup.
#pragma once

#include "script/ai_types.h"

namespace GameLogic {
// The body for a dance function key, or null.
AI_tdpfni_CompiledBody DanceBody(uint32_t key);
}  // namespace GameLogic
