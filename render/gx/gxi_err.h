// The error screen the disc-error code shows (a black frame with lines of
// text in the console's ROM font), one at a time under gGXI_GPMutex, and the
// debug text it draws with. Called from whichever thread meets the disc
// error, while the other threads wait.
#pragma once

#include <cstdint>

#include "platform/os/os.h"

constexpr int32_t GXI_Cl_ErrLineHeight = 24;
constexpr int32_t GXI_Cl_ErrLineChars = 60;
// The ROM font's buffer.
constexpr uint32_t GXI_Cul_FontBytes = 131360;

extern void* FontData;  // the ROM font; null until loaded
extern float g_FontScale;
extern uint32_t packed_color;
extern OSMutex gGXI_GPMutex;
extern int32_t gi_crash;
extern int32_t gi_crashX;
extern int32_t gi_crashY;
extern int32_t gi_crashH;

// Allocates FontData (32-aligned, engine memory) and fills it with the ROM
// font; without a font FontData stays null and text draws nothing.
void GXI_alloc_font();
// Frees the font (tests start the screens more than once).
void GXI_free_font();

void GXI_ErrBegin();
void GXI_ErrPrint(const char* text);
void GXI_ErrPrintVC(const char* text);
void GXI_ErrEnd();
void GXI_DrawText(int x, int y, const char* text, long unused, long colour, long tevKind,
                  long blendKind);
void DrawCell(int x, int y, int cellX, int cellY);
