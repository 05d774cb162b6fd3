// The routine's interface: the title movie while the routine gets ready and
// the score panel during it, whose variables show each scored move. Reaches
// the program by name only. Main thread.
#pragma once

#include <cstdint>

namespace GameLogic {

// Shows the title (once, after the world list is loaded).
void Panel_ShowTitle();
// Takes the title down and shows the panel.
void Panel_ShowScores();
// The panel's variables: the move's name and score, the moves recognised.
void Panel_SetScore(const char* move, float score, int32_t recognised, int32_t count);

}  // namespace GameLogic
