// Object modifier kinds as the engine calls them at start and each frame:
// the wind system, the beam and trail draws at the end of the world render,
// the alpha occluders' manager.
#pragma once

#include "engine/modifiers/mdf_alpha.h"
#include "engine/modifiers/mdf_beamgen.h"
#include "engine/modifiers/mdf_krov.h"
#include "engine/modifiers/wind.h"
