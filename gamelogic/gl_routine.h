// The sample disc's dance routine, run by the universe's script.
#pragma once

#include "script/ai_types.h"

namespace GameLogic {
// The body for a routine function key, or null.
AI_tdpfni_CompiledBody RoutineBody(uint32_t key);
}  // namespace GameLogic
