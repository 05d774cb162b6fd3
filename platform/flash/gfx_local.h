// Shared by the player's files only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/flash/gfx.h"
#include "platform/flash/swf.h"

// ---- gfx.cpp
std::string flash_NumberText(double v);
void flash_AppendUtf8(std::string* out, uint32_t c);

// ---- gfx_text.cpp
std::u16string flash_Utf16(const std::string& utf8);
std::string flash_Utf8(const std::u16string& text);
void flash_DrawText(GRenderer* renderer, const swf::EditText& field, const std::string& utf8,
                    const swf::Matrix& matrix, const swf::ColorTransform& colour);

// ---- gfx_draw.cpp
void flash_DrawBackground(GRenderer* renderer, GColor colour);
void flash_DrawShape(GRenderer* renderer, const GFxMovieDef& def, const swf::Shape& shape,
                     const swf::Matrix& matrix, const swf::ColorTransform& colour);
