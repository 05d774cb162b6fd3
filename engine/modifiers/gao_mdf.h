// Object modifier kinds as the engine calls them at start and each frame.
// Not built yet: the beams' drawing does nothing.
#pragma once

#include "engine/modifiers/mdf_alpha.h"
#include "engine/modifiers/wind.h"

void GAO_ModifierBeamGen_DrawAllBeams();
