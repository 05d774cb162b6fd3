// The multilayer container (resource kind 7): plays all of its layers at
// once and shapes each layer's volume, pitch and pan from game parameters
// through piecewise-linear curves; a layer with an activation flag that is
// off plays silenced at -96 dB. The game's values come through the
// multilayer parameter and activation-flag callback objects of the
// request's type. Runs on the thread that executes sound commands, like
// the play layer.
#pragma once

#include <cstdint>

#include "sound/playback/snd_play_layer.h"

struct SND_tdstEffectGraph;
struct SND_tdstCoordinate;

bool SND_fn_bLoadMultiLayerResource(const _tdstBlockResourceDisk* disk, _tdstBlockResourceMem* mem,
                                    const char* fileName, uint8_t* data);
// The multilayer voice, or SND_C_InvalidVoice.
void* SND_fn_lPlayMultiLayer(int32_t channel, _tduRefRes resource, _SoundParam* param, int32_t a, int32_t b,
                             const VUSKFXCHAININFO& fx);

// The curve steps, for the voice and its tests. The value is held to the
// graph's range when it has two points or more.
void ML_ClampInMultiLayerParameterRange(const SND_tdstEffectGraph& graph, const SND_tdstCoordinate* points,
                                        float& value);
float ML_Interpolate(const SND_tdstCoordinate& p0, const SND_tdstCoordinate& p1, float x);
// Applies the graph at the value to the parameters; false for a value past
// the last point, one that finds no segment (below a single point, not a
// number, no points) or an unknown effect type.
bool ML_ApplyEffectGraph(const SND_tdstEffectGraph& graph, const SND_tdstCoordinate* points, float value,
                         _SoundParam& param);

extern const SND_tdstPlayKind SND_C_MultiLayerKind;
