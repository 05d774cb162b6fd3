// The routine's interface: the title movie while the routine gets ready and
// the score panel during it, whose variables show the caption and each
// scored move, and the results screen after it. Reaches
// the program by name only. Main thread.
#pragma once

#include <cstdint>

namespace GameLogic {

// Shows the title (once, after the world list is loaded; again after the
// results), taking the results down.
void Panel_ShowTitle();
// Takes the title down and shows the panel.
void Panel_ShowScores();
// The panel's variables: the move's name, its result in words and its score
// (0 to 1), the moves recognised.
void Panel_SetScore(const char* move, const char* result, float score, int32_t recognised, int32_t count);
// The caption across the top of the screen: the move under way or the one
// coming. Drawn with the interface, after the after-effects, so that a blur
// of the stage never hides it.
void Panel_SetCaption(const char* caption);
// Takes the panel down and shows the results screen: a line per move (at
// most 6), the total and the best score.
void Panel_ShowResults(const char* const* lines, int32_t count, const char* total, const char* best);

}  // namespace GameLogic
