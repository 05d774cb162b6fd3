// The console's matrix routines that the graphics layer calls (3x4 and 4x4
// float matrices, row major, as GX takes them).
#pragma once

#include "platform/gx/gx.h"

void PSMTXIdentity(Mtx matrix);
// GX's orthographic projection: x from left..right and y from top..bottom to
// -1..1 (top at +1), z from -near..-far to -1..0.
void C_MTXOrtho(Mtx44 matrix, float top, float bottom, float left, float right, float nearZ,
                float farZ);
