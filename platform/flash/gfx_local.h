// Shared by the player's files only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/flash/gfx.h"
#include "platform/flash/swf.h"

// ---- gfx.cpp
std::string flash_NumberText(double v);
void flash_AppendUtf8(std::string* out, uint32_t c);

// ---- gfx_text.cpp
std::string flash_Utf8(const std::u16string& text);
// `font` null: the ROM font.
void flash_DrawText(GRenderer* renderer, const swf::EditText& field, const std::string& utf8, const swf::Font* font,
                    const swf::Matrix& matrix, const swf::ColorTransform& colour);

// ---- gfx_draw.cpp
void flash_DrawBackground(GRenderer* renderer, GColor colour);
// Stage pixels to buffer pixels for the display in progress.
swf::Matrix flash_FrameMatrix(const GRenderer::Frame& f);
// Appends the rows of buffer pixels inside the edges that name `fill`
// (even-odd), the edges mapped by `toBuffer`.
void flash_CollectSpans(const GRenderer::Frame& f, const std::vector<swf::Edge>& edges, uint16_t fill,
                        const swf::Matrix& toBuffer, std::vector<GRenderer::Span>* spans);
void flash_DrawShape(GRenderer* renderer, const GFxMovieDef& def, const swf::Shape& shape,
                     const swf::Matrix& matrix, const swf::ColorTransform& colour);
