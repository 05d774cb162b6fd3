// The play layer as the public interface starts, updates and stops it, with
// its listeners, its global effect and the associations' list. Until the
// sound manager, its paths and the associations are built, the event player
// stands in for the layer: it is what starts, plays each frame and stops.
// Main thread (synchronous mode), under the public-interface lock.
#pragma once

#include <cstdint>

#include "sound/playback/snd_sound_param.h"

// The engine's start-up record, three words in this order.
struct _SND_tdstInitStruct {
    int32_t eExecutionMode;            // SND_ExecutionMode: 0 synchronous, 1 asynchronous
    int32_t bStackingViolationWarning;  // the package stacking-violation warning
    int32_t bUseASyncLoadingThread;     // non-zero: packages load on the package loading thread
};
static_assert(sizeof(_SND_tdstInitStruct) == 12, "three words");

// 1 on success, another code when the layer does not start (and then nothing
// of it is left running).
int32_t SND_fn_eInitSnd(const _SND_tdstInitStruct* init);
void SND_fn_vDesInitSnd();
// Once a frame, after the associations' update.
void SND_fn_vSynchroSnd();

// The renderer's listener; -1 when none can be made.
void* SND_fn_hCreateMicroSnd(const _MicroParam* param);
void SND_fn_vSetMicroParamSnd(void* micro, const _MicroParam* param);
void SND_fn_vDestroyMicroSnd(void* micro);

// The global effect (a reverb preset id, -1 for none), kept in the
// repository set's word.
void SND_fn_vSetEffectSnd(uint32_t effect);
uint32_t SND_fn_vGetEffectSnd();

// The sound manager's answer for an output mode (_SND_tdeAudioMode): not
// built yet, no mode is reported as supported.
bool SND_fn_bIsAudioModeSupportedSnd(int32_t audioMode);

struct _tduRefRes;
// Seconds of a resource: a sample's samples over its rate, a multitrack's
// first track, a theme's stored length, a silence's; -1.0 when the resource
// does not resolve or has no length (the other kinds: not built yet).
float SND_fn_fGetLengthSnd(_tduRefRes resource);

namespace Vusk::Private {

// The associations: not built yet. The list is empty, no game object has a
// live association and a frame advances nothing.
class Asso {
public:
    static void InitAsso();
    static uint32_t GetNbAssoObjectType(void* gameObject, void* objectType);
    static void SynchroAsso();
};

}  // namespace Vusk::Private
