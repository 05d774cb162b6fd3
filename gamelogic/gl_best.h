// The routine's best score, kept in the console's save through the script
// library's save functions: restored at start, written when a run beats it.
// Reaches the program by name only. Main thread.
#pragma once

#include <cstdint>

namespace GameLogic {

// One step of the save's work; the routine runs it every frame.
void Best_Step(int32_t* v);
// The run's total: reported beside the best score, which it replaces (and
// is written to the save) when it is higher.
void Best_Offer(int32_t* v, float total);

}  // namespace GameLogic
