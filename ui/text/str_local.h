// Shared by the text module's own files only.
#pragma once

#include <cstdint>

#include "ui/text/str.h"

// A pixel value from a float, truncated toward zero and kept within the
// letters' 16 bits (a script's factor of 66 makes 42,240 pixels); NaN is 0.
inline int16_t STR_w_Pixels(float value) {
    if (!(value == value)) return 0;
    if (value >= 32767.0f) return 32767;
    if (value <= -32768.0f) return -32768;
    return static_cast<int16_t>(value);
}

// ---- str_render.cpp ---------------------------------------------------------

// Frees the draw's scratch geometry (module end).
void STR_FreeDrawGeometry();

// The screen rectangle of each sprite of the current draw (pixels, y
// upward), for the effects; null before the first draw.
struct STR_tdst_SpriteRect_ {
    float x0, y0, x1, y1;
};
STR_tdst_SpriteRect_* STR_pst_SpriteRects();
// Moves a sprite's corner by a pixel offset (right, down) in the scratch
// geometry.
void STR_MoveCorner(uint32_t vertex, float right, float down);
// The sprite number meaning "not drawn this frame" in the sprite index table.
constexpr uint32_t STR_Cul_NoSprite = 0xFFFFFFFFu;
